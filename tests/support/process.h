// The one way tests run another process. Either a program, started in a
// given directory, directly or under a launcher command (a Wine wrapper, a
// change of user, a shell that sets a limit first), its standard input a
// terminal, a pipe or /dev/null, its standard output and error captured
// exactly; or a function run in a forked copy of the test. Every wait has a
// time-out, after which the child is killed, so a test never hangs; the
// destructor kills and reaps a child that is still running.
//
// Its serial ports are always test devices (see ProcessOptions).
//
// With a terminal on standard input the child is a session leader whose
// controlling terminal is that pty and whose process group is the
// terminal's foreground job, as under a shell: programs that only touch the
// keyboard when they are in the foreground then do so.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/pty.h"

namespace support {

enum class Input {
    DevNull,   // reads give end-of-file at once
    Pipe,      // write_input() and close_input() feed it
    Terminal,  // the slave of ProcessOptions::terminal
};

struct ProcessOptions {
    std::vector<std::string> argv = {};  // argv[0] is the program
    std::string cwd = {};                // empty: the test's own
    Input input = Input::DevNull;
    const Pty* terminal = nullptr;  // required for Input::Terminal; must outlive the child
    // "NAME=value" entries put into the child's environment over the
    // inherited one and over the test devices below.
    std::vector<std::string> environment = {};
    // When set, standard output or error is the slave of this pty instead
    // of a captured pipe (output() or errors() then stays empty); either or
    // both may be the keyboard's terminal. Must outlive the child.
    const Pty* outputTerminal = nullptr;
    const Pty* errorTerminal = nullptr;
    // How the program is started: empty, argv[0] is executed; otherwise
    // launcher[0] is, with the rest of launcher and then argv as its
    // arguments, e.g. {"/bin/bash", "-c", "ulimit -f 20 && exec \"$0\" \"$@\""}.
    // The devices the program is given are checked in argv alone.
    std::vector<std::string> launcher = {};
    // argv[0] is a Windows program, run in the Wine session of the test run
    // (scripts/wine-session), through scripts/wine-run unless a launcher is
    // given. Its test devices are then WINE_COM1 and WINE_COM2 (see below).
    bool underWine = false;
};

// Every child runs with its serial ports on test devices: PUXADOR_COM1 and
// PUXADOR_COM2 are ports/com1 and ports/com2, relative to its directory,
// whatever devices the program was built with, and its system log goes to
// ports/log there (PUXADOR_LOG_SOCKET), which nothing reads unless a test
// binds it. A child whose port device (from its environment, or a
// simulator's --device or --link argument) would resolve to a real device
// or outside its directory is never started: Process throws instead.
inline constexpr const char* TEST_COM1 = "ports/com1";
inline constexpr const char* TEST_COM2 = "ports/com2";
inline constexpr const char* TEST_LOG = "ports/log";

// Under Wine the test devices are the ports that the session maps to the
// links com1 and com2 of its ports directory (PUXADOR_WINE_PORTS), which
// only a test makes. A child whose port Wine would map to anything else, or
// that is not run in a session, is never started.
inline constexpr const char* WINE_COM1 = "COM1";
inline constexpr const char* WINE_COM2 = "COM2";

// How another program (a tracer, say) starts program: program itself, or,
// in a cross build's tests, the runner (qemu-user, or a loader) that
// Process puts before the program when it is argv[0].
std::vector<std::string> target_command(const std::string& program);

// Empty when Wine, in the session's prefix, maps the port name ("COM1",
// "\\.\COM1") to nothing or to a name inside the session's ports
// directory that is no real device; otherwise why a test must not hand it
// to a Windows program.
std::string unsafe_wine_port(const std::string& name);

// Empty when device, taken in directory cwd (empty: the current one), is a
// pseudo-terminal's slave, or a name inside cwd that is not a real device;
// otherwise why a test must not hand it to a program.
std::string unsafe_device(const std::string& device, const std::string& cwd);

struct ExitStatus {
    bool timedOut = false;  // wait() gave up and killed the child
    bool exited = false;    // ended by exit(); code is valid
    int code = -1;
    int signal = 0;  // the signal that ended it, when !exited
    int raw = 0;     // the status as waitpid(2) gave it

    bool exited_with(int expected) const { return !timedOut && exited && code == expected; }
    bool killed_by(int expected) const { return !timedOut && !exited && signal == expected; }
    // "exit 0", "signal 15 (Terminated)", "timed out, killed".
    std::string describe() const;
};

class Process {
public:
    // Starts the child. Throws std::runtime_error when it cannot be started
    // (exec failed, no such directory, ...).
    explicit Process(const ProcessOptions& options);
    // Forks a copy of the test that runs body and ends with exit(body()), so
    // that exit hooks run as in a program. The copy stays in the test's
    // process group and terminal session and keeps its directory and
    // standard streams; output() and errors() stay empty. Throws
    // std::runtime_error when it cannot fork.
    explicit Process(const std::function<int()>& body);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }

    // Standard output and error collected so far.
    const std::string& output() const { return out_; }
    const std::string& errors() const { return err_; }

    // Collects output until standard output contains needle (true) or
    // timeoutMs passes or the child's output ends (false).
    bool wait_for_output(std::string_view needle, int timeoutMs);
    // The same for standard error.
    bool wait_for_errors(std::string_view needle, int timeoutMs);

    // Input::Pipe only. Throws on error.
    void write_input(std::string_view bytes);
    void close_input();

    // Sends a signal to the child (not its whole group).
    void send_signal(int signal) const;

    // True while the child has not ended (reaps it when it has).
    bool running();

    // Collects output until the child ends and its output is closed; after
    // timeoutMs kills it with SIGKILL and reports timedOut. Repeated calls
    // return the same status.
    ExitStatus wait(int timeoutMs);

private:
    // Reads whatever output comes within timeoutMs. False when both
    // streams have ended.
    bool pump(int timeoutMs);
    // Pumps until collected (out_ or err_) contains needle.
    bool wait_for(const std::string& collected, std::string_view needle, int timeoutMs);
    bool reap(bool block);

    pid_t pid_ = -1;
    int outFd_ = -1;  // read end of the child's stdout; -1 at end-of-file
    int errFd_ = -1;  // read end of the child's stderr; -1 at end-of-file
    int inFd_ = -1;   // write end of the child's stdin pipe (Input::Pipe)
    bool reaped_ = false;
    ExitStatus status_;
    std::string out_;
    std::string err_;
};

}  // namespace support
