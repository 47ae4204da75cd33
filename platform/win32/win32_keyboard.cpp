// The keyboard on Windows.
//
// A console on standard input is read as console input events: ESC is the
// key whose virtual-key code is VK_ESCAPE (its character may be 0), any
// other key pressed counts as a key of its own (0 when it has no character,
// as a swallowed escape sequence of a terminal is 0 on Linux); Shift, Ctrl,
// Alt and the lock keys alone are no keys, as they send nothing on a
// terminal. Key releases, focus, mouse and window events are dropped: the
// console's handle is signalled by them too, and a wait that left them
// queued would spin. Echo and line input are off while we run, processed
// input stays on so that Ctrl-C still reaches the control handler; the
// earlier mode is put back on every way out.
//
// Anything else on standard input (a pipe, a file, NUL) is read by a thread
// of its own in blocking reads, since Windows cannot wait on an anonymous
// pipe: every byte is a key, 0x1B is ESC, and the end of the input means no
// key ever after. The thread sets an event while it holds bytes, which the
// waits watch. Without standard input there are no keys and nothing waits.
#include <cstdint>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

using namespace win32_detail;

enum class Input { Unchecked, Console, Stream, None };

constexpr int QUEUE_SIZE = 256;  // keys held; more typed ahead on a console are dropped
constexpr DWORD READ_SIZE = 64;  // bytes a stream's reader takes at a time

struct Queue {
    int keys[QUEUE_SIZE]{};
    int head = 0;
    int count = 0;
    bool push(int key) {
        if (count == QUEUE_SIZE) return false;
        keys[(head + count) % QUEUE_SIZE] = key;
        ++count;
        return true;
    }
    int pop() {
        if (count == 0) return -1;
        const int key = keys[head];
        head = (head + 1) % QUEUE_SIZE;
        --count;
        return key;
    }
};

struct KeyboardState {
    Input kind = Input::Unchecked;
    HANDLE input = nullptr;    // standard input
    DWORD savedMode = 0;       // Console: the mode before ours
    bool modeChanged = false;  // Console: ours is in effect (under a DeviceChange)
    Queue held;                // keys taken from the console, or from the stream's queue
    // Stream: what the reader thread hands over, under the lock.
    SRWLOCK lock = SRWLOCK_INIT;
    Queue streamed;
    bool ended = false;         // the reader saw the end (or a failure)
    HANDLE ready = nullptr;     // set while streamed holds keys (manual reset)
    win32_detail::Quiet quiet;  // a wait just found no key
};

KeyboardState kbd;

// Handed to the guard: on the exit path or the control handler's thread,
// never in the middle of the change in set_up.
void restore_console() noexcept {
    if (!kbd.modeChanged) return;
    kbd.modeChanged = false;
    (void)SetConsoleMode(kbd.input, kbd.savedMode);
}

DWORD WINAPI read_stream(void*) {
    for (;;) {
        std::uint8_t bytes[READ_SIZE];
        DWORD n = 0;
        const bool ok = ReadFile(kbd.input, bytes, sizeof bytes, &n, nullptr) != 0;
        AcquireSRWLockExclusive(&kbd.lock);
        for (DWORD i = 0; i < n; ++i) (void)kbd.streamed.push(bytes[i]);
        if (!ok || n == 0) kbd.ended = true;  // end of the pipe or file (or it failed)
        // Set for the end too, so that a wait learns of it and stops watching.
        if (kbd.streamed.count > 0 || kbd.ended) SetEvent(kbd.ready);
        const bool ended = kbd.ended;
        ReleaseSRWLockExclusive(&kbd.lock);
        if (ended) return 0;
        // A full queue waits until keys are taken, rather than losing them.
        while (true) {
            AcquireSRWLockShared(&kbd.lock);
            const bool full = kbd.streamed.count > QUEUE_SIZE - static_cast<int>(READ_SIZE);
            ReleaseSRWLockShared(&kbd.lock);
            if (!full) break;
            Sleep(10);
        }
    }
}

void set_up() {
    if (kbd.kind != Input::Unchecked) return;
    kbd.kind = Input::None;
    kbd.input = GetStdHandle(STD_INPUT_HANDLE);
    if (kbd.input == nullptr || kbd.input == INVALID_HANDLE_VALUE) return;
    DWORD mode = 0;
    if (GetFileType(kbd.input) == FILE_TYPE_CHAR && GetConsoleMode(kbd.input, &mode)) {
        kbd.kind = Input::Console;
        kbd.savedMode = mode;
        guard_on_every_way_out(restore_console);
        DWORD ours = mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_MOUSE_INPUT |
                                                ENABLE_WINDOW_INPUT);
        ours |= ENABLE_PROCESSED_INPUT;
        const DeviceChange change;
        kbd.modeChanged = change.allowed() && SetConsoleMode(kbd.input, ours);
        return;
    }
    if (GetFileType(kbd.input) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return;  // not usable
    kbd.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (kbd.ready == nullptr) return;
    const HANDLE thread = CreateThread(nullptr, 64 * 1024, read_stream, nullptr, 0, nullptr);
    if (thread == nullptr) return;
    CloseHandle(thread);  // it ends with the input, or with the process
    kbd.kind = Input::Stream;
}

bool is_modifier(WORD vk) {
    switch (vk) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LSHIFT:
        case VK_RSHIFT:
        case VK_LCONTROL:
        case VK_RCONTROL:
        case VK_LMENU:
        case VK_RMENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL: return true;
        default: return false;
    }
}

// The key one console event stands for, or -1 for none.
int key_of(const INPUT_RECORD& record) {
    if (record.EventType != KEY_EVENT) return -1;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    if (!key.bKeyDown || is_modifier(key.wVirtualKeyCode)) return -1;
    if (key.wVirtualKeyCode == VK_ESCAPE) return KBD_ESC;
    const wchar_t c = key.uChar.UnicodeChar;
    if (c == 0) return 0;  // a cursor or function key
    // Ctrl+[ types ESC's character on another key: on a Linux terminal the
    // two cannot be told apart, here they can, and only the ESC key counts.
    if (c == KBD_ESC) return 0;
    return c < 0x100 ? static_cast<int>(c) : '?';
}

// Takes every console event that is there; keys into held.
void drain_console() {
    // Under Wine the console's events are only there once its handle has
    // been waited on.
    if (WaitForSingleObject(kbd.input, 0) != WAIT_OBJECT_0) return;
    for (;;) {
        DWORD available = 0;
        if (!GetNumberOfConsoleInputEvents(kbd.input, &available) || available == 0) return;
        INPUT_RECORD records[16];
        DWORD n = 0;
        if (!ReadConsoleInputW(kbd.input, records, available < 16 ? available : 16, &n) || n == 0) return;
        for (DWORD i = 0; i < n; ++i)
            if (const int key = key_of(records[i]); key >= 0) (void)kbd.held.push(key);
    }
}

void take_streamed() {
    AcquireSRWLockExclusive(&kbd.lock);
    while (kbd.streamed.count > 0 && kbd.held.push(kbd.streamed.pop())) {
    }
    if (kbd.streamed.count == 0) ResetEvent(kbd.ready);
    ReleaseSRWLockExclusive(&kbd.lock);
}

void collect() {
    set_up();
    if (kbd.kind == Input::Console) drain_console();
    else if (kbd.kind == Input::Stream) take_streamed();
}

}  // namespace

bool kbd_key_waiting() {
    if (kbd.held.count > 0) return true;
    if (kbd.quiet.trusted()) return false;
    collect();
    return kbd.held.count > 0;
}

int kbd_read_key() {
    if (kbd.held.count == 0) collect();
    return kbd.held.pop();
}

HANDLE win32_detail::kbd_wait_handle() {
    set_up();
    if (kbd.kind == Input::Console) return kbd.input;
    if (kbd.kind != Input::Stream) return nullptr;
    AcquireSRWLockShared(&kbd.lock);
    const bool nothingMore = kbd.ended && kbd.streamed.count == 0;
    ReleaseSRWLockShared(&kbd.lock);
    return nothingMore ? nullptr : kbd.ready;
}

bool win32_detail::kbd_collect() {
    collect();
    return kbd.held.count > 0;
}

bool win32_detail::kbd_key_held() { return kbd.held.count > 0; }

win32_detail::Quiet& win32_detail::kbd_quiet() { return kbd.quiet; }
