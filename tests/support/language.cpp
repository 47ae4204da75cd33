#include "support/language.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace support {
namespace {

namespace fs = std::filesystem;

bool has_locale(const fs::path& dir) {
    std::error_code ec;
    return fs::exists(dir / "pt_BR.UTF-8" / "LC_CTYPE", ec) &&
           fs::exists(dir / "pt_BR.UTF-8" / "LC_MESSAGES", ec);
}

}  // namespace

std::vector<std::string> portuguese_environment(std::string* why) {
    const fs::path dir = PUXADOR_TEST_LOCALE_DIR;
    if (!has_locale(dir)) {
        // Made aside and renamed into place, so that tests running at once
        // never see half a locale; the first rename wins.
        std::string scratch = dir.string() + ".XXXXXX";
        if (mkdtemp(scratch.data()) == nullptr) {
            *why = "mkdtemp " + scratch + ": " + std::strerror(errno);
            return {};
        }
        const std::string command = "localedef -i pt_BR -f UTF-8 '" + scratch + "/pt_BR.UTF-8' >'" + scratch +
                                    "/localedef.log' 2>&1";
        const int status = std::system(command.c_str());
        if (has_locale(scratch)) (void)std::rename(scratch.c_str(), dir.c_str());
        std::error_code ec;
        if (!has_locale(dir)) {
            *why = "localedef -i pt_BR -f UTF-8 made no locale (status " + std::to_string(status) +
                   "; Debian's locales package has its source)";
            fs::remove_all(scratch, ec);
            return {};
        }
        fs::remove_all(scratch, ec);
    }
    return {"LANG=pt_BR.UTF-8", "LOCPATH=" + dir.string()};
}

}  // namespace support
