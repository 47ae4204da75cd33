// The status line on a terminal's standard error.
//
// The line is drawn with a carriage return and erased to the end of the
// line (ECMA-48 EL), so that the cursor stays on it: the next console text,
// wherever it goes, starts at column 0 once the line is erased. A line wider
// than the terminal would wrap and no longer go back in place, so it is cut
// to the width, which is read again after each SIGWINCH: the first drawing
// after a resize fits the new width. The width counts characters, not
// bytes: a translated line carries accented letters, two bytes of UTF-8
// each, and is never cut inside one.
#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace {

constexpr char ERASE[] = "\r\x1b[K";

// Below this many columns the line is not drawn: such a terminal would
// show a character or two of it, and wrap.
constexpr unsigned MIN_COLUMNS = 3;
// For a terminal that reports no size.
constexpr unsigned DEFAULT_COLUMNS = 80;

enum class Terminal { Unchecked, Yes, No };

// The first characters of UTF-8 text, whole: each lead byte begins one.
std::string_view first_characters(std::string_view text, std::size_t characters) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) != 0x80 && seen++ == characters) return text.substr(0, i);
    }
    return text;
}

Terminal stderrKind = Terminal::Unchecked;
// A line is on the screen; the signal path reads it.
volatile sig_atomic_t shown = 0;
// The terminal may have changed its size since its width was read: set by
// SIGWINCH, cleared when the width is read.
volatile sig_atomic_t resized = 1;
// The terminal's columns as last read; valid while resized is clear.
unsigned terminalColumns = DEFAULT_COLUMNS;

void note_resize(int) { resized = 1; }

// Has SIGWINCH mark the width as stale, unless someone took the signal
// already. SA_RESTART: the transfer's reads and waits go on through it.
void watch_resizes() {
    struct sigaction old {};
    if (sigaction(SIGWINCH, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
    struct sigaction act {};
    act.sa_handler = note_resize;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &act, nullptr);
}

// The terminal's columns, read again only after it changed its size.
unsigned columns() {
    if (resized) {
        resized = 0;  // before the read: a change during it is seen next time
        winsize size{};
        const bool known = ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
        terminalColumns = known ? size.ws_col : DEFAULT_COLUMNS;
    }
    return terminalColumns;
}

void write_whole(const char* text, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = write(STDERR_FILENO, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a terminal that is gone shows nothing anyway
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

bool status_line_available() {
    if (stderrKind == Terminal::Unchecked) {
        stderrKind = isatty(STDERR_FILENO) ? Terminal::Yes : Terminal::No;
        if (stderrKind == Terminal::Yes) watch_resizes();
    }
    return stderrKind == Terminal::Yes;
}

void status_line_show(std::string_view text) {
    if (!status_line_available()) return;
    const unsigned width = columns();
    if (width < MIN_COLUMNS) {
        // The line shown before, drawn for a wider terminal, goes too.
        posix_detail::status_line_erase_now();
        return;
    }
    std::string line = "\r";
    // One column short of the width: the cursor never stands in the last
    // column, where a terminal may wrap.
    line += first_characters(text, width - 1);
    line += "\x1b[K";
    shown = 1;  // before the write: a signal in between erases a line that may not be there, harmlessly
    write_whole(line.data(), line.size());
}

void status_line_erase() { posix_detail::status_line_erase_now(); }

void posix_detail::status_line_erase_now() noexcept {
    if (!shown) return;
    write_whole(ERASE, sizeof ERASE - 1);
    shown = 0;
}
