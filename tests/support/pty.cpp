#include "support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace support {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Pty::Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) fail("posix_openpt");
    char name[128];
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        int saved = errno;
        ::close(master_);
        errno = saved;
        fail("pty set-up");
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0) {
        int saved = errno;
        ::close(master_);
        errno = saved;
        fail("open " + slavePath_);
    }
}

Pty::~Pty() {
    close_slave();
    close_master();
}

void Pty::link_as(const std::string& path) const {
    std::error_code ec;
    std::filesystem::path link(path);
    if (link.has_parent_path()) {
        std::filesystem::create_directories(link.parent_path(), ec);
        if (ec) throw std::runtime_error("create " + link.parent_path().string() + ": " + ec.message());
    }
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(slavePath_, link, ec);
    if (ec) throw std::runtime_error("symlink " + path + ": " + ec.message());
}

void Pty::write_master(std::span<const std::uint8_t> bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write to pty master");
        }
        done += static_cast<std::size_t>(n);
    }
}

void Pty::write_master(std::string_view text) const {
    write_master(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string Pty::read_master(int timeoutMs, std::size_t maxBytes) const {
    std::string got;
    if (master_ < 0) return got;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < maxBytes) {
        pollfd p{master_, POLLIN, 0};
        int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buffer[512];
        std::size_t want = std::min(sizeof buffer, maxBytes - got.size());
        ssize_t n = ::read(master_, buffer, want);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // EIO once no one holds the slave: nothing more comes
        got.append(buffer, static_cast<std::size_t>(n));
        if (remaining_ms(deadline) == 0) break;
    }
    return got;
}

std::string Pty::read_master_until(std::string_view needle, int timeoutMs) const {
    std::string got;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.find(needle) == std::string::npos) {
        int left = remaining_ms(deadline);
        if (left == 0) break;
        std::string more = read_master(left, 1);
        if (more.empty()) break;
        got += more;
    }
    return got;
}

termios Pty::slave_termios() const {
    termios t{};
    if (::tcgetattr(master_ >= 0 ? master_ : slave_, &t) != 0) fail("tcgetattr");
    return t;
}

void Pty::set_slave_termios(const termios& settings) const {
    if (::tcsetattr(master_ >= 0 ? master_ : slave_, TCSANOW, &settings) != 0) fail("tcsetattr");
}

void Pty::close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

void Pty::close_slave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

}  // namespace support
