// The status line on a console's standard error.
//
// The line is drawn from column 0 after a carriage return and padded with
// spaces over what the line before it left, so that no escape sequence is
// needed (a console without virtual-terminal processing shows them as
// text). It is cut to one column less than the console's width: a line that
// reached the last column would wrap and no longer go back in place; the
// width is asked at each drawing, so a resize counts from the next one. A
// console of one or two columns shows none. Standard error that is no
// console (a file, a pipe) gets nothing.
#include <algorithm>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

enum class Console { Unchecked, Yes, No };

Console stderrKind = Console::Unchecked;
// Columns the shown line covers; 0 when none is shown. The control
// handler's thread reads it.
volatile LONG shownWidth = 0;

// The console is written in UTF-16, as every console text is, so that an
// accented letter of a translated line shows whatever the code page.
void write_whole(const std::wstring& text) noexcept {
    const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    const wchar_t* at = text.data();
    DWORD left = static_cast<DWORD>(text.size());
    while (left > 0) {
        DWORD n = 0;
        if (!WriteConsoleW(h, at, left, &n, nullptr) || n == 0)
            return;  // a console that is gone shows nothing anyway
        at += n;
        left -= n;
    }
}

std::size_t columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) || info.dwSize.X <= 0) return 79;
    const auto width = static_cast<std::size_t>(info.dwSize.X);
    return width <= 2 ? 0 : width - 1;
}

}  // namespace

bool status_line_available() {
    if (stderrKind == Console::Unchecked) {
        const HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
        DWORD mode = 0;
        const bool console = h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) == FILE_TYPE_CHAR &&
                             GetConsoleMode(h, &mode);
        stderrKind = console ? Console::Yes : Console::No;
    }
    return stderrKind == Console::Yes;
}

void status_line_show(std::string_view text) {
    if (!status_line_available()) return;
    win32_detail::guard_hold_if_ending();
    const std::size_t width = columns();
    if (width == 0) {
        // The line shown before, drawn for a wider console, goes too.
        win32_detail::status_line_erase_now();
        return;
    }
    // A column for each UTF-16 unit but the second of a pair (outside the
    // basic plane), which is never cut from its first; controls show as '?'.
    const std::wstring wide = win32_detail::widen(text);
    std::wstring line = L"\r";
    std::size_t shown = 0;
    for (std::size_t i = 0; i < wide.size() && shown < width; ++i) {
        const wchar_t c = wide[i];
        const bool pairStart = c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size();
        line += c < 0x20 || (c >= 0x7F && c < 0xA0) ? L'?' : c;
        if (pairStart) line += wide[++i];
        ++shown;
    }
    // Spaces over what the line before left, as far as the console is wide now.
    const std::size_t before = std::min(static_cast<std::size_t>(shownWidth), width);
    if (before > shown) line.append(before - shown, L' ');
    if (shown == 0 && before == 0) return;
    InterlockedExchange(&shownWidth, static_cast<LONG>(shown));
    if (shown == 0) line += L'\r';
    write_whole(line);
}

void status_line_erase() {
    win32_detail::guard_hold_if_ending();  // the handler erases it itself
    win32_detail::status_line_erase_now();
}

void win32_detail::status_line_erase_now() noexcept {
    const LONG width = InterlockedExchange(&shownWidth, 0);
    if (width <= 0) return;
    try {
        // No more spaces than the console is wide now, less one: they must
        // not wrap.
        CONSOLE_SCREEN_BUFFER_INFO info{};
        std::size_t spaces = static_cast<std::size_t>(width);
        if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) && info.dwSize.X > 0)
            spaces = std::min(spaces, static_cast<std::size_t>(info.dwSize.X - 1));
        std::wstring line = L"\r";
        line.append(spaces, L' ');
        line += L'\r';
        write_whole(line);
    } catch (...) {
        // Out of memory on the way out: the line stays, nothing worse.
    }
}
