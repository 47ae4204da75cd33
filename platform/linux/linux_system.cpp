// The POSIX backend's questions (posix_system.h) as Linux answers them: the
// serial core's counters, its terminal device numbers, inode flags, the log
// socket of journald and rsyslog, and /proc.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/serial.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/posix/posix_system.h"

namespace posix_system {

bool line_counts(int fd, LineCounts& counts) {
    serial_icounter_struct c{};
    if (ioctl(fd, TIOCGICOUNT, &c) != 0) return false;
    counts.frame = static_cast<std::uint32_t>(c.frame);
    counts.parity = static_cast<std::uint32_t>(c.parity);
    counts.brk = static_cast<std::uint32_t>(c.brk);
    // Both wrap modulo 2^32 (unsigned arithmetic), and so does their sum.
    counts.overrun = static_cast<std::uint32_t>(c.overrun) + static_cast<std::uint32_t>(c.buf_overrun);
    return true;
}

bool terminal_device(int fd, dev_t& device) {
    unsigned int number = 0;  // the kernel's old encoding: minor's low byte, major, minor's high bits
    if (ioctl(fd, TIOCGDEV, &number) != 0) return false;
    device = makedev((number >> 8) & 0xFFFu, (number & 0xFFu) | ((number >> 12) & 0xFFF00u));
    return true;
}

// Unix98 slaves: majors 136-143 (UNIX98_PTY_SLAVE_MAJOR and the seven after it).
bool pseudo_terminal_slave(dev_t device) { return major(device) >= 136 && major(device) <= 143; }

bool pseudo_terminal_multiplexer(dev_t device) { return device == makedev(5, 2); }

FileMarks file_marks(const char* path, int openFlags) {
    FileMarks marks;
    // statx tells the flags without an open, which the file's mode may
    // refuse (chmod 000), and says which of them the file system reports.
    constexpr std::uint64_t KEPT = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
    struct statx sx {};
    if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &sx) == 0) {
        const std::uint64_t told = sx.stx_attributes_mask;
        marks.mountPoint = (told & STATX_ATTR_MOUNT_ROOT) != 0 &&
                           (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
        if ((told & KEPT) == KEPT) {
            marks.known = true;
            marks.immutable = (sx.stx_attributes & STATX_ATTR_IMMUTABLE) != 0;
            marks.appendOnly = (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
            return marks;
        }
    } else if (errno == ENOENT) {
        marks.known = true;  // no file, no marks
        return marks;
    }
    // An older kernel, or a file system that does not say through statx:
    // the inode flags, for which the file must be opened.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | openFlags);
    if (fd < 0) return marks;
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        marks.known = true;
        marks.immutable = (flags & FS_IMMUTABLE_FL) != 0;
        marks.appendOnly = (flags & FS_APPEND_FL) != 0;
    } else {
        // A file system without the flags keeps none.
        marks.known = errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS;
    }
    close(fd);
    return marks;
}

const char* log_socket_path() { return "/dev/log"; }

namespace {

// A /proc entry that names a process: digits only.
bool is_pid(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// A directory of /proc read a few dozen entries at a time. readdir(3) asks
// for 32 KiB at once, and for a process with thousands of descriptors the
// kernel takes milliseconds to fill that: one step of the walk must stay
// far below the millisecond in which a key is to be seen.
class Entries {
public:
    bool open_at(int dir, const char* path) {
        close();
        fd_ = openat(dir, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd_ >= 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        at_ = size_ = 0;
    }
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The next entry's name; null at the end, or when the directory went
    // away (a process that ended).
    const char* next() {
        if (at_ >= size_) {
            const ssize_t n = getdents64(fd_, buffer_, sizeof buffer_);
            if (n <= 0) return nullptr;
            size_ = static_cast<std::size_t>(n);
            at_ = 0;
        }
        const dirent64* entry = reinterpret_cast<const dirent64*>(buffer_ + at_);
        at_ += entry->d_reclen;
        return entry->d_name;
    }

private:
    int fd_ = -1;
    alignas(dirent64) char buffer_[2048];  // some 80 entries of /proc/PID/fd
    std::size_t at_ = 0;                   // next entry in buffer_; at_ <= size_
    std::size_t size_ = 0;                 // bytes of buffer_ filled by the last read
};

// Where the walk stands between steps. Plain static state.
struct Walk {
    char name[PATH_MAX] = {};  // the device's own name: a descriptor open on it links to it
    std::size_t nameLength = 0;
    dev_t rdev = 0;  // the device itself
    dev_t fs = 0;    // and the file system of its node
    Entries procs;   // the processes still to look at; closed once all were
    Entries fds;     // the descriptors still to look at of the process at hand
    long pid = 0;    // the process at hand
    long self = 0;   // this process, which is not looked at
};

Walk walk;

std::string command_name() {
    char path[32];
    std::snprintf(path, sizeof path, "%ld/comm", walk.pid);
    char name[64] = {};
    const int fd = openat(walk.procs.fd(), path, O_RDONLY | O_CLOEXEC);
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

void leave_process() { walk.fds.close(); }

// Opens the descriptors of the next process; false once there is none. A
// step looks at a few entries of /proc at most, so that a crowd of
// entries that are no processes is also gone through in steps.
enum class Next { Opened, Skipped, End };
Next next_process() {
    for (int looked = 0; looked < 16; ++looked) {
        const char* name = walk.procs.is_open() ? walk.procs.next() : nullptr;
        if (name == nullptr) {
            walk.procs.close();
            return Next::End;
        }
        if (!is_pid(name)) continue;
        const long pid = strtol(name, nullptr, 10);
        if (pid == walk.self) continue;
        char path[32];
        std::snprintf(path, sizeof path, "%ld/fd", pid);
        if (!walk.fds.open_at(walk.procs.fd(), path)) continue;  // gone, or not ours to look at
        walk.pid = pid;
        return Next::Opened;
    }
    return Next::Skipped;
}

// Whether the descriptor is the device: a link to the device's own name
// (what the kernel shows for any descriptor open on it) that is the same
// character device on the same file system. Only a name that matches is
// looked at more closely: a stat of a file on a hung network file system
// could wait for ever, and one system call per descriptor is what the
// walk costs. The link is read relative to the open directory: no path
// to look up from /proc for each. -1 when the process's descriptors are
// not ours to read.
int is_device(const char* fd) {
    char target[PATH_MAX];
    const ssize_t n = readlinkat(walk.fds.fd(), fd, target, sizeof target);
    if (n < 0 && (errno == EACCES || errno == EPERM)) return -1;
    if (n != static_cast<ssize_t>(walk.nameLength) || std::memcmp(target, walk.name, walk.nameLength) != 0)
        return 0;
    struct stat st {};
    return fstatat(walk.fds.fd(), fd, &st, 0) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == walk.rdev &&
           st.st_dev == walk.fs;
}

}  // namespace

void holders_walk_end() {
    walk.procs.close();
    leave_process();
    walk.nameLength = 0;
}

void holders_walk_start(const char* path, const struct stat& device) {
    holders_walk_end();
    const std::size_t length = std::strlen(path);
    if (!S_ISCHR(device.st_mode) || length >= sizeof walk.name) return;  // nothing to look for: done
    std::memcpy(walk.name, path, length);
    walk.nameLength = length;
    walk.rdev = device.st_rdev;
    walk.fs = device.st_dev;
    walk.self = static_cast<long>(getpid());
    (void)walk.procs.open_at(AT_FDCWD, "/proc");  // without it the walk is done at once
}

WalkStep holders_walk_step(DeviceHolder& found) {
    if (!walk.fds.is_open()) {
        switch (next_process()) {
            case Next::End: return WalkStep::Done;
            case Next::Opened:
            case Next::Skipped: return WalkStep::Looked;
        }
    }
    const char* entry = walk.fds.next();
    while (entry != nullptr && !is_pid(entry)) entry = walk.fds.next();  // "." and ".."
    if (entry == nullptr) {
        leave_process();
        return WalkStep::Looked;
    }
    const int is = is_device(entry);
    if (is == 0) return WalkStep::Looked;
    // Found, or not ours to look at however many it has: on to the next.
    if (is > 0) {
        found.pid = walk.pid;
        found.name = command_name();
    }
    leave_process();
    return is > 0 ? WalkStep::Found : WalkStep::Looked;
}

}  // namespace posix_system
