// The status line on a terminal's standard error.
//
// The line is drawn with a carriage return and erased to the end of the
// line (ECMA-48 EL), so that the cursor stays on it: the next console text,
// wherever it goes, starts at column 0 once the line is erased. A line wider
// than the terminal would wrap and no longer go back in place, so it is cut.
#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix_internal.h"

namespace {

constexpr char ERASE[] = "\r\x1b[K";

enum class Terminal { Unchecked, Yes, No };

Terminal stderrKind = Terminal::Unchecked;
// A line is on the screen; the signal path reads it.
volatile sig_atomic_t shown = 0;

void write_whole(const char* text, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t n = write(STDERR_FILENO, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a terminal that is gone shows nothing anyway
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::size_t columns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1u;
    return 79;
}

}  // namespace

bool status_line_available() {
    if (stderrKind == Terminal::Unchecked) stderrKind = isatty(STDERR_FILENO) ? Terminal::Yes : Terminal::No;
    return stderrKind == Terminal::Yes;
}

void status_line_show(std::string_view text) {
    if (!status_line_available()) return;
    std::string line = "\r";
    line += text.substr(0, columns());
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
