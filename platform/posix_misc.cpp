// Heap, date, free space and pauses on POSIX, and the monotonic
// deadline that the waits of the other files share.
#include <errno.h>
#include <limits.h>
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
