// The platform's one clock on Windows, GetTickCount64, at the bottom of its
// files: it only moves forward and ignores changes of the wall clock. Its
// resolution is the system tick (about 16 ms, finer while a program asks for
// it); waits use it only for what is left of a deadline.
#include "platform/platform.h"
#include "platform/win32_internal.h"

namespace win32_detail {

Deadline::Deadline(int milliseconds) : at_(GetTickCount64() + static_cast<ULONGLONG>(milliseconds > 0 ? milliseconds : 0)) {}

DWORD Deadline::remaining_ms() const {
    const ULONGLONG now = GetTickCount64();
    return now >= at_ ? 0 : static_cast<DWORD>(at_ - now);
}

void Deadline::sleep_out() const {
    for (DWORD left = remaining_ms(); left > 0; left = remaining_ms()) Sleep(left);
}

}  // namespace win32_detail

std::uint64_t clock_ms() { return GetTickCount64(); }

void pause_ms(std::uint32_t milliseconds) {
    const win32_detail::Deadline until(milliseconds > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(milliseconds));
    until.sleep_out();
}
