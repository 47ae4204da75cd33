// What the POSIX backend asks of the one system it is built for, beyond
// POSIX: a UART's line-error counters, the numbers of terminal devices, the
// marks that keep a file as it is, the system log's socket and the other
// processes' descriptors. Everything else in platform/posix is POSIX and
// builds anywhere; these few calls differ from system to system. Linux
// answers them in platform/linux/linux_system.cpp; a port to another
// system writes that one file (CMake picks it by CMAKE_SYSTEM_NAME, and
// docs/DESIGN.md lists what FreeBSD and macOS would need). No call here
// records a last error: each answers what it found, and its caller decides
// what a failure means.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>

#include "platform/platform.h"

namespace posix_system {

// ---- Line-error counters of a UART driver ----
// Running totals since the device was opened by anyone; they wrap modulo
// 2^32, so callers keep differences only.
struct LineCounts {
    std::uint32_t frame = 0;    // framing errors
    std::uint32_t parity = 0;   // parity errors
    std::uint32_t brk = 0;      // breaks
    std::uint32_t overrun = 0;  // characters lost in the UART or in the driver's buffer
};
// False when the driver keeps none (a pseudo-terminal, some USB adapters).
bool line_counts(int fd, LineCounts& counts);

// ---- Terminal devices ----
// The device number of the terminal a descriptor is open on, as the
// terminal layer numbers it: through /dev/tty or /dev/console, the terminal
// behind them. False when the system cannot tell; the node's own st_rdev is
// then the best answer there is.
bool terminal_device(int fd, dev_t& device);
// A pseudo-terminal's slave: its numbers repeat in each instance of the
// pseudo-terminal file system (a container, a chroot), so only the device
// number and the file system together name one.
bool pseudo_terminal_slave(dev_t device);
// The pseudo-terminal multiplexer (/dev/ptmx): each open of it makes a new
// terminal, so no two descriptors of it are the same line.
bool pseudo_terminal_multiplexer(dev_t device);

// ---- Files ----
// The marks that keep a file as it is whoever asks, root included (chattr
// +i and +a on Linux), read without opening the file where the system
// allows, so that a file we may not open is judged too; none when the file
// system keeps none. Never follows a symbolic link; openFlags adds to the
// read-only open that asks where nothing else can (O_DIRECTORY for a
// directory).
struct FileMarks {
    bool known = false;       // the marks below could be read (false: neither is known to be clear)
    bool immutable = false;   // neither changed, renamed, deleted nor linked; a directory takes no new name
    bool appendOnly = false;  // only ever grows: never emptied, cut or deleted
    bool mountPoint = false;  // a file system is mounted on it: it cannot be deleted (EBUSY)
};
FileMarks file_marks(const char* path, int openFlags);

// ---- System log ----
// The local socket the system's log daemon reads datagrams on.
const char* log_socket_path();

// ---- Other processes' descriptors ----
// A walk over every other process's open descriptors, looking for those
// open on one character device, one small step at a time, so that the
// caller decides how long it looks between other work. One walk at a time;
// starting one forgets the one before. What it holds open when the process
// ends is closed with it.
enum class WalkStep {
    Looked,  // looked at one descriptor or process; more to come
    Found,   // found names a process that has the device open (its command name's
             // control bytes shown as '?'); more to come
    Done,    // every process was looked at (or the system gives no way to look)
};
// path: the device's own name, as the system names it (no link); device:
// its stat. A walk for what is not a character device is done at once.
void holders_walk_start(const char* path, const struct stat& device);
WalkStep holders_walk_step(DeviceHolder& found);
// Gives up the walk before its end: what it holds open is closed.
void holders_walk_end();

}  // namespace posix_system
