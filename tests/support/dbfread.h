// A table as python3-dbfread, a reader written elsewhere, finds it: its
// header's figures, its fields and every record's stored bytes. Header only,
// so that the table library's own tests use it without the end-to-end
// support.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct DbfreadField {
    std::string name;
    char type = 0;
    int length = 0;
    int decimals = 0;
};

struct DbfreadListing {
    std::string problem;  // empty when the reader ran and read the table
    int version = -1;     // the header's first byte
    long count = -1;      // records the header counts
    int headerLength = -1;
    int recordLength = -1;
    std::vector<DbfreadField> fields;
    // Each record's fields in table order: name and stored bytes (raw, no
    // date or number parsed: DATA's "0000MMDD" is no date it could read).
    std::vector<std::vector<std::pair<std::string, std::string>>> records;
};

namespace dbfread_detail {

// Memo fields have no memo file here; every value goes out in hex, so that
// no byte is lost on the way.
inline constexpr const char* SCRIPT = R"(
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

inline constexpr int TIMEOUT_MS = 30000;

inline std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Runs argv with standard output and error into one pipe; false with why
// when it cannot be started, ends other than with 0, or takes longer than
// the time-out (it is killed then).
inline bool run(const std::vector<std::string>& argv, std::string& output, std::string& why) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        why = "pipe failed";
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        why = "fork failed";
        return false;
    }
    if (pid == 0) {
        dup2(p[1], STDOUT_FILENO);
        dup2(p[1], STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(p[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TIMEOUT_MS);
    bool timedOut = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd wait{p[0], POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
        char chunk[4096];
        const ssize_t n = read(p[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(chunk, static_cast<std::size_t>(n));
    }
    close(p[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut) {
        why = "timed out, killed";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "ended by a signal";
    }
    return why.empty();
}

}  // namespace dbfread_detail

inline DbfreadListing list_with_dbfread(const std::string& table) {
    DbfreadListing listing;
    std::string output;
    std::string why;
    if (!dbfread_detail::run({"/usr/bin/python3", "-c", dbfread_detail::SCRIPT, table}, output, why)) {
        listing.problem = "/usr/bin/python3 with dbfread: " + why + "\n" + output;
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
                record.emplace_back(field.substr(0, eq), dbfread_detail::from_hex(field.substr(eq + 1)));
            }
        }
    }
    return listing;
}

// The records shapelib's dbfdump lists (it goes by the header's count);
// -1 with why in problem when it cannot read the table.
inline long count_with_dbfdump(const std::string& table, std::string& problem) {
    std::string output;
    std::string why;
    if (!dbfread_detail::run({"/usr/bin/dbfdump", "-r", "-m", table}, output, why)) {
        problem = "/usr/bin/dbfdump (Debian package shapelib): " + why + "\n" + output;
        return -1;
    }
    long count = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) count += line.rfind("Record: ", 0) == 0 ? 1 : 0;
    return count;
}

}  // namespace support
