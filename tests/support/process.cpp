#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "support/target_runner.h"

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

// True when path is a program built for the machine the tests were built
// for, which a cross build's tests run through TARGET_RUNNER: its ELF
// header names the same machine as the program under test's.
bool built_for_target(const std::string& path) {
    if (TARGET_RUNNER[0] == nullptr) return false;
    auto machine = [](const char* file) {
        unsigned char header[20] = {};
        const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        const bool whole = ::read(fd, header, sizeof header) == static_cast<ssize_t>(sizeof header);
        ::close(fd);
        if (!whole || std::memcmp(header, "\177ELF", 4) != 0) return -1;
        return header[18] | header[19] << 8;  // e_machine, little-endian on every target here
    };
    static const int target = machine(PUXADOR_BINARY);
    return target >= 0 && machine(path.c_str()) == target;
}

}  // namespace

std::vector<std::string> target_command(const std::string& program) {
    std::vector<std::string> command;
    if (built_for_target(program))
        for (const char* const* r = TARGET_RUNNER; *r != nullptr; ++r) command.emplace_back(*r);
    command.push_back(program);
    return command;
}

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + strerror(errno)); }

// In the child between fork and exec: only async-signal-safe calls. Reports
// the failing step's errno on the status pipe and ends.
[[noreturn]] void child_fail(int statusFd, int step) {
    const int report[2] = {step, errno};
    (void)!::write(statusFd, report, sizeof report);
    _exit(127);
}

constexpr const char* STEP_NAMES[] = {
    "setsid", "open terminal",       "make it the controlling terminal", "open stdin", "redirect", "chdir",
    "exec",   "open output terminal"};
constexpr int STEP_COUNT = 8;

// Unix98 pseudo-terminal slaves (Documentation/admin-guide/devices.txt).
bool is_pty_slave(dev_t device) { return major(device) >= 136 && major(device) <= 143; }

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The variables that choose the language of the program's texts (Wine's
// too): a child inherits none of them, so that every test reads English
// unless it asks for another language.
constexpr const char* LANGUAGE_VARIABLES[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "LOCPATH"};

// The child's environment: the inherited one without the language, then
// the test devices, then what the test asked for, each name once.
std::vector<std::string> child_environment(const std::vector<std::string>& extra, bool underWine) {
    std::vector<std::string> wanted = {std::string("PUXADOR_COM1=") + (underWine ? WINE_COM1 : TEST_COM1),
                                       std::string("PUXADOR_COM2=") + (underWine ? WINE_COM2 : TEST_COM2),
                                       std::string("PUXADOR_LOG_SOCKET=") + TEST_LOG};
    // What a sanitizer build must not count as the program's leak.
    const char* lsan = getenv("LSAN_OPTIONS");
    wanted.push_back(std::string("LSAN_OPTIONS=") +
                     (lsan != nullptr && *lsan != '\0' ? std::string(lsan) + ":" : "") +
                     "print_suppressions=0:suppressions=" + PUXADOR_SOURCE_DIR + "/tests/lsan.supp");
    wanted.insert(wanted.end(), extra.begin(), extra.end());
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& w : wanted) replaced = replaced || name_of(w) == name_of(entry);
        for (const char* name : LANGUAGE_VARIABLES) replaced = replaced || name_of(entry) == name;
        if (!replaced) env.push_back(entry);
    }
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        bool later = false;  // a later entry of the same name wins
        for (std::size_t j = i + 1; j < wanted.size(); ++j)
            later = later || name_of(wanted[j]) == name_of(wanted[i]);
        if (!later) env.push_back(wanted[i]);
    }
    return env;
}

std::string value_in(const std::vector<std::string>& env, const std::string& name) {
    for (const std::string& entry : env)
        if (name_of(entry) == name) return entry.substr(name.size() + 1);
    return {};
}

// Throws when the child could reach a real serial device.
void refuse_real_devices(const ProcessOptions& options, const std::vector<std::string>& env) {
    std::vector<std::pair<std::string, std::string>> devices;  // what, device
    for (const char* name : {"PUXADOR_COM1", "PUXADOR_COM2"}) {
        devices.emplace_back(name, value_in(env, name));
    }
    for (std::size_t i = 1; i + 1 < options.argv.size(); ++i) {
        if (options.argv[i] == "--device" || options.argv[i] == "--link")
            devices.emplace_back(options.argv[i], options.argv[i + 1]);
    }
    for (const auto& [what, device] : devices) {
        // A Windows program's own --device is a Windows port too.
        const bool windowsPort = options.underWine && (what.starts_with("PUXADOR_") || what == "--device");
        if (const std::string why = windowsPort ? unsafe_wine_port(device)
                                                : unsafe_device(device, options.cwd);
            !why.empty())
            throw std::runtime_error("refusing to start " + options.argv[0] + ": " + what + " " + why);
    }
}

}  // namespace

std::string unsafe_device(const std::string& device, const std::string& cwd) {
    namespace fs = std::filesystem;
    // The program then opens its built-in device, which may well be real.
    if (device.empty()) return "is empty, which leaves the program's built-in device";
    std::error_code ec;
    const fs::path base = fs::absolute(cwd.empty() ? fs::current_path() : fs::path(cwd), ec)
                              .lexically_normal();
    const fs::path path = (fs::path(device).is_absolute() ? fs::path(device) : base / device)
                              .lexically_normal();
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISCHR(st.st_mode)) {
        if (is_pty_slave(st.st_rdev)) return {};
        return device + " is a real device (" + std::to_string(major(st.st_rdev)) + ":" +
               std::to_string(minor(st.st_rdev)) + ")";
    }
    const auto [stop, rest] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    (void)rest;
    if (stop != base.end()) return device + " lies outside " + base.string();
    return {};
}

std::string unsafe_wine_port(const std::string& name) {
    namespace fs = std::filesystem;
    const char* prefix = getenv("WINEPREFIX");
    const char* ports = getenv("PUXADOR_WINE_PORTS");
    if (getenv("PUXADOR_WINE_SESSION") == nullptr || prefix == nullptr || ports == nullptr)
        return "cannot be checked outside a Wine session (scripts/wine-session)";
    std::string port = name;
    if (port.starts_with("\\\\.\\")) port.erase(0, 4);
    else if (port.ends_with(':')) port.pop_back();  // "COM4:" is COM4 to the program
    std::transform(port.begin(), port.end(), port.begin(), [](unsigned char c) { return std::tolower(c); });
    if (port.size() < 4 || !port.starts_with("com") ||
        port.find_first_not_of("0123456789", 3) != std::string::npos)
        return name + " is not a COM port whose mapping a test can check";
    const fs::path link = fs::path(prefix) / "dosdevices" / port;
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(link, ec);
    if (!fs::exists(st)) return {};  // Wine has no such port: opening it fails
    if (!fs::is_symlink(st)) return name + " is " + link.string() + ", which is no link";
    const fs::path target = fs::read_symlink(link, ec);
    if (ec || !target.is_absolute()) return name + " maps to '" + target.string() + "', no absolute path";
    if (const std::string why = unsafe_device(target.string(), ports); !why.empty())
        return name + " maps to " + why;
    return {};
}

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
    static const std::string wineRun = PUXADOR_SOURCE_DIR "/scripts/wine-run";
    std::vector<char*> argv;
    if (options.underWine && options.launcher.empty()) argv.push_back(const_cast<char*>(wineRun.c_str()));
    for (const std::string& a : options.launcher) argv.push_back(const_cast<char*>(a.c_str()));
    if (!options.underWine && built_for_target(options.argv[0]))
        for (const char* const* r = TARGET_RUNNER; *r != nullptr; ++r) argv.push_back(const_cast<char*>(*r));
    for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    const char* terminalPath = options.terminal ? options.terminal->slave_path().c_str() : nullptr;
    const char* outputPath = options.outputTerminal ? options.outputTerminal->slave_path().c_str() : nullptr;
    const char* errorPath = options.errorTerminal ? options.errorTerminal->slave_path().c_str() : nullptr;
    const std::vector<std::string> env = child_environment(options.environment, options.underWine);
    refuse_real_devices(options, env);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int outPipe[2], errPipe[2], statusPipe[2], inPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0) fail("pipe");
    if (pipe2(errPipe, O_CLOEXEC) != 0) fail("pipe");
    if (pipe2(statusPipe, O_CLOEXEC) != 0) fail("pipe");
    if (options.input == Input::Pipe && pipe2(inPipe, O_CLOEXEC) != 0) fail("pipe");
    const int devNull = options.input == Input::DevNull ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    if (options.input == Input::DevNull && devNull < 0) fail("open /dev/null");

    std::fflush(nullptr);  // what the test buffered is written once, not once more by the child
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
        for (const auto& [path, target] :
             {std::pair{outputPath, STDOUT_FILENO}, std::pair{errorPath, STDERR_FILENO}}) {
            if (path == nullptr) continue;
            const int fd = ::open(path, O_RDWR | O_NOCTTY);
            if (fd < 0 || dup2(fd, target) < 0) child_fail(st, 7);
            if (fd > STDERR_FILENO) ::close(fd);
        }
        if (cwd != nullptr && chdir(cwd) != 0) child_fail(st, 5);
        execve(argv[0], argv.data(), envp.data());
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
        const int step = report[0] >= 0 && report[0] < STEP_COUNT ? report[0] : 6;
        throw std::runtime_error("starting " + std::string(argv[0]) + ": " + STEP_NAMES[step] + ": " +
                                 strerror(report[1]));
    }
}

Process::Process(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) exit(body());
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
    status_.raw = raw;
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
        if (!pump(std::min(left, REAP_INTERVAL_MS)) && collected.find(needle) == std::string::npos)
            return false;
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
            const int raw = status_.raw;
            status_ = ExitStatus{};
            status_.timedOut = true;
            status_.raw = raw;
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
