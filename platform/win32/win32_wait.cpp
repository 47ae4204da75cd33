// Every wait of the platform on Windows: a receive's wait for its character
// and the idle wait between turns. One WaitForMultipleObjects watches the
// port's pending read and the keyboard together, so an idle run sleeps in
// the kernel and wakes for a byte or a key (or a console event, which the
// keyboard drains before the wait goes on).
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

using namespace win32_detail;

struct Woke {
    bool port = false;  // the port's bytes are in its buffer, or it went away
    bool key = false;   // a key is held
};

Woke await(std::uint8_t port, DWORD timeoutMs, bool watchKeys) {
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
    const DWORD r = WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (r == WAIT_FAILED) {
        Sleep(timeoutMs);  // never turn a failing wait into a busy loop
        return woke;
    }
    if (r >= WAIT_OBJECT_0 + count) return woke;  // time-out
    const int slot = static_cast<int>(r - WAIT_OBJECT_0);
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

}  // namespace

bool wait_for_input(std::uint8_t port, int timeoutMs) {
    if (port_buffered(port) || kbd_key_held()) return true;
    const Deadline deadline(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const DWORD left = deadline.remaining_ms();
        const Woke woke = await(port, left, true);
        if (woke.port || woke.key) return true;
        if (left == 0) return false;  // that was the last look, and it did not wait
    }
}

std::uint16_t serial_receive(std::uint8_t port) {
    const Deadline deadline(SERIAL_RECEIVE_TIMEOUT_MS);
    for (;;) {
        if (const std::uint16_t word = port_take(port); word != 0) return word;
        // A port that is not there, or went away, has nothing more to give:
        // sleeping out the time keeps a caller that retries from spinning.
        if (!port_open(port) || port_gone(port)) {
            deadline.sleep_out();
            return SERIAL_TIME_OUT;
        }
        // Keys are left for the caller's key test, which asks the console
        // itself: the receive watches the port alone. The time is out only
        // once a last look that does not wait found nothing: a process that
        // was stopped for longer than the wait still gets what came.
        const DWORD left = deadline.remaining_ms();
        const Woke woke = await(port, left, false);
        if (left == 0 && !woke.port) return SERIAL_TIME_OUT;
    }
}
