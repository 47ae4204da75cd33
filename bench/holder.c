/* A process that holds many descriptors, as the machines the start must not
   slow down on have them: "holder N" opens /dev/null N times, says "ready"
   on standard output and sleeps until it is killed. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const long count = argc > 1 ? strtol(argv[1], NULL, 10) : 0;
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < (rlim_t)count + 16) {
        /* Past the hard limit where we may (root), else up to it. */
        struct rlimit wanted = {(rlim_t)count + 16, (rlim_t)count + 16};
        if (wanted.rlim_max < limit.rlim_max) wanted.rlim_max = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    for (long i = 0; i < count; ++i)
        if (open("/dev/null", O_RDONLY) < 0) {
            perror("holder: /dev/null");
            return 1;
        }
    puts("ready");
    fflush(stdout);
    for (;;) pause();
}
