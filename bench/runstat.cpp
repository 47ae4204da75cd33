// runstat: runs a command and prints what it cost, for the bench runner.
//
//   runstat FILE COMMAND [ARG...]
//
// Writes "wall_ns user_ns system_ns maxrss_kib" to FILE once the command
// ended; the command keeps this program's standard streams. Exit status:
// the command's, or 127 when it could not be run or was killed.
//
// A child keeps the peak resident size of whatever it was before exec, so
// the runner does not start the measured command itself: its interpreter
// is far larger than most commands measured. This program is linked
// statically and stays small.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

std::int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

std::int64_t ns(const timeval& t) {
    return std::int64_t{t.tv_sec} * 1'000'000'000 + std::int64_t{t.tv_usec} * 1000;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: runstat FILE COMMAND [ARG...]\n", stderr);
        return 127;
    }
    const std::int64_t start = now_ns();
    const pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return 127;
    const std::int64_t wall = now_ns() - start;
    if (!WIFEXITED(status)) return 127;
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) return 127;
    std::fprintf(out, "%lld %lld %lld %ld\n", static_cast<long long>(wall),
                 static_cast<long long>(ns(usage.ru_utime)), static_cast<long long>(ns(usage.ru_stime)),
                 usage.ru_maxrss);
    if (std::fclose(out) != 0) return 127;
    return WEXITSTATUS(status);
}
