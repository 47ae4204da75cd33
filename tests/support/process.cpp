#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace support {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks whether the child has ended.
constexpr int REAP_INTERVAL_MS = 10;
// After the child ended, how long its output may take to close (a
// grandchild that kept it open must not hang the test).
constexpr int DRAIN_AFTER_EXIT_MS = 1000;

int ms_left(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + strerror(errno));
}

// In the child between fork and exec: only async-signal-safe calls. Reports
// the failing step's errno on the status pipe and ends.
[[noreturn]] void child_fail(int statusFd, int step) {
    const int report[2] = {step, errno};
    (void)!::write(statusFd, report, sizeof report);
    _exit(127);
}

constexpr const char* STEP_NAMES[] = {"setsid", "open terminal", "make it the controlling terminal",
                                      "open stdin", "redirect", "chdir", "exec"};

}  // namespace

std::string ExitStatus::describe() const {
    if (timedOut) return "timed out, killed";
    if (exited) return "exit " + std::to_string(code);
    return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

Process::Process(const ProcessOptions& options) {
    if (options.argv.empty()) throw std::runtime_error("Process: no program given");
    if (options.input == Input::Terminal && options.terminal == nullptr)
        throw std::runtime_error("Process: Input::Terminal needs a terminal");

    // Everything the child needs is prepared here: after fork it may not
    // allocate.
    std::vector<char*> argv;
    for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    const char* terminalPath = options.terminal ? options.terminal->slave_path().c_str() : nullptr;

    int outPipe[2], errPipe[2], statusPipe[2], inPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0) fail("pipe");
    if (pipe2(errPipe, O_CLOEXEC) != 0) fail("pipe");
    if (pipe2(statusPipe, O_CLOEXEC) != 0) fail("pipe");
    if (options.input == Input::Pipe && pipe2(inPipe, O_CLOEXEC) != 0) fail("pipe");
    const int devNull = options.input == Input::DevNull ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    if (options.input == Input::DevNull && devNull < 0) fail("open /dev/null");

    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        const int st = statusPipe[1];
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD})
            signal(s, SIG_DFL);
        if (setsid() < 0) child_fail(st, 0);
        int in = -1;
        if (options.input == Input::Terminal) {
            // A session leader without a terminal acquires the first one it
            // opens; TIOCSCTTY makes sure, and makes its group the foreground.
            in = ::open(terminalPath, O_RDWR);
            if (in < 0) child_fail(st, 1);
            if (ioctl(in, TIOCSCTTY, 0) != 0) child_fail(st, 2);
            (void)tcsetpgrp(in, getpid());
        } else if (options.input == Input::Pipe) {
            in = inPipe[0];
        } else {
            in = devNull;
        }
        if (in < 0) child_fail(st, 3);
        if (dup2(in, STDIN_FILENO) < 0 || dup2(outPipe[1], STDOUT_FILENO) < 0 ||
            dup2(errPipe[1], STDERR_FILENO) < 0)
            child_fail(st, 4);
        if (options.input == Input::Terminal && in > STDERR_FILENO) ::close(in);
        if (cwd != nullptr && chdir(cwd) != 0) child_fail(st, 5);
        execv(argv[0], argv.data());
        child_fail(st, 6);
    }

    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(statusPipe[1]);
    if (inPipe[0] >= 0) ::close(inPipe[0]);
    if (devNull >= 0) ::close(devNull);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    inFd_ = inPipe[1];

    // End-of-file on the status pipe means exec succeeded (close-on-exec).
    int report[2] = {0, 0};
    ssize_t n;
    do n = ::read(statusPipe[0], report, sizeof report);
    while (n < 0 && errno == EINTR);
    ::close(statusPipe[0]);
    if (n > 0) {
        (void)reap(true);
        close_fd(outFd_);
        close_fd(errFd_);
        close_fd(inFd_);
        const int step = report[0] >= 0 && report[0] < 7 ? report[0] : 6;
        throw std::runtime_error("starting " + options.argv[0] + ": " + STEP_NAMES[step] + ": " +
                                 strerror(report[1]));
    }
}

Process::~Process() {
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        (void)reap(true);
    }
    close_fd(outFd_);
    close_fd(errFd_);
    close_fd(inFd_);
}

bool Process::pump(int timeoutMs) {
    pollfd fds[2];
    int count = 0;
    if (outFd_ >= 0) fds[count++] = {outFd_, POLLIN, 0};
    if (errFd_ >= 0) fds[count++] = {errFd_, POLLIN, 0};
    if (count == 0) return false;
    int r;
    do r = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
    while (r < 0 && errno == EINTR);
    for (int i = 0; i < count && r > 0; ++i) {
        if (fds[i].revents == 0) continue;
        int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
        std::string& into = fds[i].fd == outFd_ ? out_ : err_;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR) close_fd(fd);
    }
    return outFd_ >= 0 || errFd_ >= 0;
}

bool Process::reap(bool block) {
    if (reaped_) return true;
    int raw = 0;
    pid_t r;
    do r = ::waitpid(pid_, &raw, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    reaped_ = true;
    if (r < 0) return true;  // not ours any more; status stays unknown
    if (WIFEXITED(raw)) {
        status_.exited = true;
        status_.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        status_.signal = WTERMSIG(raw);
    }
    return true;
}

bool Process::wait_for_output(std::string_view needle, int timeoutMs) {
    return wait_for(out_, needle, timeoutMs);
}

bool Process::wait_for_errors(std::string_view needle, int timeoutMs) {
    return wait_for(err_, needle, timeoutMs);
}

bool Process::wait_for(const std::string& collected, std::string_view needle, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (collected.find(needle) == std::string::npos) {
        const int left = ms_left(deadline);
        if (left == 0) return false;
        if (!pump(std::min(left, REAP_INTERVAL_MS)) && collected.find(needle) == std::string::npos) return false;
    }
    return true;
}

void Process::write_input(std::string_view bytes) {
    if (inFd_ < 0) throw std::runtime_error("Process: standard input is not an open pipe");
    while (!bytes.empty()) {
        const ssize_t n = ::write(inFd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("write to the child's stdin");
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Process::close_input() { close_fd(inFd_); }

void Process::send_signal(int signal) const {
    if (!reaped_ && pid_ > 0) ::kill(pid_, signal);
}

bool Process::running() {
    pump(0);
    return !reap(false);
}

ExitStatus Process::wait(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!reap(false)) {
        if (ms_left(deadline) == 0) {
            ::kill(pid_, SIGKILL);
            (void)reap(true);
            status_ = ExitStatus{};
            status_.timedOut = true;
            break;
        }
        if (!pump(REAP_INTERVAL_MS)) std::this_thread::sleep_for(std::chrono::milliseconds(REAP_INTERVAL_MS));
    }
    const auto drainDeadline = Clock::now() + std::chrono::milliseconds(DRAIN_AFTER_EXIT_MS);
    while (ms_left(drainDeadline) > 0 && pump(ms_left(drainDeadline))) {
    }
    close_fd(inFd_);
    return status_;
}

}  // namespace support
