// The stage for end-to-end tests: a fresh directory per test in which the
// program under test finds its first port (ports/com1, the test device every
// child process is given, see process.h) as a symlink to a pseudo-terminal
// that the test or the simulated QRD500 holds, and a second pseudo-terminal
// to stand in for the operator's keyboard. Tests run in parallel, each in
// its own directory. The devices the program was built with play no part.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/console_texts.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace support {

// Built programs, and the devices of their ports in every test.
inline constexpr const char* PROGRAM = PUXADOR_BINARY;
inline constexpr const char* SIMULATOR = PUXADOR_SIMULATOR;
inline constexpr const char* COM1_DEVICE = TEST_COM1;
inline constexpr const char* COM2_DEVICE = TEST_COM2;

// Long enough for a sanitizer build on a loaded machine; a run that takes
// this long has hung.
inline constexpr int RUN_TIMEOUT_MS = 20000;

// Polls condition every few milliseconds until it holds (true) or
// timeoutMs passes (false).
bool wait_until(const std::function<bool()>& condition, int timeoutMs);

// Standard error without the lines that name other holders of the port
// ("puxador: ports/com1 is also open by process ...", in English or in
// Portuguese): the test itself is
// one whenever it holds the port's pseudo-terminal.
std::string without_port_holders(const std::string& errors);

// Compares what a program may change in a terminal's settings.
bool same_termios(const termios& a, const termios& b);
// The port's settings as a run gives them back: its earlier ones, except
// those that would send bytes back to the machine after the run (echo,
// input flow control).
termios left_silent(termios t);
// "iflag=... oflag=... cflag=... lflag=... (icanon echo ...)" for messages.
std::string describe_termios(const termios& t);

// The program under test and how it is started: directly, or under a
// launcher command (see ProcessOptions::launcher) such as a Wine wrapper
// for the Windows build, setpriv for another user, or a shell that sets a
// limit or closes a descriptor first.
struct ProgramStart {
    std::string program = PROGRAM;
    std::vector<std::string> launcher = {};
    // "NAME=value" entries the launcher needs (a Wine prefix, say); see
    // ProcessOptions::environment.
    std::vector<std::string> environment = {};
    // A Windows program, run under Wine with Windows ports (see
    // ProcessOptions::underWine).
    bool underWine = false;
};

// One run's directory, ports and keyboard.
class Session {
public:
    // start: how start_program() starts the program under test.
    explicit Session(ProgramStart start = {}) : start_(std::move(start)) {}

    const std::string& dir() const { return dir_.path(); }
    std::string file(std::string_view name) const { return dir_.file(name); }

    // A pseudo-terminal that the test holds, linked as COM1_DEVICE (made on
    // first use).
    Pty& port();
    // The pseudo-terminal used as the program's standard input (made on
    // first use).
    Pty& keyboard();

    // Runs the program under test in the directory (or in cwd, a directory
    // inside it) with these arguments, started as the session's
    // ProgramStart says or as start says; with Input::Terminal its standard
    // input is keyboard().
    std::unique_ptr<Process> start_program(const std::vector<std::string>& args,
                                           Input input = Input::Terminal);
    std::unique_ptr<Process> start_program(const std::vector<std::string>& args, Input input,
                                           const ProgramStart& start, const std::string& cwd = {});

    // Runs the simulated QRD500 in the directory on a pseudo-terminal of its
    // own, linked as link (relative to the directory: COM1_DEVICE, or the
    // port of a run in a directory inside it), with these extra arguments (a
    // source, pacing and faults; "--wait RUN_TIMEOUT_MS" unless they give
    // one); returns once the link exists. Throws with the simulator's error
    // text when it does not start.
    std::unique_ptr<Process> start_simulator(const std::vector<std::string>& args,
                                             const std::string& link = COM1_DEVICE);

    // The simulator for a Windows program under Wine (inside
    // scripts/wine-session): linked as com1 in the Wine session's ports
    // directory, which is what Wine's COM1 is.
    std::unique_ptr<Process> start_simulator_on_wine_com1(const std::vector<std::string>& args);
    // The same on another port the session maps ("com4").
    std::unique_ptr<Process> start_simulator_on_wine_port(const std::string& port,
                                                          const std::vector<std::string>& args);

    // Writes text into a file of the directory and returns its path.
    std::string write_file(std::string_view name, std::string_view text) const;

private:
    std::unique_ptr<Process> start_simulator_in(const std::string& dir, const std::string& link,
                                                const std::vector<std::string>& args);

    ProgramStart start_;
    TempDir dir_{"puxador-e2e"};
    std::unique_ptr<Pty> port_;
    std::unique_ptr<Pty> keyboard_;
};

// Base fixture: a fresh Session per test.
class EndToEndTest : public ::testing::Test {
protected:
    Session session;
};

}  // namespace support
