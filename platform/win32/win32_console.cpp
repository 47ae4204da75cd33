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
