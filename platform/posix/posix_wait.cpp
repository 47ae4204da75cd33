// Every wait of the platform: a receive's wait for its character and the
// wait for input between turns, both on the port and the keyboard together.
// One poll watches both; what the port has is then taken in one read, and a
// poll that saw no key spares the key test that follows it.
//
// A wait ends by its time only after one more look that never waits and
// finds nothing: the time runs on while the process is stopped (Ctrl-Z,
// SIGSTOP), and what the line brought meanwhile is queued, not lost.
#include <errno.h>
#include <poll.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace {

using namespace posix_detail;

struct Woke {
    bool failed = false;  // poll itself failed
    bool port = false;    // the port's bytes are in its buffer, or it went away
    bool key = false;     // a key is waiting
};

// One poll of at most timeoutMs (0: a look that never waits) on the port
// and, with watchKeys, the keyboard. Nothing set on time-out or a signal.
Woke await(std::uint8_t port, int timeoutMs, bool watchKeys) {
    pollfd fds[2];
    int count = 0;
    int portSlot = -1;
    int keySlot = -1;
    if (const int fd = port_wait_fd(port); fd >= 0) {
        portSlot = count;
        fds[count++] = pollfd{fd, POLLIN, 0};
    }
    if (const int fd = watchKeys ? kbd_wait_fd() : -1; fd >= 0) {
        keySlot = count;
        fds[count++] = pollfd{fd, POLLIN, 0};
    }
    const int r = poll(fds, static_cast<nfds_t>(count), timeoutMs);
    Woke woke;
    if (r < 0) {
        woke.failed = errno != EINTR;
        return woke;
    }
    if (portSlot >= 0 && fds[portSlot].revents != 0) {
        // A hung-up line polls readable for ever; the read tells whether
        // bytes are still queued on it, or marks it gone.
        if (fds[portSlot].revents & POLLIN) port_fill(port);
        else port_mark_gone(port);
        woke.port = port_buffered(port) || port_gone(port);
    }
    if (keySlot >= 0) {
        const short key = fds[keySlot].revents;
        woke.key = (key & POLLIN) != 0;
        if (key != 0 && !woke.key) kbd_mark_gone();
        kbd_wait_saw(woke.key);
    }
    return woke;
}

}  // namespace

bool wait_for_input(std::uint8_t port, int timeoutMs) {
    if (port_buffered(port) || kbd_key_held()) return true;
    const Deadline deadline(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const int left = deadline.remaining_ms();
        const Woke woke = await(port, left, true);
        if (woke.port || woke.key) return true;
        if (woke.failed) {
            deadline.sleep_out();  // never turn a failing poll into a busy loop
            return false;
        }
        if (left == 0) return false;  // that was the last look
    }
}

std::uint16_t serial_receive(std::uint8_t port) {
    const Deadline deadline(SERIAL_RECEIVE_TIMEOUT_MS);
    // A key is left for the caller's key test; once one is seen waiting, the
    // rest of the receive watches the port alone.
    bool watchKeys = true;
    for (;;) {
        if (const std::uint16_t word = port_take(port); word != 0) return word;
        // A port that is not there, or went away, has nothing more to give:
        // sleeping out the time keeps a caller that retries from spinning.
        if (!port_open(port) || port_gone(port)) {
            deadline.sleep_out();
            return SERIAL_TIME_OUT;
        }
        const int left = deadline.remaining_ms();
        const Woke woke = await(port, left, watchKeys);
        if (woke.failed) {
            deadline.sleep_out();
            return SERIAL_TIME_OUT;
        }
        if (woke.key) watchKeys = false;
        if (left == 0 && !woke.port) return SERIAL_TIME_OUT;  // the last look found nothing new
    }
}
