// Heap, date, free space, pauses and the console on POSIX, and the monotonic
// deadline that the waits of the other files share.
#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace posix_detail {

Deadline::Deadline(int milliseconds) {
    clock_gettime(CLOCK_MONOTONIC, &at_);
    const long ms = milliseconds > 0 ? milliseconds : 0;
    at_.tv_sec += ms / 1000;
    at_.tv_nsec += (ms % 1000) * 1000000L;
    if (at_.tv_nsec >= 1000000000L) {
        at_.tv_sec += 1;
        at_.tv_nsec -= 1000000000L;
    }
}

int Deadline::remaining_ms() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left = (static_cast<long long>(at_.tv_sec) - now.tv_sec) * 1000000000LL +
                           (at_.tv_nsec - now.tv_nsec);
    if (left <= 0) return 0;
    return static_cast<int>((left + 999999) / 1000000);
}

void Deadline::sleep_out() const {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at_, nullptr) == EINTR) {
    }
}

}  // namespace posix_detail

void* heap_alloc(std::size_t size) { return malloc(size > 0 ? size : 1); }

void heap_free(void* block) { free(block); }

SystemDate date_today() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return SystemDate{local.tm_year + 1900, static_cast<std::uint8_t>(local.tm_mon + 1),
                      static_cast<std::uint8_t>(local.tm_mday)};
}

std::uint64_t disk_free_units() {
    struct statvfs fs {};
    if (statvfs(".", &fs) != 0) return 0;
    return fs.f_bavail;
}

void pause_ms(std::uint32_t milliseconds) {
    posix_detail::Deadline(static_cast<int>(std::min<std::uint32_t>(milliseconds, INT_MAX))).sleep_out();
}

void console_write(std::string_view text) {
    // A reader of standard output that goes away (puxador ... | head -1) must
    // not end the run, with the console and the port in our settings and the
    // report not yet in the table: its writes fail instead, and are dropped.
    static const bool pipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeIgnored;
    // Straight to the descriptor, no buffer: what is printed before a signal
    // or an exit is out, in order.
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(STDOUT_FILENO, at, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // An inherited non-blocking descriptor: wait until it takes more.
                pollfd p{STDOUT_FILENO, POLLOUT, 0};
                (void)poll(&p, 1, -1);
                continue;
            }
            return;  // nowhere left to tell anyone
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}
