// Which device stands behind each port, and who else has it open.
//
// Most PCs reach the machine through a USB adapter, whose name no build can
// know in advance; the operator names it in the environment. The name is
// opened exactly like the built-in one (see posix_serial.cpp).
//
// Other openers of the port (a getty, ModemManager, a terminal program) take
// bytes of the report, so the run names them. They are found the way fuser
// does: every descriptor in /proc/*/fd that is the same character device on
// the same file system (pseudo-terminals of another devpts instance, in a
// container or a chroot, share our numbers). That costs a system call per
// descriptor of the machine, so the run looks once the prompt is out.
#include <dirent.h>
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

bool holds_device(const std::string& pidDir, const struct stat& device) {
    const std::string fdDir = pidDir + "/fd";
    DIR* dir = opendir(fdDir.c_str());
    if (dir == nullptr) return false;  // gone, or not ours to look at
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        if (!is_pid(entry->d_name)) continue;  // "." and ".."
        // Only what lies in /dev is looked at: a stat of a file on a hung
        // network file system could wait for ever.
        const std::string fd = fdDir + "/" + entry->d_name;
        char target[16] = {};
        if (readlink(fd.c_str(), target, sizeof target - 1) < 5 || std::strncmp(target, "/dev/", 5) != 0) continue;
        struct stat st {};
        if (stat(fd.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device.st_rdev &&
            st.st_dev == device.st_dev) {
            found = true;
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

std::vector<DeviceHolder> serial_device_holders(std::uint8_t port) {
    std::vector<DeviceHolder> holders;
    struct stat target {};
    const std::string device = serial_device(port);
    if (device.empty() || stat(device.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return holders;
    const long self = static_cast<long>(getpid());
    while (const dirent* entry = readdir(proc)) {
        if (!is_pid(entry->d_name)) continue;
        const long pid = strtol(entry->d_name, nullptr, 10);
        if (pid == self) continue;
        const std::string pidDir = std::string("/proc/") + entry->d_name;
        if (holds_device(pidDir, target)) holders.push_back({pid, command_name(pidDir)});
    }
    closedir(proc);
    std::sort(holders.begin(), holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return holders;
}
