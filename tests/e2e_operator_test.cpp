// What the operator and the office see beyond the console texts, with the
// real program: ports named in the environment, the harness that keeps
// every test off real devices, the progress line on a terminal's standard
// error, the other holders of the port, and the run's line in the system
// log, received on a socket the test binds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_texts.h"
#include "support/dbfread.h"
#include "support/session.h"

namespace {

namespace fs = std::filesystem;

using support::BANNER;
using support::ExitStatus;
using support::GENERATING;
using support::Input;
using support::Process;
using support::ProcessOptions;
using support::PROMPT;
using support::RUN_TIMEOUT_MS;

const std::vector<std::string> LINE_9600_8N1 = {"1", "9600", "n", "8", "1"};

// A report of count cheques that the program writes whole.
std::string cheque_file(const support::Session& session, int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += std::to_string(i % 28 + 1) + " 12 0 4660 1 123456 0\n";
    return session.write_file("cheques.txt", lines);
}

std::string own_command_name() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// A syslog socket of the test's own: what the program sends to the system
// log arrives here when PUXADOR_LOG_SOCKET names it.
class LogSocket {
public:
    explicit LogSocket(std::string path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = to_address(path_);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("bind " + path_ + ": " + std::strerror(errno));
    }
    ~LogSocket() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }

    std::string environment() const { return "PUXADOR_LOG_SOCKET=" + path_; }

    // Every datagram that comes until none has come for quietMs.
    std::vector<std::string> read(int quietMs) const {
        std::vector<std::string> got;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, quietMs) <= 0) return got;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n < 0) return got;
            got.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    }

    // Sends datagrams until the socket takes no more: a log that has
    // stopped reading. Returns how many it took.
    int fill() const {
        const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const sockaddr_un address = to_address(path_);
        int sent = 0;
        while (sent < 100000 &&
               ::sendto(sender, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 1)
            ++sent;
        ::close(sender);
        return sent;
    }

private:
    static sockaddr_un to_address(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        return address;
    }

    std::string path_;
    int fd_ = -1;
};

class OperatorTest : public support::EndToEndTest {
protected:
    std::unique_ptr<Process> start(const std::vector<std::string>& args, std::vector<std::string> environment,
                                   const support::Pty* errorTerminal = nullptr,
                                   const support::Pty* outputTerminal = nullptr,
                                   Input input = Input::DevNull) {
        ProcessOptions options;
        options.argv.push_back(support::PROGRAM);
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.cwd = session.dir();
        options.input = input;
        if (input == Input::Terminal) options.terminal = &session.keyboard();
        options.environment = std::move(environment);
        options.errorTerminal = errorTerminal;
        options.outputTerminal = outputTerminal;
        return std::make_unique<Process>(options);
    }
};

// ---- Ports chosen at run time ----------------------------------------------

TEST_F(OperatorTest, PortsAreTheDevicesTheEnvironmentNames) {
    // A stable by-id name, given as an absolute path.
    const std::string byId = session.file("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    auto simulator = session.start_simulator({"--cheques", cheque_file(session, 2), "--no-pace"});
    // The simulator's pty is at ports/com1; the program is told another name for it.
    fs::create_directories(fs::path(byId).parent_path());
    fs::create_symlink(fs::read_symlink(session.file("ports/com1")), byId);
    auto program = start(LINE_9600_8N1, {"PUXADOR_COM1=" + byId, "PUXADOR_COM2=ports/none"});
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.exited_with(1)) << status.describe() << "\n" << program->errors();
    EXPECT_EQ(program->output(), BANNER + PROMPT + GENERATING + "OK\n");
    (void)simulator->wait(RUN_TIMEOUT_MS);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> environment;
        std::string message;
    };
    const Case cases[] = {
        {"COM1 named",
         LINE_9600_8N1,
         {"PUXADOR_COM1=usb/ttyUSB0"},
         "Erro: porta COM1 indisponivel (usb/ttyUSB0: No such file or directory)\n"},
        {"COM2 named",
         {"2", "9600", "n", "8", "1"},
         {"PUXADOR_COM2=usb/ttyACM0"},
         "Erro: porta COM2 indisponivel (usb/ttyACM0: No such file or directory)\n"},
        {"COM2 named, COM1 not used",
         {"2", "9600", "n", "8", "1"},
         {"PUXADOR_COM1=" + byId, "PUXADOR_COM2=" + session.file("cheques.txt")},
         "Erro: porta COM2 indisponivel (" + session.file("cheques.txt") + ": not a serial device)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = start(c.args, c.environment);
        const ExitStatus end = run->wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(end.exited_with(0)) << end.describe();
        EXPECT_EQ(run->output(), BANNER + c.message);
    }
}

// The harness itself: no test can start a child whose port would be a real
// device or a name outside its directory.
TEST_F(OperatorTest, TheHarnessRefusesDevicesThatAreRealOrOutsideTheTestDirectory) {
    fs::create_directories(session.file("ports"));
    fs::create_symlink("/dev/null", session.file("ports/real"));
    session.port();  // ports/com1, a pseudo-terminal
    struct Case {
        const char* name;
        std::string device;
        bool safe;
    };
    const Case cases[] = {
        {"relative name inside", "ports/com1", true},
        {"absolute name inside", session.file("ports/com1"), true},
        {"a name not yet made", "ports/com9", true},
        {"a pseudo-terminal anywhere", session.port().slave_path(), true},
        {"the console", "/dev/ttyS0", false},
        {"a character device", "/dev/null", false},
        {"a link inside to a real device", "ports/real", false},
        {"climbing out", "ports/../../com1", false},
        {"absolute name outside", "/tmp/com1", false},
        {"empty: the built-in device", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(support::unsafe_device(c.device, session.dir()).empty(), c.safe)
            << support::unsafe_device(c.device, session.dir());
        if (c.safe) continue;
        for (const std::vector<std::string>& environment :
             {std::vector<std::string>{"PUXADOR_COM1=" + c.device}, {"PUXADOR_COM2=" + c.device}}) {
            EXPECT_THROW(start(LINE_9600_8N1, environment), std::runtime_error);
        }
        if (c.device.empty()) continue;
        for (const char* option : {"--link", "--device"}) {
            ProcessOptions simulator;
            simulator.argv = {support::SIMULATOR, "--payload-hex", "00", option, c.device};
            simulator.cwd = session.dir();
            EXPECT_THROW(Process{simulator}, std::runtime_error) << option;
        }
    }
}

// ---- The other holders of the port -----------------------------------------

TEST_F(OperatorTest, OtherProcessesThatHoldThePortAreNamedOnStandardError) {
    // A second process with the port open, as a getty would have it.
    ProcessOptions holderOptions;
    holderOptions.argv = {"/bin/sleep", "60"};
    holderOptions.input = Input::Terminal;
    holderOptions.terminal = &session.port();
    Process holder(holderOptions);
    // sleep has exec'd once its command name says so.
    ASSERT_TRUE(support::wait_until(
        [&] {
            std::ifstream in("/proc/" + std::to_string(holder.pid()) + "/comm");
            std::string name;
            std::getline(in, name);
            return name == "sleep";
        },
        RUN_TIMEOUT_MS));

    auto program = start(LINE_9600_8N1, {}, nullptr, nullptr, Input::Terminal);
    ASSERT_TRUE(program->wait_for_output(PROMPT, RUN_TIMEOUT_MS)) << program->output() << program->errors();
    ASSERT_TRUE(support::wait_until([&] { return (session.keyboard().slave_termios().c_lflag & ECHO) == 0; },
                                    RUN_TIMEOUT_MS));
    // The run looks while it waits: both are named before ESC ends it.
    ASSERT_TRUE(program->wait_for_errors("(sleep)\n", RUN_TIMEOUT_MS)) << program->errors();
    session.keyboard().write_master("\x1b");
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.exited_with(0)) << status.describe();
    EXPECT_EQ(program->output(), BANNER + PROMPT);
    // The test itself holds the pseudo-terminal too, as every session does.
    const std::string holders = program->errors();
    for (const std::string& line :
         {"puxador: ports/com1 is also open by process " + std::to_string(getpid()) + " (" +
              own_command_name() + ")\n",
          "puxador: ports/com1 is also open by process " + std::to_string(holder.pid()) + " (sleep)\n"}) {
        EXPECT_NE(holders.find(line), std::string::npos) << line << "in:\n" << holders;
    }
    EXPECT_EQ(holders.find("(puxador)"), std::string::npos) << "the program named itself:\n" << holders;
}

// ---- Progress on a terminal -------------------------------------------------

// Draws are "\r<text>\x1b[K", erases "\r\x1b[K".
std::vector<std::string> draws_in(const std::string& screen) {
    std::vector<std::string> draws;
    static const std::regex DRAW("\r(Receiving report: [^\r\n\x1b]*)\x1b\\[K");
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), DRAW); it != std::sregex_iterator();
         ++it)
        draws.push_back((*it)[1].str());
    return draws;
}

// What the line's writes leave on a screen, in order: each drawing's text,
// "" for an erase.
std::vector<std::string> status_writes(const std::string& screen) {
    std::vector<std::string> writes;
    static const std::regex WRITE("\r([^\r\n\x1b]*)\x1b\\[K");
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), WRITE); it != std::sregex_iterator();
         ++it)
        writes.push_back((*it)[1].str());
    return writes;
}

void set_columns(const support::Pty& terminal, unsigned short columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ASSERT_EQ(ioctl(terminal.master(), TIOCSWINSZ, &size), 0) << std::strerror(errno);
}

// A terminal made narrower or wider while the report arrives: after the
// resize the line is drawn to the new width, and at two columns it goes
// and stays away until there is room again.
TEST_F(OperatorTest, ProgressFollowsTheTerminalsWidth) {
    const std::string report = cheque_file(session, 390);  // 5,850 bytes: about 6 s at 9600 baud
    support::Pty errorTerminal;
    set_columns(errorTerminal, 40);
    auto simulator = session.start_simulator({"--cheques", report, "--baud", "9600"});
    auto program = start(LINE_9600_8N1, {}, &errorTerminal);

    std::vector<std::string> chunks;
    chunks.push_back(errorTerminal.read_master_until("Receiving", RUN_TIMEOUT_MS));
    chunks.back() += errorTerminal.read_master(400);
    for (const unsigned short columns : {20, 2, 30}) {
        set_columns(errorTerminal, columns);
        program->send_signal(SIGWINCH);  // the kernel sends it only to the terminal's own session
        chunks.push_back(errorTerminal.read_master(700));
    }
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.exited_with(1)) << status.describe();
    (void)simulator->wait(RUN_TIMEOUT_MS);

    const auto longest = [](const std::vector<std::string>& writes) {
        std::size_t n = 0;
        for (const std::string& w : writes) n = std::max(n, w.size());
        return n;
    };
    const std::vector<std::string> at40 = status_writes(chunks[0]);
    ASSERT_FALSE(at40.empty()) << chunks[0];
    EXPECT_EQ(longest(at40), 39u) << chunks[0];
    // A drawing already on its way when the size changed may still be wide:
    // the last one of each spell shows the new width.
    const std::vector<std::string> at20 = status_writes(chunks[1]);
    ASSERT_FALSE(at20.empty()) << chunks[1];
    EXPECT_EQ(at20.back().size(), 19u) << chunks[1];
    const std::vector<std::string> at2 = status_writes(chunks[2]);
    ASSERT_FALSE(at2.empty()) << chunks[2];
    EXPECT_EQ(at2.back(), "") << "a line at two columns: " << chunks[2];
    const std::vector<std::string> at30 = status_writes(chunks[3]);
    ASSERT_FALSE(at30.empty()) << chunks[3];
    EXPECT_EQ(at30.front().size(), 29u) << chunks[3];
}

TEST_F(OperatorTest, ProgressIsShownOnATerminalAndStandardOutputStaysAsItIs) {
    const std::string report = cheque_file(session, 60);  // 900 bytes: about 0.9 s at 9600 baud
    const std::string expected = BANNER + PROMPT + GENERATING + "OK\n";

    // Standard error on a terminal, standard output captured.
    support::Pty errorTerminal;
    auto simulator = session.start_simulator({"--cheques", report, "--baud", "9600"});
    const auto started = std::chrono::steady_clock::now();
    auto program = start(LINE_9600_8N1, {}, &errorTerminal);
    ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(status.exited_with(1)) << status.describe();
    EXPECT_EQ(program->output(), expected);
    (void)simulator->wait(RUN_TIMEOUT_MS);

    const std::string screen = errorTerminal.read_master(200);
    const std::vector<std::string> draws = draws_in(screen);
    ASSERT_GE(draws.size(), 3u) << screen;
    EXPECT_EQ(draws.front(), "Receiving report: 0/900 bytes (0%), 1 s left");
    EXPECT_LE(draws.size(), 1 + static_cast<std::size_t>(seconds * 10) + 1) << seconds << " s";
    int last = -1;
    for (const std::string& d : draws) {
        int received = 0;
        ASSERT_EQ(std::sscanf(d.c_str(), "Receiving report: %d/900", &received), 1) << d;
        EXPECT_GT(received, last);
        last = received;
    }
    // Erased before the summary, the one line that follows it.
    const std::string summary = "puxador: 60 cheques, total 74,073.60, written to " +
                                session.file("qrdout.dbf");
    EXPECT_TRUE(screen.ends_with("\r\x1b[K" + summary + "\r\n")) << "the line was left on the screen:\n"
                                                                 << screen;

    // Both on one terminal: once the line's drawings are taken out, the
    // screen holds standard output exactly, and the export's first line
    // comes only after the line was erased.
    support::Session shared;
    support::Pty terminal;
    auto simulator2 = shared.start_simulator({"--cheques", cheque_file(shared, 60), "--baud", "9600"});
    ProcessOptions options;
    options.argv = {support::PROGRAM, "1", "9600", "n", "8", "1"};
    options.cwd = shared.dir();
    options.outputTerminal = &terminal;
    options.errorTerminal = &terminal;
    Process both(options);
    status = both.wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.exited_with(1)) << status.describe();
    (void)simulator2->wait(RUN_TIMEOUT_MS);
    const std::string mixed = terminal.read_master(200);
    EXPECT_GE(draws_in(mixed).size(), 3u) << mixed;
    EXPECT_NE(mixed.find("\r\x1b[KGerando arquivo"), std::string::npos) << mixed;
    std::string text = std::regex_replace(mixed, std::regex("\r[^\r\n]*\x1b\\[K"), "");
    text = std::regex_replace(text, std::regex("\r\n"), "\n");  // the terminal's own line ends
    EXPECT_EQ(text, expected + "puxador: 60 cheques, total 74,073.60, written to " +
                        shared.file("qrdout.dbf") + "\n");

    // Standard error not a terminal: no line.
    support::Session piped;
    auto simulator3 = piped.start_simulator({"--cheques", cheque_file(piped, 60), "--baud", "9600"});
    ProcessOptions plain;
    plain.argv = options.argv;
    plain.cwd = piped.dir();
    Process quiet(plain);
    status = quiet.wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.exited_with(1)) << status.describe();
    EXPECT_EQ(quiet.output(), expected);
    EXPECT_EQ(support::without_port_holders(quiet.errors()),
              "puxador: 60 cheques, total 74,073.60, written to " + piped.file("qrdout.dbf") + "\n");
    (void)simulator3->wait(RUN_TIMEOUT_MS);
}

// ---- The system log ---------------------------------------------------------

// "<14>Dec 23 16:20:12 puxador[812]: text" as syslog(3) sends it, or without
// the time stamp from the signal path: the priority and the text.
struct Logged {
    int priority = -1;
    std::string text;
};

Logged parse(const std::string& datagram, pid_t pid) {
    static const std::regex SHAPE(
        "<([0-9]+)>(?:[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} )?"
        "puxador\\[([0-9]+)\\]: (.*)");
    std::smatch m;
    if (!std::regex_match(datagram, m, SHAPE) || std::stol(m[2].str()) != pid) return {};
    return {std::stoi(m[1].str()), m[3].str()};
}

TEST_F(OperatorTest, EveryRunLeavesItsLineInTheSystemLog) {
    const std::string head = "port COM1 (ports/com1) 9600 8N1, table " + session.file("qrdout.dbf") + ": ";
    struct Case {
        const char* name;
        std::vector<std::string> simulator;  // empty: none, ESC on the keyboard
        int exitCode;
        int priority;  // user facility: 14 information, 11 error
        std::string text;
    };
    const Case cases[] = {
        {"written",
         {"--cheques", cheque_file(session, 3), "--no-pace"},
         1,
         14,
         head + "45 of 45 bytes and 3 cheques received; 3 cheques, total 3,703.68, written to " +
             session.file("qrdout.dbf")},
        {"wrong checksum",
         {"--payload-hex", "61 62 63", "--bad-checksum", "--no-pace"},
         0,
         11,
         head + "3 of 3 bytes and 0 cheques received; checksum error, table left as it was"},
        {"ESC while waiting",
         {},
         0,
         14,
         head + "no report received; abandoned with ESC, table left as it was"},
    };  // ESC comes last: its port is the test's own pseudo-terminal at ports/com1
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogSocket log(session.file("log.sock"));
        std::unique_ptr<Process> simulator;
        if (!c.simulator.empty()) simulator = session.start_simulator(c.simulator);
        else session.port();
        auto program = start(LINE_9600_8N1, {log.environment()}, nullptr, nullptr, Input::Pipe);
        if (c.simulator.empty()) {
            ASSERT_TRUE(program->wait_for_output(PROMPT, RUN_TIMEOUT_MS));
            program->write_input("\x1b");
        }
        const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(status.exited_with(c.exitCode)) << status.describe() << "\n" << program->errors();
        if (simulator) (void)simulator->wait(RUN_TIMEOUT_MS);
        const std::vector<std::string> lines = log.read(300);
        ASSERT_EQ(lines.size(), 1u);
        const Logged logged = parse(lines[0], program->pid());
        EXPECT_EQ(logged.priority, c.priority) << lines[0];
        EXPECT_EQ(logged.text, c.text) << lines[0];
    }
}

// SIGTERM in the middle of a report: the handler's line has the bytes in at
// that moment.
TEST_F(OperatorTest, ASignalThatEndsTheRunStillLeavesItsLine) {
    LogSocket log(session.file("log.sock"));
    session.port();
    auto program = start(LINE_9600_8N1, {log.environment()}, nullptr, nullptr, Input::Pipe);
    ASSERT_TRUE(program->wait_for_output(PROMPT, RUN_TIMEOUT_MS)) << program->output() << program->errors();
    session.port().write_master(
        std::string("\x55\x00\x0F"
                    "abcde",
                    8));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the 1 s receive time-out
    program->send_signal(SIGTERM);
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.killed_by(SIGTERM)) << status.describe();
    const std::vector<std::string> lines = log.read(300);
    ASSERT_EQ(lines.size(), 1u);
    const Logged logged = parse(lines[0], program->pid());
    EXPECT_EQ(logged.priority, 11) << lines[0];
    EXPECT_EQ(logged.text,
              "port COM1 (ports/com1) 9600 8N1, table " + session.file("qrdout.dbf") +
                  ": bytes received: 5, cheques put into the table: 0; ended by signal 15 (SIGTERM)")
        << lines[0];
}

// A log that has stopped reading, and no log at all, change nothing: the
// run neither waits for it nor fails.
TEST_F(OperatorTest, ALogThatIsFullOrMissingNeitherHoldsNorFailsTheRun) {
    LogSocket full(session.file("log.sock"));
    ASSERT_GT(full.fill(), 0);
    for (const std::string& environment :
         {full.environment(), "PUXADOR_LOG_SOCKET=" + session.file("none.sock")}) {
        SCOPED_TRACE(environment);
        auto simulator = session.start_simulator({"--cheques", cheque_file(session, 2), "--no-pace"});
        auto program = start(LINE_9600_8N1, {environment});
        const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(status.exited_with(1)) << status.describe() << "\n" << program->errors();
        EXPECT_EQ(program->output(), BANNER + PROMPT + GENERATING + "OK\n");
        (void)simulator->wait(RUN_TIMEOUT_MS);
    }
}

// The first child of process pid (strace's tracee); 0 while it has none.
pid_t first_child(pid_t pid) {
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

// Every signal that ends a run, sent while the table is being written: each
// write to the table is slowed (strace delays it) so that the signal comes
// after two record buffers are in the file. The run dies of its signal and
// leaves a table whose header counts the records that follow it, as dbfread
// (which reads on to the end-of-file byte) and shapelib (which goes by the
// count) both find; the log's line and the one on standard error count the
// same.
TEST_F(OperatorTest, AnExportEndedBySignalLeavesAWholeTable) {
    PUXADOR_SKIP_WITHOUT_READERS();
    // Under a tracer already (the test command runs one build's tests
    // under strace) a second one cannot trace.
    if (access("/usr/bin/strace", X_OK) != 0 ||
        std::system("/usr/bin/strace -f -qq -o /dev/null /bin/true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "strace (Debian package strace) slows the table's writes, and cannot trace here";
    }
    const std::string table = session.file("qrdout.dbf");
    const std::string report = cheque_file(session, 390);
    const std::uintmax_t twoBuffers = 706 + 18 * 826;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
        SCOPED_TRACE(sigabbrev_np(sig));
        std::filesystem::remove(table);
        LogSocket log(session.file("log.sock"));
        auto simulator = session.start_simulator({"--cheques", report, "--no-pace"});
        ProcessOptions options;
        options.argv = {"/usr/bin/strace",
                        "-f",
                        "-qq",
                        "-o",
                        "/dev/null",
                        "-P",
                        table,
                        "-e",
                        "trace=write",
                        "-e",
                        "inject=write:delay_exit=150000"};
        for (const std::string& word : support::target_command(support::PROGRAM))
            options.argv.push_back(word);
        options.argv.insert(options.argv.end(), LINE_9600_8N1.begin(), LINE_9600_8N1.end());
        options.cwd = session.dir();
        options.environment = {log.environment()};
        Process traced(options);
        std::error_code ignored;
        ASSERT_TRUE(support::wait_until(
            [&] { return std::filesystem::file_size(table, ignored) >= twoBuffers && !ignored; },
            RUN_TIMEOUT_MS))
            << traced.output() << traced.errors();
        const pid_t program = first_child(traced.pid());
        ASSERT_GT(program, 0);
        ASSERT_EQ(kill(program, sig), 0);
        const ExitStatus status = traced.wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(status.killed_by(sig)) << status.describe() << "\n" << traced.errors();
        (void)simulator->wait(RUN_TIMEOUT_MS);

        const support::DbfreadListing listing = support::list_with_dbfread(table);
        ASSERT_TRUE(listing.problem.empty()) << listing.problem;
        EXPECT_GE(listing.count, 9) << "the signal came after two buffers were written";
        EXPECT_LT(listing.count, 390);
        EXPECT_EQ(static_cast<long>(listing.records.size()), listing.count)
            << "records behind the header's count";
        std::string problem;
        EXPECT_EQ(support::count_with_dbfdump(table, problem), listing.count) << problem;
        EXPECT_EQ(std::filesystem::file_size(table),
                  706u + 826u * static_cast<std::uintmax_t>(listing.count) + 1u);
        // Standard error says the same as a failed export would.
        EXPECT_NE(traced.errors().find("puxador: " + table + " holds " + std::to_string(listing.count) +
                                       " of 390 cheques received\n"),
                  std::string::npos)
            << traced.errors();

        const std::vector<std::string> lines = log.read(300);
        ASSERT_EQ(lines.size(), 1u);
        const Logged logged = parse(lines[0], program);
        EXPECT_EQ(logged.text,
                  "port COM1 (ports/com1) 9600 8N1, table " + table + ": bytes received: 5850, " +
                      "cheques put into the table: " + std::to_string(listing.count) + "; ended by signal " +
                      std::to_string(sig) + " (SIG" + sigabbrev_np(sig) + ")")
            << lines[0];
    }
}

}  // namespace
