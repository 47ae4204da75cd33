#include "support/dbfread.h"

#include <sstream>
#include <stdexcept>

#include "support/process.h"

namespace support {
namespace {

// Memo fields have no memo file here; every value goes out in hex, so that
// no byte is lost on the way.
constexpr const char* SCRIPT = R"(
import sys
try:
    from dbfread import DBF
except ImportError:
    print('python3-dbfread is not installed (Debian package python3-dbfread)')
    sys.exit(3)
t = DBF(sys.argv[1], raw=True, ignore_missing_memofile=True)
h = t.header
print('H', h.dbversion, h.numrecords, h.headerlen, h.recordlen)
for f in t.fields:
    print('F', f.name, f.type, f.length, f.decimal_count)
for r in t:
    print('R', ' '.join(name + '=' + value.hex() for name, value in r.items()))
)";

// Long enough for a sanitizer build on a loaded machine.
constexpr int TIMEOUT_MS = 30000;

std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace

std::string readers_missing() {
    std::string missing;
    if (*PUXADOR_DBFREAD_PYTHON == '\0') missing = "python3 with dbfread (Debian package python3-dbfread)";
    if (*PUXADOR_DBFDUMP == '\0')
        missing += std::string(missing.empty() ? "" : " and ") + "dbfdump (Debian package shapelib)";
    return missing.empty() ? missing : "no " + missing + " was found when the build was configured";
}

DbfreadListing list_with_dbfread(const std::string& table) {
    DbfreadListing listing;
    std::string output;
    try {
        if (*PUXADOR_DBFREAD_PYTHON == '\0') {
            listing.problem = readers_missing();
            return listing;
        }
        Process reader({{PUXADOR_DBFREAD_PYTHON, "-c", SCRIPT, table}});
        if (const ExitStatus status = reader.wait(TIMEOUT_MS); !status.exited_with(0)) {
            listing.problem = std::string(PUXADOR_DBFREAD_PYTHON) + " with dbfread: " + status.describe() +
                              "\n" + reader.output() + reader.errors();
            return listing;
        }
        output = reader.output();
    } catch (const std::runtime_error& e) {
        listing.problem = e.what();
        return listing;
    }
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "H") {
            words >> listing.version >> listing.count >> listing.headerLength >> listing.recordLength;
        } else if (kind == "F") {
            DbfreadField f;
            words >> f.name >> f.type >> f.length >> f.decimals;
            listing.fields.push_back(f);
        } else if (kind == "R") {
            auto& record = listing.records.emplace_back();
            for (std::string field; words >> field;) {
                const auto eq = field.find('=');
                record.emplace_back(field.substr(0, eq), from_hex(field.substr(eq + 1)));
            }
        }
    }
    return listing;
}

long count_with_dbfdump(const std::string& table, std::string& problem) {
    std::string output;
    try {
        if (*PUXADOR_DBFDUMP == '\0') {
            problem = readers_missing();
            return -1;
        }
        Process dump({{PUXADOR_DBFDUMP, "-r", "-m", table}});
        if (const ExitStatus status = dump.wait(TIMEOUT_MS); !status.exited_with(0)) {
            problem = std::string(PUXADOR_DBFDUMP) + " (Debian package shapelib): " + status.describe() +
                      "\n" + dump.output() + dump.errors();
            return -1;
        }
        output = dump.output();
    } catch (const std::runtime_error& e) {
        problem = e.what();
        return -1;
    }
    long count = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) count += line.rfind("Record: ", 0) == 0 ? 1 : 0;
    return count;
}

}  // namespace support
