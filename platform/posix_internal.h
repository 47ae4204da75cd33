// What the POSIX files of the platform share with each other and with no one
// else: the wait on port and keyboard needs the keyboard's state, and the
// signal handlers put both the console and the port back as they found them.
#pragma once

#include <time.h>

namespace posix_detail {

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

// ---- Serial port (posix_serial.cpp) ----
// Puts every open port's settings back and gives up its exclusive mode.
// Async-signal-safe.
void serial_restore_ports() noexcept;

// ---- Files (posix_files.cpp) ----
// Remembers which file a file_create made (fd >= 0) or that it made none.
void note_created(int fd);

// ---- Signals (posix_keyboard.cpp) ----
// Installs, once, the handlers that restore the console and the ports when
// the process is interrupted, terminated, hung up or stopped, and the exit
// hook that does it on a normal end.
void guard_terminal_state();

}  // namespace posix_detail
