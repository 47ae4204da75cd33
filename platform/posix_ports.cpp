// Which device stands behind each port, and who else has it open.
//
// Most PCs reach the machine through a USB adapter, whose name no build can
// know in advance; the operator names it in the environment. The name is
// opened exactly like the built-in one (see posix_serial.cpp).
//
// Other openers of the port (a getty, ModemManager, a terminal program) take
// bytes of the report, so the run names them. They are found the way fuser
// does, from /proc/*/fd: a descriptor that links to the device's name and is
// the same character device on the same file system (pseudo-terminals of
// another devpts instance, in a container or a chroot, share our numbers).
// That costs a system call per descriptor of the machine, so the run looks
// once the prompt is out, and for a limited time.
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace {

constexpr const char* BUILT_IN[2] = {PUXADOR_COM1_DEVICE, PUXADOR_COM2_DEVICE};
constexpr const char* VARIABLES[2] = {"PUXADOR_COM1", "PUXADOR_COM2"};

// A /proc entry that names a process: digits only.
bool is_pid(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

std::string command_name(const std::string& pidDir) {
    char name[64] = {};
    const int fd = open((pidDir + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "?";
    const ssize_t n = read(fd, name, sizeof name - 1);
    close(fd);
    if (n <= 0) return "?";
    std::string text(name, static_cast<std::size_t>(n));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Any process may name itself: no control byte of its name reaches the
    // operator's terminal, as ps shows them.
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return text.empty() ? "?" : text;
}

// How long the search may hold the run: on a machine with more open
// descriptors than it can look at in this time it names the holders it
// found and says that it stopped.
constexpr std::int64_t SEARCH_BUDGET_NS = 250'000'000;

enum class Holds { No, Yes, OutOfTime };

// Whether one of the process's descriptors is the device: a link to the
// device's own name (what the kernel shows for any descriptor open on it)
// that is the same character device on the same file system. Only a name
// that matches is looked at more closely: a stat of a file on a hung
// network file system could wait for ever, and one system call per
// descriptor is what the search costs. OutOfTime once monotonic time until
// has come.
Holds holds_device(const char* pidDir, const std::string& name, const struct stat& device, std::int64_t until) {
    char path[sizeof "/proc/" + 2 * NAME_MAX + sizeof "/fd/"];
    std::snprintf(path, sizeof path, "%s/fd", pidDir);
    DIR* dir = opendir(path);
    if (dir == nullptr) return Holds::No;  // gone, or not ours to look at
    Holds found = Holds::No;
    char target[PATH_MAX];
    while (const dirent* entry = readdir(dir)) {
        if (!is_pid(entry->d_name)) continue;  // "." and ".."
        if (posix_detail::monotonic_ns() >= until) {
            found = Holds::OutOfTime;
            break;
        }
        std::snprintf(path, sizeof path, "%s/fd/%s", pidDir, entry->d_name);
        const ssize_t n = readlink(path, target, sizeof target);
        if (n < 0 && (errno == EACCES || errno == EPERM)) break;  // not ours to look at, however many it has
        if (n != static_cast<ssize_t>(name.size()) || name.compare(0, name.size(), target, name.size()) != 0) continue;
        struct stat st {};
        if (stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev &&
            st.st_dev == device.st_dev) {
            found = Holds::Yes;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

std::string serial_device(std::uint8_t port) {
    if (port >= 2) return {};
    const char* chosen = getenv(VARIABLES[port]);
    return chosen != nullptr && *chosen != '\0' ? std::string(chosen) : std::string(BUILT_IN[port]);
}

std::vector<DeviceHolder> serial_device_holders(std::uint8_t port, bool* complete) {
    if (complete != nullptr) *complete = true;
    std::vector<DeviceHolder> holders;
    struct stat target {};
    const std::string device = serial_device(port);
    char name[PATH_MAX];
    if (device.empty() || realpath(device.c_str(), name) == nullptr || stat(name, &target) != 0 ||
        !S_ISCHR(target.st_mode))
        return holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return holders;
    const std::int64_t until = posix_detail::monotonic_ns() + SEARCH_BUDGET_NS;
    const long self = static_cast<long>(getpid());
    while (const dirent* entry = readdir(proc)) {
        if (!is_pid(entry->d_name)) continue;
        const long pid = strtol(entry->d_name, nullptr, 10);
        if (pid == self) continue;
        char pidDir[sizeof "/proc/" + NAME_MAX];
        std::snprintf(pidDir, sizeof pidDir, "/proc/%s", entry->d_name);
        const Holds holds = holds_device(pidDir, name, target, until);
        if (holds == Holds::OutOfTime) {
            if (complete != nullptr) *complete = false;
            break;
        }
        if (holds == Holds::Yes) holders.push_back({pid, command_name(pidDir)});
    }
    closedir(proc);
    std::sort(holders.begin(), holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return holders;
}
