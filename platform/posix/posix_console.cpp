// Standard output and standard error on POSIX: whole writes, no buffer, so
// that what is printed before a signal or an exit is out, in order.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>

#include "platform/platform.h"

namespace {

void write_all(int fd, std::string_view text) {
    // A reader that goes away (puxador ... | head -1) must not end the run,
    // with the console and the port in our settings and the report not yet
    // in the table: its writes fail instead, and are dropped.
    static const bool pipeIgnored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeIgnored;
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, at, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // An inherited non-blocking descriptor: wait until it takes more.
                pollfd p{fd, POLLOUT, 0};
                (void)poll(&p, 1, -1);
                continue;
            }
            return;  // nowhere left to tell anyone
        }
        at += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void console_write(std::string_view text) { write_all(STDOUT_FILENO, text); }

void console_error(std::string_view text) { write_all(STDERR_FILENO, text); }

void console_hold_at_end(std::string_view) {}
