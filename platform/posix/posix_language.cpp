// The user's language on POSIX: GNU gettext (the C library's libintl)
// chooses the catalogue by LANGUAGE, LC_ALL, LC_MESSAGES and LANG, and reads
// it from the disk. The program's catalogues are installed beside it, under
// its own prefix (<prefix>/bin/puxador and
// <prefix>/share/locale/<language>/LC_MESSAGES/puxador.mo), so that a copy
// unpacked anywhere finds its own; a program that stands in no bin
// directory (the build tree) finds them in locale/ beside it.
#include <libintl.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace {

constexpr const char* DOMAIN = "puxador";

// Where the program's catalogues are, from where the program is.
std::string catalogue_directory() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return PUXADOR_INSTALL_FULL_LOCALEDIR;
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    const std::string bindir = std::string("/") + PUXADOR_INSTALL_BINDIR;
    if (dir.size() > bindir.size() && dir.ends_with(bindir)) {
        dir.erase(dir.size() - bindir.size());
        return dir + "/" + PUXADOR_INSTALL_LOCALEDIR;
    }
    return dir + "/locale";
}

struct Language {
    locale_t locale = nullptr;  // the environment's messages and character type; null: none such
    char name[32] = {};         // the chosen catalogue's language; empty: the texts as written
};

// Our catalogue, looked up in the environment's locale. Only around the
// lookup: the process's own locale stays C, so that the system's reasons
// (strerror) and the numbers of the table never change with the language,
// and a console text that carries a reason is the same in every language.
const char* looked_up(const Language& l, const char* msgid) {
    if (l.locale == nullptr) return msgid;
    const locale_t before = uselocale(l.locale);
    const char* text = dgettext(DOMAIN, msgid);
    (void)uselocale(before);
    return text;
}

// Set up once, at the first text. A locale that is not installed (LANG
// names one that localedef never made) leaves the texts as written.
const Language& language() {
    static const Language chosen = [] {
        Language l;
        l.locale = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "", nullptr);
        (void)bindtextdomain(DOMAIN, catalogue_directory().c_str());
        // Our texts are UTF-8 whatever the terminal's character set.
        (void)bind_textdomain_codeset(DOMAIN, "UTF-8");
        // The header entry is there only when a catalogue was found.
        const std::string_view header = looked_up(l, "");
        constexpr std::string_view KEY = "Language: ";
        for (std::size_t at = 0; at < header.size();) {
            const std::size_t end = std::min(header.find('\n', at), header.size());
            const std::string_view line = header.substr(at, end - at);
            if (line.starts_with(KEY)) {
                const std::string_view value = line.substr(KEY.size(), sizeof l.name - 1);
                std::memcpy(l.name, value.data(), value.size());
            }
            at = end + 1;
        }
        return l;
    }();
    return chosen;
}

}  // namespace

std::string_view message_language() { return language().name; }

const char* message_text(const char* msgid) {
    // An empty msgid would answer the catalogue's header.
    return *msgid == '\0' ? msgid : looked_up(language(), msgid);
}
