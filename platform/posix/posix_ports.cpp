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
// That costs a system call per descriptor of the machine, so the search can
// be made in slices, resuming where the last one stopped, while the run has
// nothing else to do.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace {

constexpr const char* BUILT_IN[2] = {PUXADOR_COM1_DEVICE, PUXADOR_COM2_DEVICE};
constexpr const char* VARIABLES[2] = {"PUXADOR_COM1", "PUXADOR_COM2"};
std::string chosenDevices[2];  // --device; empty: none chosen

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

// Where a search for holders stands between calls. Plain static state: what
// is open of /proc when the run ends is closed with the process.
struct Search {
    bool started = false;
    std::uint8_t port = 0;
    char name[PATH_MAX] = {};  // the device's own name, as descriptors open on it link to it
    struct stat device {};     // the device itself
    DIR* proc = nullptr;       // the processes still to look at; null once all were
    DIR* fds = nullptr;        // the descriptors still to look at of the process at hand
    long pid = 0;              // the process at hand
    char pidDir[sizeof "/proc/" + NAME_MAX] = {};
};

Search search;

// The next process with descriptors to look at, or false when there is none.
bool next_process() {
    const long self = static_cast<long>(getpid());
    while (const dirent* entry = search.proc != nullptr ? readdir(search.proc) : nullptr) {
        if (!is_pid(entry->d_name)) continue;
        const long pid = strtol(entry->d_name, nullptr, 10);
        if (pid == self) continue;
        std::snprintf(search.pidDir, sizeof search.pidDir, "/proc/%s", entry->d_name);
        char path[sizeof search.pidDir + sizeof "/fd"];
        std::snprintf(path, sizeof path, "%s/fd", search.pidDir);
        search.fds = opendir(path);
        if (search.fds == nullptr) continue;  // gone, or not ours to look at
        search.pid = pid;
        return true;
    }
    if (search.proc != nullptr) closedir(search.proc);
    search.proc = nullptr;
    return false;
}

void leave_process() {
    closedir(search.fds);
    search.fds = nullptr;
}

// Whether the descriptor is the device: a link to the device's own name
// (what the kernel shows for any descriptor open on it) that is the same
// character device on the same file system. Only a name that matches is
// looked at more closely: a stat of a file on a hung network file system
// could wait for ever, and one system call per descriptor is what the
// search costs. -1 when the process's descriptors are not ours to read.
int is_device(const char* fd) {
    char path[sizeof search.pidDir + sizeof "/fd/" + NAME_MAX];
    std::snprintf(path, sizeof path, "%s/fd/%s", search.pidDir, fd);
    char target[PATH_MAX];
    const ssize_t n = readlink(path, target, sizeof target);
    if (n < 0 && (errno == EACCES || errno == EPERM)) return -1;
    const std::size_t length = std::strlen(search.name);
    if (n != static_cast<ssize_t>(length) || std::memcmp(target, search.name, length) != 0) return 0;
    struct stat st {};
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == search.device.st_rdev &&
           st.st_dev == search.device.st_dev;
}

void start_search(std::uint8_t port) {
    if (search.proc != nullptr) closedir(search.proc);
    if (search.fds != nullptr) closedir(search.fds);
    search = Search{};
    search.started = true;
    search.port = port;
    const std::string device = serial_device(port);
    if (device.empty() || realpath(device.c_str(), search.name) == nullptr ||
        stat(search.name, &search.device) != 0 || !S_ISCHR(search.device.st_mode))
        return;  // nothing to look for: done at once
    // Each open of the pseudo-terminal multiplexer makes a new terminal: no
    // one else's descriptor of it is ours.
    if (search.device.st_rdev == makedev(5, 2)) return;
    search.proc = opendir("/proc");
}

}  // namespace

std::string serial_device(std::uint8_t port) {
    if (port >= 2) return {};
    const char* source = "--device";
    const char* name = chosenDevices[port].empty() ? nullptr : chosenDevices[port].c_str();
    if (name == nullptr) {
        source = VARIABLES[port];
        name = getenv(VARIABLES[port]);
        if (name == nullptr || *name == '\0') return BUILT_IN[port];
    }
    // No open could take it ("File name too long" would name a device
    // thousands of characters long): the run is told where it came from.
    const std::size_t length = std::strlen(name);
    if (length >= PATH_MAX) {
        const std::string why = std::string(source) + " holds " + std::to_string(length) +
                                " bytes, more than a device name may have (" + std::to_string(PATH_MAX - 1) +
                                ")";
        posix_detail::note_error(ENAMETOOLONG, why.c_str());
        return {};
    }
    return name;
}

void serial_device_choose(std::uint8_t port, std::string_view device) {
    if (port < 2) chosenDevices[port] = device;
}

bool serial_holders_search(std::uint8_t port, int sliceMs, std::vector<DeviceHolder>& found) {
    if (!search.started || search.port != port) start_search(port);
    const std::int64_t until = posix_detail::monotonic_ns() +
                               std::int64_t{sliceMs > 0 ? sliceMs : 0} * 1'000'000;
    for (;;) {
        if (search.fds == nullptr && !next_process()) return true;
        while (const dirent* entry = readdir(search.fds)) {
            if (!is_pid(entry->d_name)) continue;  // "." and ".."
            const int is = is_device(entry->d_name);
            if (is == 0) {
                if (posix_detail::monotonic_ns() >= until) return false;
                continue;
            }
            if (is > 0) found.push_back({search.pid, command_name(search.pidDir)});
            break;  // found, or not ours to look at however many it has
        }
        leave_process();
        if (posix_detail::monotonic_ns() >= until) return search.fds == nullptr && search.proc == nullptr;
    }
}

std::vector<DeviceHolder> serial_device_holders(std::uint8_t port) {
    std::vector<DeviceHolder> holders;
    start_search(port);
    while (!serial_holders_search(port, 1000, holders)) {
    }
    search.started = false;
    std::sort(holders.begin(), holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return holders;
}
