// Standard output and standard error on Windows: whole writes, no buffer, so
// that what is printed before an exit or a control event is out, in order.
//
// Lines end in CRLF on Windows, the convention of its console and of the
// batch tools that read a program's output (findstr, for /f, type). The
// texts of the program end their lines in LF alone; the write turns each LF
// into CRLF and leaves a CRLF that is already there as it is, so a text is
// never doubled to CR CR LF. The handles are written directly (WriteFile,
// no C runtime text mode underneath). A console gets the text as UTF-16
// (WriteConsoleW), so that a reason or a path in another alphabet shows
// right whatever the console's code page; anything else gets the UTF-8
// bytes.
//
// Started from Explorer or a shortcut, the program owns its console window,
// which closes as it ends: its last step then waits for a key.
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

// Hands text to write in as many calls as it takes; a failure or a call
// that takes nothing drops the rest (a reader that went away, a closed
// pipe: the run goes on).
template <class Char, class Write>
void write_whole(const std::basic_string<Char>& text, Write write) {
    const Char* at = text.data();
    auto left = static_cast<DWORD>(text.size());
    while (left > 0) {
        DWORD n = 0;
        if (!write(at, left, &n) || n == 0) return;
        at += n;
        left -= n;
    }
}

void write_all(DWORD which, std::string_view text) {
    win32_detail::guard_hold_if_ending();
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
    const std::string lines = win32_detail::crlf_lines(text);
    DWORD mode = 0;
    if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
        write_whole(win32_detail::widen(lines), [h](const wchar_t* at, DWORD size, DWORD* n) {
            return WriteConsoleW(h, at, size, n, nullptr);
        });
    } else {
        write_whole(lines,
                    [h](const char* at, DWORD size, DWORD* n) { return WriteFile(h, at, size, n, nullptr); });
    }
}

}  // namespace

std::string win32_detail::crlf_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

void console_write(std::string_view text) { write_all(STD_OUTPUT_HANDLE, text); }

void console_error(std::string_view text) { write_all(STD_ERROR_HANDLE, text); }

namespace {

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
           GetConsoleMode(h, &mode);
}

// Keys that send nothing on their own.
bool is_modifier(WORD key) {
    switch (key) {
        case VK_SHIFT:
        case VK_CONTROL:
        case VK_MENU:
        case VK_LWIN:
        case VK_RWIN:
        case VK_CAPITAL:
        case VK_NUMLOCK:
        case VK_SCROLL: return true;
        default: return false;
    }
}

}  // namespace

// A console window of its own is the sign of a start from Explorer or a
// shortcut: cmd, a batch file or another console program would be in the
// list beside us (Windows' own conhost is not). Ctrl-C while it waits ends
// the process through the control handler, with the run's status.
void console_hold_at_end(std::string_view line) {
    DWORD processes[2] = {};
    if (GetConsoleProcessList(processes, 2) != 1) return;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    if (!is_console(in) || !is_console(GetStdHandle(STD_OUTPUT_HANDLE))) return;
    win32_detail::guard_hold_if_ending();
    // The console itself, not standard output, though both are the window.
    const HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                       nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    const std::wstring text = win32_detail::widen(win32_detail::crlf_lines(std::string(line) + "\n"));
    write_whole(text, [console](const wchar_t* at, DWORD size, DWORD* n) {
        return WriteConsoleW(console, at, size, n, nullptr);
    });
    CloseHandle(console);
    // Keys typed before the line was there do not close the window.
    (void)FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD record{};
        DWORD n = 0;
        if (WaitForSingleObject(in, INFINITE) != WAIT_OBJECT_0 || !ReadConsoleInputW(in, &record, 1, &n))
            return;
        if (n == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            !is_modifier(record.Event.KeyEvent.wVirtualKeyCode))
            return;
    }
}
