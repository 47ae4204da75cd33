// The serial port on POSIX termios. The port is only ever read: it is opened
// read-only, with echo and software flow control off, so that nothing goes
// back to the machine. Parity marking stays on whatever the parity, because
// it is also what reports framing errors and breaks; serial_decode turns the
// marked stream back into characters and status bits.
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/posix_internal.h"
#include "platform/serial_decode.h"

namespace {

// The longest mark is three bytes (FF 00 X).
constexpr std::size_t QUEUE_SIZE = 3;

struct PortState {
    int fd = -1;                       // open, locked and configured; -1 otherwise
    termios saved{};                   // the device's settings before ours; valid while fd >= 0
    bool sevenBit = false;             // stored bytes are masked to 7 bits
    bool hungUp = false;               // the line is gone: waits no longer watch it
    bool countsKnown = false;          // the driver answers TIOCGICOUNT
    serial_icounter_struct counted{};  // counter values already put down to characters
    std::uint8_t queue[QUEUE_SIZE]{};  // read but not yet decoded, oldest first
    std::size_t queued = 0;            // bytes in queue
    char failure[512]{};               // why the last serial_init failed (NUL-terminated); empty when fd >= 0
};

// Indexed by port; plain, trivially destructible static state, so that the
// signal handlers and exit hooks may read it at any time.
PortState ports[2];

PortState* port_state(std::uint8_t port) { return port < 2 ? &ports[port] : nullptr; }

// Turns a settings byte into termios. Bits 7-5 speed, 4-3 parity (x0 none,
// 01 odd, 11 even), 2 stop bits, 1-0 word length.
void apply_settings_byte(termios& t, std::uint8_t settings) {
    static constexpr speed_t SPEEDS[8] = {B110, B150, B300, B600, B1200, B2400, B4800, B9600};
    static constexpr tcflag_t SIZES[4] = {CS5, CS6, CS7, CS8};

    cfmakeraw(&t);
    // cfmakeraw leaves these as the previous user of the device set them: a
    // stale IXOFF would make the kernel send XOFF, IGNPAR would drop bad
    // characters silently.
    t.c_iflag &= ~static_cast<tcflag_t>(IXOFF | IXANY | IGNPAR | IUCLC | IMAXBEL);
    // INPCK also gates framing errors, so it is on even without parity.
    t.c_iflag |= INPCK | PARMRK;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL | SIZES[settings & 0x03];
    if (settings & 0x04) t.c_cflag |= CSTOPB;
    switch ((settings >> 3) & 0x03) {
        case 1: t.c_cflag |= PARENB | PARODD; break;
        case 3: t.c_cflag |= PARENB; break;
        default: break;  // 00 and 10 are both no parity
    }
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE |
                                        ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;  // with O_NONBLOCK, a read of 0 then always means hang-up
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, SPEEDS[settings >> 5]);
    cfsetospeed(&t, SPEEDS[settings >> 5]);
}

// The settings read back must keep us silent and keep errors marked. Word
// size and parity are not checked: a pseudo-terminal always reads back CS8
// without parity, and a receiver that is told 7 bits masks them itself.
bool settings_took(const termios& back) {
    const bool silent = (back.c_lflag & (ECHO | ICANON)) == 0 &&
                        (back.c_iflag & (IXON | IXOFF)) == 0 &&
                        (back.c_cflag & CRTSCTS) == 0;
    const bool marked = (back.c_iflag & (INPCK | PARMRK)) == (INPCK | PARMRK) &&
                        (back.c_iflag & (IGNPAR | ISTRIP)) == 0;
    return silent && marked;
}

void set_failure(PortState& p, const char* device, const char* why) {
    std::snprintf(p.failure, sizeof p.failure, "%s: %s", device, why);
}

bool read_counts(int fd, serial_icounter_struct& counts) {
    return ioctl(fd, TIOCGICOUNT, &counts) == 0;
}

std::uint32_t delta(int now, int before) {
    return static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(before);
}

LineErrorCounts pending_counts(const PortState& p, const serial_icounter_struct& now) {
    LineErrorCounts c;
    c.frame = delta(now.frame, p.counted.frame);
    c.parity = delta(now.parity, p.counted.parity);
    c.brk = delta(now.brk, p.counted.brk);
    c.overrun = delta(now.overrun, p.counted.overrun) + delta(now.buf_overrun, p.counted.buf_overrun);
    return c;
}

// The driver's counters wrap; so does our copy (modulo arithmetic, no overflow).
int advanced(int counter, std::uint32_t by) {
    return static_cast<int>(static_cast<std::uint32_t>(counter) + by);
}

void account(PortState& p, const serial_icounter_struct& now, const LineErrorCounts& used) {
    p.counted.frame = advanced(p.counted.frame, used.frame);
    p.counted.parity = advanced(p.counted.parity, used.parity);
    p.counted.brk = advanced(p.counted.brk, used.brk);
    if (used.overrun > 0) {
        p.counted.overrun = now.overrun;
        p.counted.buf_overrun = now.buf_overrun;
    }
}

// Opens, locks and configures the device; the failure text on any error,
// with nothing left open.
bool open_port(PortState& p, const char* device) {
    const int fd = open(device, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        set_failure(p, device, strerror(errno));
        return false;
    }
    auto fail = [&](const char* why) {
        close(fd);
        set_failure(p, device, why);
        return false;
    };
    if (!isatty(fd)) return fail("not a serial device");
    // The advisory lock binds root as well; TIOCEXCL keeps out other users'
    // programs that do not lock. Kernels without TIOCEXCL answer EINVAL/ENOTTY.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(strerror(errno == EWOULDBLOCK ? EBUSY : errno));
    if (ioctl(fd, TIOCEXCL) != 0 && errno != EINVAL && errno != ENOTTY) return fail(strerror(errno));
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) return fail(strerror(errno));
    p.saved = saved;
    p.fd = fd;
    posix_detail::guard_terminal_state();
    return true;
}

bool configure_port(PortState& p, const char* device, std::uint8_t settings) {
    termios t = p.saved;
    apply_settings_byte(t, settings);
    termios back{};
    int error = 0;
    if (tcsetattr(p.fd, TCSANOW, &t) != 0 || tcflush(p.fd, TCIFLUSH) != 0 ||
        tcgetattr(p.fd, &back) != 0) {
        error = errno;
    } else if (!settings_took(back)) {
        error = EINVAL;
    }
    if (error != 0) {
        (void)tcsetattr(p.fd, TCSANOW, &p.saved);  // best effort: we are giving up the port
        (void)ioctl(p.fd, TIOCNXCL);
        close(p.fd);
        p.fd = -1;
        set_failure(p, device, strerror(error));
        return false;
    }
    p.sevenBit = (settings & 0x03) == 0x02;
    p.hungUp = false;
    p.queued = 0;
    p.countsKnown = read_counts(p.fd, p.counted);
    p.failure[0] = '\0';
    return true;
}

// Reads what fits into the queue without waiting. False on hang-up.
bool fill_queue(PortState& p, bool& gotSome) {
    gotSome = false;
    for (;;) {
        const ssize_t n = read(p.fd, p.queue + p.queued, QUEUE_SIZE - p.queued);
        if (n > 0) {
            p.queued += static_cast<std::size_t>(n);
            gotSome = true;
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        return false;  // 0 after VMIN=1 means hang-up; EIO a device gone
    }
}

}  // namespace

std::uint16_t serial_init(std::uint8_t port, std::uint8_t settings) {
    PortState* p = port_state(port);
    if (p == nullptr) return 0;
    const std::string device = serial_device(port);
    if (p->fd < 0 && !open_port(*p, device.c_str())) return 0;
    if (!configure_port(*p, device.c_str(), settings)) return 0;
    return serial_status(port);
}

std::string serial_failure(std::uint8_t port) {
    const PortState* p = port_state(port);
    if (p == nullptr) return "port " + std::to_string(port) + ": no such port";
    return p->fd >= 0 ? std::string() : std::string(p->failure);
}

// A port that is not open reads as timed out, never as ready.
std::uint16_t serial_status(std::uint8_t port) {
    const PortState* p = port_state(port);
    if (p == nullptr || p->fd < 0) return SERIAL_TIME_OUT;
    int waiting = 0;
    if (p->queued > 0 || (ioctl(p->fd, FIONREAD, &waiting) == 0 && waiting > 0))
        return SERIAL_TRANSMITTER_EMPTY | SERIAL_DATA_READY;
    return SERIAL_TRANSMITTER_EMPTY;
}

std::uint16_t serial_receive(std::uint8_t port) {
    PortState* p = port_state(port);
    const posix_detail::Deadline deadline(SERIAL_RECEIVE_TIMEOUT_MS);
    if (p == nullptr || p->fd < 0) {
        deadline.sleep_out();
        return SERIAL_TIME_OUT;
    }
    for (;;) {
        // The driver's counters matter only for a character in the queue.
        if (p->queued > 0) {
            serial_icounter_struct now{};
            const bool counted = p->countsKnown && read_counts(p->fd, now);
            const LineErrorCounts pending = counted ? pending_counts(*p, now) : LineErrorCounts{};
            const SerialDecoded d = serial_decode(std::span(p->queue, p->queued),
                                                  counted ? &pending : nullptr, p->sevenBit);
            if (d.consumed > 0) {
                for (std::size_t i = d.consumed; i < p->queued; ++i) p->queue[i - d.consumed] = p->queue[i];
                p->queued -= d.consumed;
                if (counted) account(*p, now, d.used);
                return static_cast<std::uint16_t>(SERIAL_TRANSMITTER_EMPTY | d.status | d.byte);
            }
        }
        // Nothing whole yet: wait, within the same deadline, for more.
        bool gotSome = false;
        if (!fill_queue(*p, gotSome)) p->hungUp = true;
        if (gotSome) continue;
        if (p->hungUp) {
            // Sleeping out the time keeps a caller that retries from spinning.
            deadline.sleep_out();
            return SERIAL_TIME_OUT;
        }
        const int left = deadline.remaining_ms();
        if (left == 0) return SERIAL_TIME_OUT;
        pollfd pfd{p->fd, POLLIN, 0};
        const int r = poll(&pfd, 1, left);
        if (r < 0 && errno != EINTR) p->hungUp = true;
        if (r > 0 && (pfd.revents & POLLIN) == 0) p->hungUp = true;  // POLLHUP/POLLERR/POLLNVAL alone
    }
}

void serial_wait_input(std::uint8_t port, int timeoutMs) {
    PortState* p = port_state(port);
    if (p != nullptr && p->fd >= 0 && p->queued > 0) return;
    if (posix_detail::kbd_key_held()) return;
    const posix_detail::Deadline deadline(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        pollfd fds[2];
        int count = 0;
        int portSlot = -1;
        int keySlot = -1;
        if (p != nullptr && p->fd >= 0 && !p->hungUp) {
            portSlot = count;
            fds[count++] = pollfd{p->fd, POLLIN, 0};
        }
        if (const int key = posix_detail::kbd_wait_fd(); key >= 0) {
            keySlot = count;
            fds[count++] = pollfd{key, POLLIN, 0};
        }
        const int left = deadline.remaining_ms();
        if (left == 0) return;
        const int r = poll(fds, static_cast<nfds_t>(count), left);
        if (r < 0) {
            if (errno == EINTR) continue;
            deadline.sleep_out();  // never turn a failing poll into a busy loop
            return;
        }
        if (r == 0) return;
        bool input = false;
        if (portSlot >= 0 && fds[portSlot].revents != 0) {
            // A hung-up line polls readable for ever; only bytes still
            // queued on it count as input.
            int waiting = 0;
            if ((fds[portSlot].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
                (ioctl(p->fd, FIONREAD, &waiting) != 0 || waiting == 0))
                p->hungUp = true;
            else
                input = true;
        }
        if (keySlot >= 0 && fds[keySlot].revents != 0) {
            if (fds[keySlot].revents & POLLIN) input = true;
            else posix_detail::kbd_mark_gone();
        }
        if (input) return;
    }
}

void posix_detail::serial_restore_ports() noexcept {
    for (PortState& p : ports) {
        if (p.fd < 0) continue;
        (void)tcsetattr(p.fd, TCSANOW, &p.saved);  // nothing more to do if this fails
        (void)ioctl(p.fd, TIOCNXCL);
    }
}
