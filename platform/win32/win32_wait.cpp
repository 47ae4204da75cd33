// Every wait of the platform on Windows: one WaitForMultipleObjects watches
// the port's pending read and the keyboard together, so an idle run sleeps
// in the kernel and wakes for a byte or a key (or a console event, which the
// keyboard drains before the wait goes on). The turns of the waits are
// wait_turns.h's, shared with the POSIX backend.
#include "platform/platform.h"
#include "platform/wait_turns.h"
#include "platform/win32/win32_internal.h"

namespace {

using namespace win32_detail;
using wait_turns::Woke;

struct Win32 {
    using Deadline = win32_detail::Deadline;
    // Keys are left for the caller's key test, which asks the console
    // itself: a receive watches the port alone.
    static constexpr bool RECEIVE_WATCHES_KEYS = false;

    static bool port_open(std::uint8_t port) { return win32_detail::port_open(port); }
    static bool port_gone(std::uint8_t port) { return win32_detail::port_gone(port); }
    static bool port_buffered(std::uint8_t port) { return win32_detail::port_buffered(port); }
    static std::uint16_t port_take(std::uint8_t port) { return win32_detail::port_take(port); }
    static bool kbd_key_held() { return win32_detail::kbd_key_held(); }

    static Woke await(std::uint8_t port, DWORD timeoutMs, bool watchKeys) {
        HANDLE handles[2];
        DWORD count = 0;
        int portSlot = -1;
        int keySlot = -1;
        if (const HANDLE h = port_wait_event(port); h != nullptr) {
            portSlot = static_cast<int>(count);
            handles[count++] = h;
        }
        if (const HANDLE h = watchKeys ? kbd_wait_handle() : nullptr; h != nullptr) {
            keySlot = static_cast<int>(count);
            handles[count++] = h;
        }
        Woke woke;
        // Starting the read may already have brought bytes, or found the port gone.
        if (port_buffered(port) || port_gone(port)) {
            woke.port = true;
            return woke;
        }
        if (count == 0) {
            Sleep(timeoutMs);
            return woke;
        }
        // With 0 this is a last look: the handles are asked, nothing waits.
        // Right after a wait that found nothing on them it is that wait's
        // finding: Windows stops no process in the middle of a wait the way
        // job control does, so a wait that ran out saw everything that came.
        if (timeoutMs == 0 && (portSlot < 0 || port_quiet(port).trusted()) &&
            (keySlot < 0 || kbd_quiet().trusted()))
            return woke;
        const DWORD r = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
        if (r == WAIT_FAILED) {
            woke.failed = true;
            return woke;
        }
        if (r >= WAIT_OBJECT_0 + count) {  // time-out
            if (portSlot >= 0) port_quiet(port).found_nothing();
            if (keySlot >= 0) kbd_quiet().found_nothing();
            return woke;
        }
        const int slot = static_cast<int>(r - WAIT_OBJECT_0);
        port_quiet(port).forget();
        kbd_quiet().forget();
        if (slot == portSlot) {
            port_collect(port);
            woke.port = port_buffered(port) || port_gone(port);
        }
        // The keyboard is asked even when the port woke first: its events must
        // be drained, and a key waiting beside a byte is worth knowing.
        if (keySlot >= 0 && (slot == keySlot || WaitForSingleObject(handles[keySlot], 0) == WAIT_OBJECT_0))
            woke.key = kbd_collect();
        return woke;
    }
};

}  // namespace

bool wait_for_input(std::uint8_t port, int timeoutMs) {
    return wait_turns::wait_for_input<Win32>(port, timeoutMs);
}

std::uint16_t serial_receive(std::uint8_t port) { return wait_turns::serial_receive<Win32>(port); }
