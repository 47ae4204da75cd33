// The serial port on POSIX termios. The port is only ever read: it is opened
// read-only, with echo and software flow control off, and left with them
// off when we let go of it, so that nothing goes back to the machine. Parity marking stays on whatever the
// parity, because it is also what reports framing errors and breaks; serial_decode turns the marked stream
// back into characters and status bits.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_system.h"
#include "platform/posix/serial_decode.h"

namespace {

// Bytes taken from the device in one read. At line speed a UART hands over
// a few bytes at a time; a receiver that fell behind catches up in a few
// reads. Always more than the longest mark (FF 00 X).
constexpr std::size_t BUFFER_SIZE = 128;

// How long the driver's counters may go unasked while nothing in the stream
// suggests an error. Overruns are not in the stream at all; they go on the
// character decoded when the counters are next asked.
constexpr std::int64_t COUNTS_INTERVAL_NS = 200'000'000;

struct PortState {
    int fd = -1;                         // open, locked and configured; -1 otherwise
    termios saved{};                     // the device's settings before ours; valid while fd >= 0
    bool sevenBit = false;               // stored bytes are masked to 7 bits
    bool gone = false;                   // hung up or failing: waits no longer watch it
    bool countsKnown = false;            // the driver keeps line-error counters
    bool countsDue = false;              // the next character gets fresh counters
    std::int64_t countsAskedAt = 0;      // monotonic time the counters were last asked
    posix_system::LineCounts counted{};  // counter values already put down to characters
    std::uint8_t buffer[BUFFER_SIZE]{};  // read but not yet decoded: [head, tail)
    std::size_t head = 0;
    std::size_t tail = 0;  // head <= tail <= BUFFER_SIZE
};

// Indexed by port; plain, trivially destructible static state, so that the
// signal handlers and exit hooks may read it at any time.
PortState ports[2];

PortState* port_state(std::uint8_t port) { return port < 2 ? &ports[port] : nullptr; }

// The earlier settings without the ones that would transmit: echo and
// input flow control (XOFF/XON). Anything else that reaches the line after
// we let go of it would otherwise go back to the machine.
termios silent(const termios& saved) {
    termios t = saved;
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    t.c_iflag &= ~static_cast<tcflag_t>(IXOFF);
    return t;
}

// Async-signal-safe; handed to the guard.
void restore_ports() noexcept {
    for (PortState& p : ports) {
        if (p.fd < 0) continue;
        const termios t = silent(p.saved);
        (void)tcsetattr(p.fd, TCSANOW, &t);  // nothing more to do if this fails
        (void)ioctl(p.fd, TIOCNXCL);
    }
}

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
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOKE | ICANON | ISIG |
                                        IEXTEN);
    t.c_cc[VMIN] = 1;  // with O_NONBLOCK, a read of 0 then always means hang-up
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, SPEEDS[settings >> 5]);
    cfsetospeed(&t, SPEEDS[settings >> 5]);
}

// The settings read back must keep us silent and keep errors marked. Word
// size and parity are not checked: a pseudo-terminal always reads back CS8
// without parity, and a receiver that is told 7 bits masks them itself.
bool settings_took(const termios& back) {
    const bool silent = (back.c_lflag & (ECHO | ICANON)) == 0 && (back.c_iflag & (IXON | IXOFF)) == 0 &&
                        (back.c_cflag & CRTSCTS) == 0;
    const bool marked = (back.c_iflag & (INPCK | PARMRK)) == (INPCK | PARMRK) &&
                        (back.c_iflag & (IGNPAR | ISTRIP)) == 0;
    return silent && marked;
}

// The counters wrap; so do the differences (unsigned, modulo 2^32).
LineErrorCounts pending_counts(const PortState& p, const posix_system::LineCounts& now) {
    LineErrorCounts c;
    c.frame = now.frame - p.counted.frame;
    c.parity = now.parity - p.counted.parity;
    c.brk = now.brk - p.counted.brk;
    c.overrun = now.overrun - p.counted.overrun;
    return c;
}

void account(PortState& p, const posix_system::LineCounts& now, const LineErrorCounts& used) {
    p.counted.frame += used.frame;
    p.counted.parity += used.parity;
    p.counted.brk += used.brk;
    if (used.overrun > 0) p.counted.overrun = now.overrun;
}

// Which terminal a descriptor is open on.
struct TerminalId {
    dev_t device = 0;  // as the terminal layer numbers it: /dev/tty and /dev/console give the one behind them
    dev_t fs = 0;      // the file system of the node it was opened through
    bool direct = false;  // opened through the terminal's own node, not an alias
};

bool terminal_id(int fd, TerminalId& id) {
    struct stat st {};
    if (!isatty(fd) || fstat(fd, &st) != 0) return false;
    if (!posix_system::terminal_device(fd, id.device)) id.device = st.st_rdev;
    id.fs = st.st_dev;
    id.direct = id.device == st.st_rdev;
    return true;
}

bool same_terminal(const TerminalId& a, const TerminalId& b) {
    if (a.device != b.device) return false;
    return !(a.direct && b.direct && posix_system::pseudo_terminal_slave(a.device)) || a.fs == b.fs;
}

// Whether the descriptor is open on the terminal of this session: the
// controlling terminal, or the one of standard input, output or error. Taken
// for the port, it would be left raw at the line's speed, without echo and
// without Ctrl-C, under the operator's hands.
bool session_terminal(int fd) {
    // The controlling terminal, asked the POSIX way: it holds whatever the
    // terminal layer tells of device numbers (qemu-user, the BSDs and macOS
    // tell none, and /dev/tty then looks like a device of its own).
    const pid_t session = tcgetsid(fd);
    if (session != -1 && session == getsid(0)) return true;
    TerminalId port;
    if (!terminal_id(fd, port)) return false;
    TerminalId other;
    for (int standard = 0; standard <= 2; ++standard)
        if (terminal_id(standard, other) && same_terminal(port, other)) return true;
    const int controlling = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (controlling < 0) return false;  // none
    const bool same = terminal_id(controlling, other) && same_terminal(port, other);
    close(controlling);
    return same;
}

// Opens, locks and configures the device; the last error says why on any
// failure, with nothing left open.
bool open_port(PortState& p, const char* device) {
    const int fd = open(device, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        posix_detail::note_error(errno);
        return false;
    }
    auto fail = [&](int error, const char* why = nullptr) {
        close(fd);
        if (why != nullptr) {
            posix_detail::note_error(error, why);
        } else {
            posix_detail::note_error(error);
        }
        return false;
    };
    if (!isatty(fd)) return fail(ENOTTY, "not a serial device");
    // Each open of the multiplexer makes the master of a new pseudo-terminal:
    // a terminal that no machine is behind, and the run would wait for ever.
    struct stat st {};
    if (fstat(fd, &st) == 0 && posix_system::pseudo_terminal_multiplexer(st.st_rdev))
        return fail(ENOTTY, "not a serial device");
    if (session_terminal(fd)) return fail(EBUSY, "is the terminal of this session");
    // The advisory lock binds root as well; TIOCEXCL keeps out other users'
    // programs that do not lock. Kernels without TIOCEXCL answer EINVAL/ENOTTY.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(errno == EWOULDBLOCK ? EBUSY : errno);
    if (ioctl(fd, TIOCEXCL) != 0 && errno != EINVAL && errno != ENOTTY) return fail(errno);
    termios saved{};
    if (tcgetattr(fd, &saved) != 0) return fail(errno);
    posix_detail::guard_on_every_way_out(restore_ports, nullptr);
    p.saved = saved;
    p.fd = fd;
    return true;
}

bool configure_port(PortState& p, std::uint8_t settings) {
    termios t = p.saved;
    apply_settings_byte(t, settings);
    termios back{};
    int error = 0;
    // Flushing output as well drops what the device's earlier settings
    // echoed between the open and now, before it reaches the line.
    if (tcsetattr(p.fd, TCSANOW, &t) != 0 || tcflush(p.fd, TCIOFLUSH) != 0 || tcgetattr(p.fd, &back) != 0) {
        error = errno;
    } else if (!settings_took(back)) {
        error = EINVAL;
    }
    if (error != 0) {
        const termios quiet = silent(p.saved);
        (void)tcsetattr(p.fd, TCSANOW, &quiet);  // best effort: we are giving up the port
        (void)ioctl(p.fd, TIOCNXCL);
        close(p.fd);
        p.fd = -1;
        posix_detail::note_error(error);
        return false;
    }
    p.sevenBit = (settings & 0x03) == 0x02;
    p.gone = false;
    p.head = p.tail = 0;
    p.countsKnown = posix_system::line_counts(p.fd, p.counted);
    p.countsDue = false;
    p.countsAskedAt = posix_detail::monotonic_ns();
    return true;
}

void mark_gone(PortState& p, int error) {
    if (p.gone) return;
    p.gone = true;
    posix_detail::note_error(error);
}

// Whether this character needs the driver's counters: a mark is in the
// stream, the last read filled the buffer (the driver may have lost some),
// the status was looked at, or they were not asked for a while.
bool counts_needed(PortState& p) {
    if (!p.countsKnown) return false;
    const std::size_t n = p.tail - p.head;
    if (n >= 2 && p.buffer[p.head] == 0xFF && p.buffer[p.head + 1] == 0x00) return true;
    return p.countsDue || posix_detail::monotonic_ns() - p.countsAskedAt >= COUNTS_INTERVAL_NS;
}

}  // namespace

bool serial_init(std::uint8_t port, std::uint8_t settings) {
    PortState* p = port_state(port);
    if (p == nullptr) {
        posix_detail::note_error(ENODEV, "no such port");
        return false;
    }
    const std::string device = serial_device(port);
    // An empty device: serial_device said why.
    return (p->fd >= 0 || (!device.empty() && open_port(*p, device.c_str()))) && configure_port(*p, settings);
}

// Looking costs one read that never waits; what it finds stays buffered
// for the receive.
std::uint16_t serial_status(std::uint8_t port) {
    PortState* p = port_state(port);
    if (p == nullptr || p->fd < 0) return SERIAL_TIME_OUT;
    // A caller that looks before it receives is between bytes that matter
    // little (waiting, searching): the next character gets fresh counters,
    // so that an error among them is not put on a character of a frame.
    p->countsDue = true;
    if (p->head == p->tail && !p->gone) posix_detail::port_fill(port);
    if (p->head < p->tail) return SERIAL_TRANSMITTER_EMPTY | SERIAL_DATA_READY;
    return p->gone ? SERIAL_TIME_OUT : SERIAL_TRANSMITTER_EMPTY;
}

int posix_detail::port_wait_fd(std::uint8_t port) {
    const PortState* p = port_state(port);
    return p != nullptr && p->fd >= 0 && !p->gone ? p->fd : -1;
}

bool posix_detail::port_open(std::uint8_t port) {
    const PortState* p = port_state(port);
    return p != nullptr && p->fd >= 0;
}

bool posix_detail::port_gone(std::uint8_t port) {
    const PortState* p = port_state(port);
    return p != nullptr && p->gone;
}

bool posix_detail::port_buffered(std::uint8_t port) {
    const PortState* p = port_state(port);
    return p != nullptr && p->fd >= 0 && p->head < p->tail;
}

void posix_detail::port_mark_gone(std::uint8_t port) {
    if (PortState* p = port_state(port); p != nullptr && p->fd >= 0) mark_gone(*p, EIO);
}

void posix_detail::port_fill(std::uint8_t port) {
    PortState* p = port_state(port);
    if (p == nullptr || p->fd < 0 || p->gone) return;
    if (p->head > 0) {
        std::memmove(p->buffer, p->buffer + p->head, p->tail - p->head);
        p->tail -= p->head;
        p->head = 0;
    }
    const std::size_t room = BUFFER_SIZE - p->tail;
    if (room == 0) return;  // a read of 0 bytes would look like a hang-up
    for (;;) {
        const ssize_t n = read(p->fd, p->buffer + p->tail, room);
        if (n > 0) {
            p->tail += static_cast<std::size_t>(n);
            if (static_cast<std::size_t>(n) == room) p->countsDue = true;
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        // 0 after VMIN=1 means hang-up; EIO a device gone.
        mark_gone(*p, n == 0 ? EIO : errno);
        return;
    }
}

std::uint16_t posix_detail::port_take(std::uint8_t port) {
    PortState* p = port_state(port);
    if (p == nullptr || p->fd < 0 || p->head == p->tail) return 0;
    posix_system::LineCounts now{};
    bool counted = false;
    if (counts_needed(*p)) {
        counted = posix_system::line_counts(p->fd, now);
        p->countsAskedAt = posix_detail::monotonic_ns();
        p->countsDue = false;
    }
    const LineErrorCounts pending = counted ? pending_counts(*p, now) : LineErrorCounts{};
    const SerialDecoded d = serial_decode(std::span(p->buffer + p->head, p->tail - p->head),
                                          counted ? &pending : nullptr, p->sevenBit);
    if (d.consumed == 0) return 0;
    p->head += d.consumed;
    if (p->head == p->tail) p->head = p->tail = 0;
    if (counted) account(*p, now, d.used);
    return static_cast<std::uint16_t>(SERIAL_TRANSMITTER_EMPTY | d.status | d.byte);
}
