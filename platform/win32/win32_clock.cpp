// The platform's clocks on Windows, at the bottom of its files. Deadlines
// run on the performance counter, which only moves forward, ignores changes
// of the wall clock and is exact to well below a millisecond: a wait's
// system call rounds to the system tick (about 16 ms unless a program asks
// for finer), and a deadline on the tick count could end a 1 s wait up to a
// tick early. clock_ms is the tick count, which is all its callers need.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

std::int64_t counter_frequency() {
    static const std::int64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);  // never fails from Windows XP on
        return f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    return frequency;
}

std::int64_t counter_now() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

}  // namespace

namespace win32_detail {

Deadline::Deadline(int milliseconds)
    : at_(counter_now() + (milliseconds > 0 ? milliseconds : 0) * counter_frequency() / 1000) {}

DWORD Deadline::remaining_ms() const {
    const std::int64_t left = at_ - counter_now();
    if (left <= 0) return 0;
    // Rounded up: a wait never ends early.
    return static_cast<DWORD>((left * 1000 + counter_frequency() - 1) / counter_frequency());
}

void Deadline::sleep_out() const {
    for (DWORD left = remaining_ms(); left > 0; left = remaining_ms()) Sleep(left);
}

void Quiet::found_nothing() { until_ = counter_now() + QUIET_TRUST_US * counter_frequency() / 1'000'000; }

bool Quiet::trusted() const { return until_ != 0 && counter_now() < until_; }

}  // namespace win32_detail

std::uint64_t clock_ms() { return GetTickCount64(); }

void pause_ms(std::uint32_t milliseconds) {
    const win32_detail::Deadline until(milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFF
                                                                  : static_cast<int>(milliseconds));
    until.sleep_out();
}
