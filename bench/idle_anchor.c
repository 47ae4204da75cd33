/* The yardstick for an idle wait: one poll with a one-second time-out on
   standard input and, when it is open, descriptor 3 (the line), again and
   again; ends at the first thing either shows (a key, a hang-up). */
#include <fcntl.h>
#include <poll.h>

int main(void) {
    struct pollfd fds[2] = {{0, POLLIN, 0}, {3, POLLIN, 0}};
    const nfds_t count = fcntl(3, F_GETFD) == -1 ? 1 : 2;
    for (;;)
        if (poll(fds, count, 1000) > 0) return 0;
}
