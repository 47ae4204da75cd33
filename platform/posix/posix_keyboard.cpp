// The console keyboard on POSIX.
//
// A terminal on standard input is read key by key without echo. When it is
// our controlling terminal we read it only while we are its foreground job:
// a background job that reads its terminal is stopped by the kernel. A
// terminal that is not our controlling terminal (a supervisor, setsid, a
// harness) cannot stop us, so it is always read. ISIG stays on, so Ctrl-C
// and Ctrl-Z still work; the guard restores the settings first and
// re-applies them after a stop. Anything else on standard input (a pipe, a
// file, /dev/null) is read as it is, and its end of file means no key ever
// after.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace {

constexpr int ESC = KBD_ESC;

enum class Input { Unchecked, Terminal, Stream };

// How long a wait's finding of no key stands in for a key test.
constexpr std::int64_t NO_KEY_TRUST_NS = 1'000'000;
// How long an answer that we are a background job is trusted for the waits:
// about one idle wait. An answer that we are in the foreground stands until
// a stop or a continue: a read always asks first, so a key typed after we
// were moved away unnoticed corrects it.
constexpr std::int64_t BACKGROUND_TRUST_NS = 40'000'000;

struct KeyboardState {
    Input kind = Input::Unchecked;  // what standard input turned out to be
    bool controlling = false;       // Terminal: it is our controlling terminal (job control applies)
    bool foregroundKnown = false;   // foregroundWas holds until foregroundUntil
    bool foregroundWas = false;
    std::int64_t foregroundUntil = 0;      // monotonic ns; for a background answer only
    std::int64_t noKeyUntil = 0;           // monotonic ns: a wait found no key, trusted until then
    termios saved{};                       // the console's settings before ours; valid once savedValid
    termios keys{};                        // ours: no line editing, no echo, reads never wait
    volatile sig_atomic_t savedValid = 0;  // saved and keys are filled in
    volatile sig_atomic_t keysOn = 0;      // our settings are in effect now
    volatile sig_atomic_t gone = 0;        // standard input gives no keys any more
    volatile sig_atomic_t continued = 0;   // a stop or continue happened: ask foreground again
    int held = -1;                         // a byte already read and not yet handed out
};

// Plain static state: the signal handlers read it.
KeyboardState kbd;

// Changing the settings of our terminal from a background job would stop us
// with SIGTTOU; a blocked SIGTTOU lets the restore go through in any case.
void set_console(const termios& t) noexcept {
    sigset_t block;
    sigset_t old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &t);  // TCSANOW keeps keys typed ahead
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// Whether reading the terminal now would not stop us. Async-signal-safe.
bool foreground_now() noexcept {
    if (!kbd.controlling) return true;
    return tcgetpgrp(STDIN_FILENO) == getpgrp();
}

// The same, for a wait: the answer is kept (see BACKGROUND_TRUST_NS).
bool foreground() {
    if (!kbd.controlling) return true;
    const std::int64_t now = posix_detail::monotonic_ns();
    if (kbd.continued) {
        kbd.continued = 0;
        kbd.foregroundKnown = false;
    }
    if (!kbd.foregroundKnown || (!kbd.foregroundWas && now >= kbd.foregroundUntil)) {
        kbd.foregroundWas = foreground_now();
        kbd.foregroundKnown = true;
        kbd.foregroundUntil = now + BACKGROUND_TRUST_NS;
    }
    return kbd.foregroundWas;
}

// Async-signal-safe.
void restore_console() noexcept {
    kbd.continued = 1;
    if (!kbd.keysOn) return;
    set_console(kbd.saved);
    kbd.keysOn = 0;
}

// Async-signal-safe. Marked first: a signal in between then restores
// settings that were never changed, which is harmless; the other order
// could leave ours on.
bool apply_keys() noexcept {
    kbd.keysOn = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &kbd.keys) == 0) return true;
    kbd.keysOn = 0;
    return false;
}

// Async-signal-safe; handed to the guard with restore_console. Only in the
// foreground: otherwise the next key test does it once we are back there.
void reapply_console() noexcept {
    kbd.continued = 1;
    if (!kbd.savedValid || kbd.keysOn || kbd.gone || !foreground_now()) return;
    (void)apply_keys();  // on failure the next key test tries again
}

// Whether standard input may be read now; sets the console up the first time
// we are its foreground job.
bool input_usable() {
    if (kbd.gone) return false;
    if (kbd.kind == Input::Unchecked) {
        if (isatty(STDIN_FILENO)) {
            kbd.kind = Input::Terminal;
            // Not our controlling terminal (or none at all): job control
            // does not apply to it.
            kbd.controlling = tcgetpgrp(STDIN_FILENO) >= 0 || errno != ENOTTY;
        } else if (errno == EBADF) {
            kbd.gone = 1;  // no standard input at all
            return false;
        } else {
            kbd.kind = Input::Stream;
        }
    }
    if (kbd.kind == Input::Stream) return true;
    if (!foreground()) return false;
    if (!kbd.savedValid) {
        if (tcgetattr(STDIN_FILENO, &kbd.saved) != 0) {
            kbd.gone = 1;
            return false;
        }
        kbd.keys = kbd.saved;
        kbd.keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);  // ISIG stays: Ctrl-C works
        kbd.keys.c_cc[VMIN] = 0;  // a read returns at once, with or without a key
        kbd.keys.c_cc[VTIME] = 0;
        posix_detail::guard_on_every_way_out(restore_console, reapply_console);
        kbd.savedValid = 1;
    }
    if (!kbd.keysOn && !apply_keys()) return false;
    return true;
}

// One byte that is already there, or -1; never waits.
int next_byte() {
    if (kbd.held >= 0) {
        const int c = kbd.held;
        kbd.held = -1;
        return c;
    }
    if (!input_usable()) return -1;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return -1;
    if (p.revents & POLLNVAL) {
        kbd.gone = 1;
        return -1;
    }
    if (kbd.kind == Input::Terminal && (p.revents & POLLIN) == 0) {
        if (p.revents & (POLLHUP | POLLERR)) kbd.gone = 1;
        return -1;
    }
    // The answer kept for the waits may be old; a read from the background
    // would stop us.
    if (kbd.kind == Input::Terminal && kbd.controlling && !foreground_now()) {
        kbd.foregroundKnown = false;
        return -1;
    }
    unsigned char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n == 1) return c;
    if (n == 0) {
        // A terminal with VMIN=0 reads 0 when empty; only a hang-up ends it.
        // Anything else is at its end.
        if (kbd.kind == Input::Stream || (p.revents & POLLHUP)) kbd.gone = 1;
        return -1;
    }
    if (errno != EAGAIN && errno != EINTR) kbd.gone = 1;
    return -1;
}

bool is_final(int c) { return c >= 0x40 && c <= 0x7E; }

// After ESC '[': parameters and intermediates up to the final byte, as far as
// they are already queued.
void swallow_csi() {
    int c = next_byte();
    if (c == '[') {  // Linux console function keys: ESC [ [ A
        c = next_byte();
        if (c >= 0 && !is_final(c)) kbd.held = c;
        return;
    }
    while (c >= 0) {
        if (is_final(c)) return;
        if (c < 0x20 || c > 0x3F) {
            kbd.held = c;  // not part of a sequence: a key of its own
            return;
        }
        c = next_byte();
    }
}

}  // namespace

bool kbd_key_waiting() {
    if (kbd.held >= 0) return true;
    if (kbd.noKeyUntil != 0 && posix_detail::monotonic_ns() < kbd.noKeyUntil) return false;
    kbd.held = next_byte();
    return kbd.held >= 0;
}

int kbd_read_key() {
    const int c = next_byte();
    // A stream holds bytes, not keystrokes: each of them is a key.
    if (c != ESC || kbd.kind != Input::Terminal) return c;
    // A cursor or function key sends ESC and the rest in one go, so the rest
    // is already queued; a lone ESC has nothing behind it. Nothing here waits.
    const int next = next_byte();
    if (next < 0) return ESC;
    if (next == '[') {
        swallow_csi();
        return 0;
    }
    if (next == 'O') {
        const int f = next_byte();
        if (f >= 0 && !is_final(f)) kbd.held = f;
        return 0;
    }
    kbd.held = next;
    return ESC;
}

int posix_detail::kbd_wait_fd() { return input_usable() ? STDIN_FILENO : -1; }

bool posix_detail::kbd_key_held() { return kbd.held >= 0; }

void posix_detail::kbd_mark_gone() { kbd.gone = 1; }

void posix_detail::kbd_wait_saw(bool key) {
    kbd.noKeyUntil = key ? 0 : posix_detail::monotonic_ns() + NO_KEY_TRUST_NS;
}
