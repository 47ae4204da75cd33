// The platform's one clock, CLOCK_MONOTONIC, at the bottom of its files: the
// waits, the pause, the port (how often it asks the driver's counters), the
// keyboard (its no-key window) and the holder search (its slices) read it,
// above the seam clock_ms times the progress line and the keys heard while a
// frame byte is awaited, and it calls nothing of theirs.
#include <errno.h>
#include <time.h>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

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

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

std::int64_t process_cpu_ns() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<std::int64_t>(used.tv_sec) * 1000000000LL + used.tv_nsec;
}

}  // namespace posix_detail

std::uint64_t clock_ms() { return static_cast<std::uint64_t>(posix_detail::monotonic_ns()) / 1000000u; }
