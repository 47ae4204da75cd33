#include "tools/qrd_line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace qrdsim {
namespace {

using Clock = std::chrono::steady_clock;

// How long a receiver may leave a full line unread before the simulator
// gives up instead of hanging.
constexpr auto STALL_LIMIT = std::chrono::seconds(30);

// Bytes handed to the line at once when not paced.
constexpr std::size_t UNPACED_CHUNK = 512;

std::string describe(const std::string& what) { return what + ": " + strerror(errno); }

int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 1000)) : 0;
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

std::optional<speed_t> speed_constant(long baud) {
    switch (baud) {
        case 50: return B50;
        case 75: return B75;
        case 110: return B110;
        case 134: return B134;
        case 150: return B150;
        case 200: return B200;
        case 300: return B300;
        case 600: return B600;
        case 1200: return B1200;
        case 1800: return B1800;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        default: return std::nullopt;
    }
}

// Sleeps until the start of character number index of a paced run.
void wait_turn(Clock::time_point start, long intervalNs, std::size_t index) {
    std::this_thread::sleep_until(start +
                                  std::chrono::nanoseconds(intervalNs) * static_cast<long long>(index));
}

}  // namespace

Pacing pacing_for(const LineFormat& format, bool paced) {
    Pacing p;
    p.paced = paced && format.baud > 0;
    if (p.paced)
        p.intervalNs = static_cast<long>(1'000'000'000LL * format.bits_per_character() / format.baud);
    return p;
}

// ---- Pseudo-terminal -------------------------------------------------------

PtyLine::PtyLine(const Pacing& pacing, std::string& error) {
    pacing_ = pacing;
    const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = describe("posix_openpt");
        return;
    }
    char name[128];
    int packet = 1;
    if (grantpt(fd) != 0 || unlockpt(fd) != 0 || ptsname_r(fd, name, sizeof name) != 0 ||
        ioctl(fd, TIOCPKT, &packet) != 0) {
        error = describe("pseudo-terminal set-up");
        close(fd);
        return;
    }
    master_ = fd;
    slavePath_ = name;
}

PtyLine::~PtyLine() {
    if (master_ >= 0) close(master_);
}

PtyLine::Events PtyLine::drain() {
    Events events;
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return events;
        if ((p.revents & POLLIN) == 0) {
            events.hungUp = (p.revents & POLLHUP) != 0;
            return events;
        }
        std::uint8_t buffer[512];
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            events.hungUp = n == 0 || errno == EIO;
            return events;
        }
        // In packet mode every read starts with a status byte: 0 before
        // data, flags otherwise.
        if (buffer[0] == TIOCPKT_DATA) {
            receivedBack_ += static_cast<std::size_t>(n - 1);
        } else if (buffer[0] & TIOCPKT_FLUSHREAD) {
            events.flushed = true;
        }
    }
}

WaitEnd PtyLine::wait_for_receiver(int settleMs, long waitMs) {
    termios baseline{};
    if (tcgetattr(master_, &baseline) != 0) return WaitEnd::Failed;
    const auto giveUp = Clock::now() + std::chrono::milliseconds(waitMs);
    bool configured = false;
    bool flushed = false;
    Clock::time_point firstSign{};
    for (;;) {
        const Events events = drain();
        if (events.hungUp) {
            // An earlier receiver came and went: start over, from the
            // settings it left behind.
            configured = flushed = false;
            if (tcgetattr(master_, &baseline) != 0) return WaitEnd::Failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        termios now{};
        if (tcgetattr(master_, &now) != 0) return WaitEnd::Failed;
        const bool wasSeen = configured || flushed;
        if (!same_settings(now, baseline)) configured = true;
        if (events.flushed) flushed = true;
        if (!wasSeen && (configured || flushed)) firstSign = Clock::now();

        if (configured && flushed) return WaitEnd::Ready;
        if ((configured || flushed) && Clock::now() - firstSign >= std::chrono::milliseconds(settleMs))
            return WaitEnd::Ready;
        if (waitMs > 0 && Clock::now() >= giveUp) return WaitEnd::TimedOut;
        if (!events.hungUp) {
            pollfd p{master_, POLLIN, 0};
            (void)poll(&p, 1, 5);  // settings changes wake nothing: look again soon
        }
    }
}

bool PtyLine::write_all(const std::uint8_t* data, std::size_t size, SendResult& result) {
    Clock::time_point stalledSince = Clock::now();
    while (size > 0) {
        if (drain().hungUp) {
            result.end = SendEnd::ReceiverGone;
            return false;
        }
        const ssize_t n = write(master_, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            result.sent += static_cast<std::size_t>(n);
            stalledSince = Clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EIO) {
            result.end = SendEnd::ReceiverGone;
            return false;
        }
        if (n < 0 && errno != EAGAIN) {
            result.end = SendEnd::Failed;
            result.error = describe("write to " + slavePath_);
            return false;
        }
        if (Clock::now() - stalledSince > STALL_LIMIT) {
            result.end = SendEnd::Stalled;
            return false;
        }
        pollfd p{master_, POLLOUT | POLLIN, 0};
        (void)poll(&p, 1, 20);
    }
    return true;
}

SendResult PtyLine::send(std::span<const std::uint8_t> bytes) {
    SendResult result;
    if (!pacing_.paced) {
        for (std::size_t at = 0; at < bytes.size(); at += UNPACED_CHUNK) {
            if (!write_all(bytes.data() + at, std::min(UNPACED_CHUNK, bytes.size() - at), result))
                return result;
        }
        return result;
    }
    const auto start = Clock::now();
    const std::size_t burst = std::max<std::size_t>(pacing_.burst, 1);
    for (std::size_t i = 0; i < bytes.size(); i += burst) {
        const std::size_t n = std::min(burst, bytes.size() - i);
        wait_turn(start, pacing_.intervalNs, i + n - 1);
        if (!write_all(&bytes[i], n, result)) return result;
    }
    return result;
}

bool PtyLine::hold(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        if (drain().hungUp) return true;
        pollfd p{master_, POLLIN, 0};
        (void)poll(&p, 1, std::min(ms_left(deadline), 20));
    }
    return false;
}

// ---- Serial device ---------------------------------------------------------

DeviceLine::DeviceLine(const std::string& path, const LineFormat& format, const Pacing& pacing,
                       std::string& error)
    : path_(path) {
    pacing_ = pacing;
    const auto speed = speed_constant(format.baud);
    if (!speed) {
        error = path + ": " + std::to_string(format.baud) + " baud is not a speed the device can be set to";
        return;
    }
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = describe(path);
        return;
    }
    auto fail = [&](const std::string& why) {
        error = why;
        close(fd);
    };
    if (!isatty(fd)) {
        fail(path + ": not a serial device");
        return;
    }
    if (tcgetattr(fd, &saved_) != 0) {
        fail(describe(path));
        return;
    }
    termios t = saved_;
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD | (format.dataBits == 7 ? CS7 : CS8);
    if (format.stopBits == 2) t.c_cflag |= CSTOPB;
    if (format.parity != 'n') t.c_cflag |= PARENB;
    if (format.parity == 'o') t.c_cflag |= PARODD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        fail(describe(path));
        return;
    }
    // Writes block from here on; the line paces them.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        (void)tcsetattr(fd, TCSANOW, &saved_);
        fail(describe(path));
        return;
    }
    fd_ = fd;
}

DeviceLine::~DeviceLine() {
    if (fd_ < 0) return;
    (void)tcdrain(fd_);
    (void)tcsetattr(fd_, TCSANOW, &saved_);
    close(fd_);
}

SendResult DeviceLine::send(std::span<const std::uint8_t> bytes) {
    SendResult result;
    const auto start = Clock::now();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (pacing_.paced) wait_turn(start, pacing_.intervalNs, i);
        ssize_t n;
        do n = write(fd_, &bytes[i], 1);
        while (n < 0 && errno == EINTR);
        if (n != 1) {
            result.end = SendEnd::Failed;
            result.error = describe(path_);
            return result;
        }
        ++result.sent;
    }
    return result;
}

bool DeviceLine::hold(int ms) {
    (void)tcdrain(fd_);
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
}

}  // namespace qrdsim
