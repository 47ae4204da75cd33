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
#include "platform/win32_internal.h"

namespace {

void write_all(DWORD which, std::string_view text) {
    const HANDLE h = GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE || text.empty()) return;
    const std::string lines = win32_detail::crlf_lines(text);
    DWORD mode = 0;
    if (GetFileType(h) == FILE_TYPE_CHAR && GetConsoleMode(h, &mode)) {
        const std::wstring wide = win32_detail::widen(lines);
        const wchar_t* at = wide.data();
        DWORD left = static_cast<DWORD>(wide.size());
        while (left > 0) {
            DWORD n = 0;
            if (!WriteConsoleW(h, at, left, &n, nullptr) || n == 0) return;
            at += n;
            left -= n;
        }
        return;
    }
    const char* at = lines.data();
    DWORD left = static_cast<DWORD>(lines.size());
    while (left > 0) {
        DWORD n = 0;
        // A reader that went away (a closed pipe) fails the write: dropped,
        // the run goes on.
        if (!WriteFile(h, at, left, &n, nullptr) || n == 0) return;
        at += n;
        left -= n;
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
