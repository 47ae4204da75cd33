// Helpers of the POSIX platform tests. The platform keeps its port and
// console state for the whole life of a process, as the program does, so a
// test that opens a port or touches the keyboard does it in a forked child
// and gets its findings back as text.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/platform.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace posix_test {

// A fresh directory, current for the object's life, then removed.
class TempCwd {
public:
    TempCwd() : previous_(std::filesystem::current_path()), path_(dir_.path()) {
        std::filesystem::current_path(path_);
    }
    ~TempCwd() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    TempCwd(const TempCwd&) = delete;
    TempCwd& operator=(const TempCwd&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    support::TempDir dir_{"puxador-posix"};  // removed after the way back
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

// Why the port is not to be had, as the transfer names it: the device and
// the platform's last error.
inline std::string port_failure(std::uint8_t port) {
    return serial_device(port) + ": " + platform_last_error().message;
}

inline double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// How a wait of timeoutMs went: "waited" when it took the whole time without
// spinning (a busy loop would burn its whole length in CPU time), "woke"
// when it ended early, "spun" when it burned the CPU.
template <class Wait>
std::string how_it_waited(int timeoutMs, Wait wait) {
    timespec cpu0{};
    timespec cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    const auto start = std::chrono::steady_clock::now();
    wait();
    const double wall = ms_since(start);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const double cpu = (cpu1.tv_sec - cpu0.tv_sec) * 1e3 + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e6;
    if (wall < timeoutMs) return "woke";
    return cpu < wall / 2 ? "waited" : "spun";
}

// Standard input as an open pipe that never delivers: a wait that watches
// it blocks, and no terminal of the person running the tests is touched.
// Empty where a terminal can be told for the session's own by the
// system's answers; otherwise why not. qemu-user (a cross build's tests)
// answers ioctl(TIOCGDEV) with ENOSYS and tcgetsid with a wrong session
// (7.2: never the caller's), so nothing shows there that ports/com1 leads
// to the controlling terminal.
inline std::string session_terminal_untold() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
    unsigned int number = 0;
    const bool noDevice = ioctl(master, TIOCGDEV, &number) != 0 && errno == ENOSYS;
    const std::string slave = ptsname(master) ? ptsname(master) : "";
    bool sessionTold = true;
    if (noDevice && !slave.empty()) {
        const pid_t child = fork();
        if (child == 0) {
            const int fd = setsid() < 0 ? -1 : open(slave.c_str(), O_RDWR);
            _exit(fd >= 0 && ioctl(fd, TIOCSCTTY, 0) == 0 && tcgetsid(fd) == getsid(0) ? 0 : 1);
        }
        int status = 0;
        sessionTold = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                      WEXITSTATUS(status) == 0;
    }
    close(master);
    if (!noDevice || sessionTold) return "";
    return "ioctl(TIOCGDEV) answers ENOSYS and tcgetsid a wrong session here (qemu-user)";
}

inline void use_silent_stdin() {
    int p[2];
    if (pipe(p) != 0) throw std::runtime_error("pipe");
    dup2(p[0], STDIN_FILENO);
    close(p[0]);  // p[1] stays open (leaked on purpose) so the pipe never ends
}

// In a child: a new session whose controlling terminal, and standard
// input, is the pty slave; the child's group is then the foreground job.
inline void take_as_terminal(const std::string& slave) {
    if (setsid() < 0) throw std::runtime_error("setsid");
    const int fd = open(slave.c_str(), O_RDWR);
    if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) throw std::runtime_error("controlling terminal");
    dup2(fd, STDIN_FILENO);
    if (fd != STDIN_FILENO) close(fd);
}

// A forked child running body (a support::Process), talking to the test
// over two pipes. The child's messages are NUL-terminated texts; whatever
// body returns is its last message, then it ends with exit(0), so exit
// hooks run as in the program. An exception in the child comes back as
// "exception: ...".
class Child {
public:
    class Side {
    public:
        void say(const std::string& text) const {
            std::string m = text + '\0';
            for (std::size_t done = 0; done < m.size();) {
                ssize_t n = ::write(out_, m.data() + done, m.size() - done);
                if (n <= 0) _exit(4);
                done += static_cast<std::size_t>(n);
            }
        }
        // Blocks until the test calls go() (or goes away).
        void wait_go() const {
            char c;
            while (::read(in_, &c, 1) < 0 && errno == EINTR) {
            }
        }

    private:
        friend class Child;
        int in_ = -1;
        int out_ = -1;
    };

    explicit Child(const std::function<std::string(const Side&)>& body) {
        int up[2];
        int down[2];
        if (pipe(up) != 0 || pipe(down) != 0) throw std::runtime_error("pipe");
        process_ = std::make_unique<support::Process>([&] {
            close(up[0]);
            close(down[1]);
            Side side;
            side.in_ = down[0];
            side.out_ = up[1];
            try {
                side.say(body(side));
            } catch (const std::exception& e) {
                side.say(std::string("exception: ") + e.what());
                _exit(3);
            }
            return 0;
        });
        close(up[1]);
        close(down[0]);
        from_ = up[0];
        to_ = down[1];
    }
    ~Child() {
        process_.reset();  // killed and reaped before its pipes close
        close(from_);
        close(to_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return process_->pid(); }

    // The child's next message; "<no message>" after timeoutMs or its end.
    std::string next(int timeoutMs = 10000) {
        std::string m;
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            int left = timeoutMs - static_cast<int>(ms_since(start));
            if (left <= 0) return "<no message>";
            pollfd p{from_, POLLIN, 0};
            int r = poll(&p, 1, left);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return "<no message>";
            char c;
            ssize_t n = ::read(from_, &c, 1);
            if (n <= 0) return "<no message>";
            if (c == '\0') return m;
            m += c;
        }
    }

    void go() const {
        char c = 'g';
        (void)!::write(to_, &c, 1);
    }

    void signal(int sig) const { process_->send_signal(sig); }

    // The wait status once the child has ended; it is killed after timeoutMs.
    int wait(int timeoutMs = 10000) { return process_->wait(timeoutMs).raw; }

private:
    std::unique_ptr<support::Process> process_;
    int from_ = -1;  // the child's messages
    int to_ = -1;    // go() signals
};

// The whole conversation with a child that needs no go(): its messages,
// joined by '|', once it has ended.
inline std::string run_child(const std::function<std::string(const Child::Side&)>& body,
                             int* status = nullptr) {
    Child child(body);
    std::string all;
    for (std::string m = child.next(); m != "<no message>"; m = child.next()) {
        if (!all.empty()) all += '|';
        all += m;
    }
    int s = child.wait();
    if (status != nullptr) *status = s;
    return all;
}

}  // namespace posix_test
