// What the POSIX files of the platform share with each other and with no one
// else. They stand in layers, each calling only those below it:
//   posix_clock.cpp     the monotonic clock: deadlines and clock_ms
//   posix_guard.cpp     puts devices back on every way out (exit, signals)
//                       and, on an ending signal, runs the report handed to
//                       it; it calls only what was handed to it
//   posix_status.cpp    the status line on standard error
//   posix_serial.cpp,   the port and the console keyboard; each hands its
//   posix_keyboard.cpp  restore to the guard and knows nothing of the other
//   posix_log.cpp       the run's line in the system log; hands the line of
//                       an ending signal, and the one it writes on standard
//                       error, to the guard
//   posix_wait.cpp      every wait: on the port and the keyboard together
//   posix_files.cpp     files; hands what an ending signal must do to a
//                       table being written to the guard
// The other files (console, ports, process, misc, language: gettext) use at
// most the clock;
// every file may record a failure in posix_error.cpp, which calls nothing.
// What is not POSIX (counters, device numbers, file marks, the log socket,
// other processes' descriptors) each asks through posix_system.h, which the
// system's own folder answers (platform/linux).
#pragma once

#include <time.h>

#include <string_view>

#include <cstdint>

namespace posix_detail {

// ---- The last error (posix_error.cpp) ----
// Records a failure for platform_last_error: errno's text, or a text of our
// own where the system has none.
void note_error(int code);
void note_error(int code, const char* message);

// ---- Restore on every way out (posix_guard.cpp) ----
// A device whose settings we changed hands over, before changing them, how
// to put them back (restore) and, for one that is given back while we are
// stopped, how to take it again (reapply, else null). Both must be
// async-signal-safe. On exit and on interrupt, terminate, hang-up and quit
// every restore runs; the signal is then raised again so that the caller
// sees how we ended. Each pair is kept once; at most a few are kept.
void guard_on_every_way_out(void (*restore)() noexcept, void (*reapply)() noexcept);
// What an ending signal reports once the devices are put back, before the
// process dies of it (the system log's line); async-signal-safe. The latest
// one handed over counts. It installs no handler of its own: signals are
// caught once a device hands over its restore.
void guard_report_on_fatal_signal(void (*report)(int sig) noexcept);
// What an ending signal does to a file before the report (posix_files.cpp
// hands it over once); async-signal-safe. Installs the handlers of the
// ending signals if no device has yet.
void guard_fix_up_on_fatal_signal(void (*fixUp)() noexcept);

// ---- Serial port (posix_serial.cpp) ----
// The descriptor a wait should watch for the port: open and not gone, else -1.
int port_wait_fd(std::uint8_t port);
// Whether the port was opened (it may have gone away since).
bool port_open(std::uint8_t port);
// Whether the port went away (hang-up or I/O error): waits no longer watch it.
bool port_gone(std::uint8_t port);
// Takes what the port has into its buffer, in one read that never waits; a
// read of nothing after a hang-up, or an error, marks the port gone.
void port_fill(std::uint8_t port);
// A wait saw the port hung up or failing with nothing left to read.
void port_mark_gone(std::uint8_t port);
// The first whole character of the buffer as a status word, taken out of
// it; 0 while the buffer holds none (empty, or only the start of a mark).
std::uint16_t port_take(std::uint8_t port);
// Whether the buffer holds anything, even the start of a mark.
bool port_buffered(std::uint8_t port);

// ---- Keyboard (posix_keyboard.cpp) ----
// The descriptor a wait should watch for keys: standard input while it can
// still give keys and we may read it (not at end of file, not a background
// job), else -1. Sets the console up on first use, like a key test.
int kbd_wait_fd();
// True when a key byte has already been read and is held back.
bool kbd_key_held();
// Standard input reported hang-up or end of file in a wait: it gives no
// keys from now on.
void kbd_mark_gone();
// What a wait that watched standard input has just found there. After no
// key, a key test within the next millisecond may trust that instead of
// asking; after a key, it asks.
void kbd_wait_saw(bool key);

// ---- Clock (posix_clock.cpp) ----
// A point on CLOCK_MONOTONIC, so that waits survive clock changes and EINTR.
class Deadline {
public:
    explicit Deadline(int milliseconds);
    // Milliseconds left, rounded up (a wait never ends early), 0 once passed.
    int remaining_ms() const;
    // Sleeps until the deadline, whatever signals arrive.
    void sleep_out() const;

private:
    timespec at_;  // absolute CLOCK_MONOTONIC time
};

// Nanoseconds on CLOCK_MONOTONIC (read in user space, no system call).
std::int64_t monotonic_ns();
// Nanoseconds of CPU time the process has used (a system call).
std::int64_t process_cpu_ns();

// ---- Status line (posix_status.cpp) ----
// Erases the status line if one is shown. Async-signal-safe.
void status_line_erase_now() noexcept;

}  // namespace posix_detail
