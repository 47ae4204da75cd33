// The run's line in the system log, sent as syslog(3) sends it: one datagram
// "<priority>timestamp puxador[pid]: text" on the local log socket, which
// journald and rsyslog both read (journalctl -t puxador).
//
// The datagram is written here rather than through syslog(3) for two
// reasons. syslog(3) uses a blocking socket, and a log daemon that stops
// reading would then hold the run at its very end; here every send is
// non-blocking and a full or missing log loses the line. And the line of a
// run that a signal ends must be sent from the handler, where syslog(3) may
// not be called: the handler sends a line prepared in advance through a
// socket opened in advance, with sendto, which is async-signal-safe.
//
// PUXADOR_LOG_SOCKET names another socket in place of the system's (on Linux
// /dev/log); tests use it
// to receive the line.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_system.h"

namespace {

constexpr int FACILITY_USER = 1 << 3;
constexpr int SEVERITY_ERR = 3;
constexpr int SEVERITY_INFO = 6;
constexpr std::size_t LOG_TEXT_MAX = 1024;  // room for the longest line of a run, device paths included

struct FatalLine {
    char text[2][LOG_TEXT_MAX];                     // two slots: one is written while the other may be sent
    std::size_t length[2];                          // bytes of each slot's text
    volatile sig_atomic_t current = -1;             // the slot a signal sends; -1 before any is prepared
    std::atomic<std::uint32_t> counts[2] = {0, 0};  // stand for LOG_FIRST_COUNT and LOG_SECOND_COUNT
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "a signal handler reads the counts");

// The line on standard error: the same slots, without a signal's name.
struct FatalNotice {
    char text[2][LOG_TEXT_MAX];
    std::size_t length[2];
    volatile sig_atomic_t current = -1;  // -1: none to write
};

// Plain static state: the signal handler reads it.
FatalLine fatal;
FatalNotice notice;
int logSocket = -1;  // datagram socket, not connected: each send names the log
sockaddr_un logAddress{};
socklen_t logAddressLength = 0;

bool address_ready() {
    if (logAddressLength != 0) return true;
    const char* chosen = getenv("PUXADOR_LOG_SOCKET");
    const char* path = chosen != nullptr && *chosen != '\0' ? chosen : posix_system::log_socket_path();
    if (std::strlen(path) >= sizeof logAddress.sun_path) return false;
    logAddress.sun_family = AF_UNIX;
    std::strcpy(logAddress.sun_path, path);
    logAddressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(path) + 1);
    return true;
}

bool socket_ready() {
    if (logSocket >= 0) return true;
    if (!address_ready()) return false;
    logSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return logSocket >= 0;
}

void send_datagram(const char* data, std::size_t size) noexcept {
    if (logSocket < 0) return;
    ssize_t n;
    do
        n = sendto(logSocket, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&logAddress), logAddressLength);
    while (n < 0 && errno == EINTR);
}

// A log that reads a stream (some syslog-ng set-ups) takes the line with a
// NUL behind it, as syslog(3) sends it there.
void send_stream(const std::string& message) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&logAddress), logAddressLength) == 0)
        (void)send(fd, message.c_str(), message.size() + 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    close(fd);
}

// Async-signal-safe text building into a fixed buffer.
struct Builder {
    char* at;
    char* end;
    void text(const char* s) noexcept {
        while (*s != '\0' && at < end) *at++ = *s++;
    }
    void number(unsigned long value) noexcept {
        char digits[24];
        int n = 0;
        do digits[n++] = static_cast<char>('0' + value % 10);
        while ((value /= 10) != 0);
        while (n > 0 && at < end) *at++ = digits[--n];
    }
};

const char* signal_name(int sig) noexcept {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        case SIGUSR1: return "SIGUSR1";
        case SIGUSR2: return "SIGUSR2";
        case SIGALRM: return "SIGALRM";
        default: return nullptr;
    }
}

// Erases the status line and sends the prepared line. Async-signal-safe;
// the guard runs it on an ending signal.
void report_fatal_signal(int sig) noexcept;

}  // namespace

std::string current_directory() {
    std::string path(256, '\0');
    for (;;) {
        if (getcwd(path.data(), path.size()) != nullptr) {
            path.resize(std::strlen(path.c_str()));
            return path;
        }
        if (errno != ERANGE || path.size() > 65536) return {};
        path.resize(path.size() * 2);
    }
}

char path_separator() { return '/'; }

void log_run(bool failure, std::string_view line) {
    if (!socket_ready()) return;
    const time_t now = time(nullptr);
    tm local{};
    char stamp[32] = "";
    if (localtime_r(&now, &local) != nullptr) (void)strftime(stamp, sizeof stamp, "%b %e %H:%M:%S ", &local);
    char head[96];
    std::snprintf(head, sizeof head,
                  "<%d>%spuxador[%ld]: ", FACILITY_USER | (failure ? SEVERITY_ERR : SEVERITY_INFO), stamp,
                  static_cast<long>(getpid()));
    std::string message = head;
    message += line;
    const ssize_t n = sendto(logSocket, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&logAddress), logAddressLength);
    if (n < 0 && errno == EPROTOTYPE) send_stream(message);
}

void log_prepare_fatal(std::string_view text) {
    (void)socket_ready();
    posix_detail::guard_report_on_fatal_signal(report_fatal_signal);
    const int slot = fatal.current == 0 ? 1 : 0;
    const std::size_t size = text.size() < LOG_TEXT_MAX ? text.size() : LOG_TEXT_MAX;
    std::memcpy(fatal.text[slot], text.data(), size);
    fatal.length[slot] = size;
    // The slot is whole before a handler may see it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    fatal.current = slot;
}

void console_prepare_fatal(std::string_view text) {
    posix_detail::guard_report_on_fatal_signal(report_fatal_signal);
    if (text.empty()) {
        notice.current = -1;
        return;
    }
    const int slot = notice.current == 0 ? 1 : 0;
    const std::size_t size = text.size() < LOG_TEXT_MAX ? text.size() : LOG_TEXT_MAX;
    std::memcpy(notice.text[slot], text.data(), size);
    notice.length[slot] = size;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    notice.current = slot;
}

void log_fatal_counts(std::uint32_t first, std::uint32_t second) {
    fatal.counts[0].store(first, std::memory_order_relaxed);
    fatal.counts[1].store(second, std::memory_order_relaxed);
}

namespace {

// The prepared line on standard error, its counts filled in.
void write_fatal_notice() noexcept {
    const int slot = notice.current;
    if (slot < 0) return;
    char line[LOG_TEXT_MAX + 64];
    Builder out{line, line + sizeof line};
    const char* text = notice.text[slot];
    for (std::size_t i = 0; i < notice.length[slot] && out.at < out.end; ++i) {
        if (text[i] == LOG_FIRST_COUNT) {
            out.number(fatal.counts[0].load(std::memory_order_relaxed));
        } else if (text[i] == LOG_SECOND_COUNT) {
            out.number(fatal.counts[1].load(std::memory_order_relaxed));
        } else {
            *out.at++ = text[i];
        }
    }
    const char* at = line;
    while (at < out.at) {
        const ssize_t n = write(STDERR_FILENO, at, static_cast<std::size_t>(out.at - at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a reader that went away: the log still gets its line
        at += n;
    }
}

void report_fatal_signal(int sig) noexcept {
    const int errnoBefore = errno;
    posix_detail::status_line_erase_now();
    write_fatal_notice();
    errno = errnoBefore;
    const int slot = fatal.current;
    if (slot < 0 || logSocket < 0) return;
    char message[LOG_TEXT_MAX + 128];
    Builder out{message, message + sizeof message};
    out.text("<");
    out.number(FACILITY_USER | SEVERITY_ERR);
    out.text(">puxador[");  // no timestamp: the receiver stamps the line as it arrives
    out.number(static_cast<unsigned long>(getpid()));
    out.text("]: ");
    const char* text = fatal.text[slot];
    for (std::size_t i = 0; i < fatal.length[slot] && out.at < out.end; ++i) {
        if (text[i] == LOG_FIRST_COUNT) {
            out.number(fatal.counts[0].load(std::memory_order_relaxed));
        } else if (text[i] == LOG_SECOND_COUNT) {
            out.number(fatal.counts[1].load(std::memory_order_relaxed));
        } else if (text[i] == LOG_SIGNAL) {
            out.text("signal ");
            out.number(static_cast<unsigned long>(sig));
            if (const char* name = signal_name(sig)) {
                out.text(" (");
                out.text(name);
                out.text(")");
            }
        } else {
            *out.at++ = text[i];
        }
    }
    const int savedErrno = errno;
    send_datagram(message, static_cast<std::size_t>(out.at - message));
    errno = savedErrno;
}

}  // namespace

// A signal this late ends the process by that signal, as any other would.
void log_success_recorded() {}
