// Every wait of the platform on POSIX: one poll watches the port and the
// keyboard together; what the port has is then taken in one read, and a
// poll that saw no key spares the key test that follows it. The turns of
// the waits are wait_turns.h's, shared with the Windows backend.
#include <errno.h>
#include <poll.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/wait_turns.h"

namespace {

using namespace posix_detail;
using wait_turns::Woke;

struct Posix {
    using Deadline = posix_detail::Deadline;
    // The key test after a receive's wait that saw no key trusts the wait.
    static constexpr bool RECEIVE_WATCHES_KEYS = true;

    static bool port_open(std::uint8_t port) { return posix_detail::port_open(port); }
    static bool port_gone(std::uint8_t port) { return posix_detail::port_gone(port); }
    static bool port_buffered(std::uint8_t port) { return posix_detail::port_buffered(port); }
    static std::uint16_t port_take(std::uint8_t port) { return posix_detail::port_take(port); }
    static bool kbd_key_held() { return posix_detail::kbd_key_held(); }

    // One poll; nothing set on time-out or a signal.
    static Woke await(std::uint8_t port, int timeoutMs, bool watchKeys) {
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
};

}  // namespace

bool wait_for_input(std::uint8_t port, int timeoutMs) {
    return wait_turns::wait_for_input<Posix>(port, timeoutMs);
}

std::uint16_t serial_receive(std::uint8_t port) { return wait_turns::serial_receive<Posix>(port); }
