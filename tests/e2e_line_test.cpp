// The real program and what it does to the line itself: not one byte ever
// goes back to the machine, whichever way the run ends, and a line that goes
// away while the run waits for the machine is told as an unavailable port.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/cheques.h"
#include "support/dbfread.h"
#include "support/session.h"

namespace {

using support::BANNER;
using support::ExitStatus;
using support::Input;
using support::PROMPT;
using support::RUN_TIMEOUT_MS;
using Clock = std::chrono::steady_clock;

const std::vector<std::string> LINE_9600_8N1 = {"1", "9600", "n", "8", "1"};

// Never the sync byte, so that it keeps the program searching.
constexpr std::uint8_t FILLER = 'a';

// The machine's side of the line: sends filler bytes without pause until
// it is stopped (well after the program has gone), sends a
// frame when told to, and collects whatever comes back on the line.
class Sender {
public:
    explicit Sender(support::Pty& line) : fd_(line.master()) {
        const int flags = fcntl(fd_, F_GETFL);
        fcntl(fd_, F_SETFL, flags | O_NONBLOCK);  // a full line drops filler instead of blocking
        thread_ = std::thread([this] { run(); });
    }
    ~Sender() { stop(); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // The next bytes to go out, in place of the filler, whole.
    void send(std::vector<std::uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
    // No filler for this long, from the end of what is pending.
    void pause(std::chrono::milliseconds length) {
        std::lock_guard lock(mutex_);
        pauseFor_ = length;
    }
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    std::size_t bytes_back() const { return back_; }

private:
    void run() {
        while (running_) {
            std::vector<std::uint8_t> out;
            std::chrono::milliseconds pauseFor{0};
            {
                std::lock_guard lock(mutex_);
                out.swap(pending_);
                std::swap(pauseFor, pauseFor_);
            }
            if (out.empty()) out.push_back(FILLER);
            for (std::size_t done = 0; done < out.size() && running_;) {
                const ssize_t n = ::write(fd_, out.data() + done, out.size() - done);
                if (n > 0) done += static_cast<std::size_t>(n);
                else if (out.size() == 1) break;  // filler that does not fit is dropped
                else collect(1);
            }
            if (pauseFor.count() > 0) {
                const auto until = Clock::now() + pauseFor;
                while (running_ && Clock::now() < until) collect(1);
            }
            collect(0);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        collect(20);
    }

    void collect(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0 || (p.revents & POLLIN) == 0) return;
        char buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n > 0) back_ += static_cast<std::size_t>(n);
    }

    int fd_;
    std::thread thread_;
    std::atomic<bool> running_{true};
    std::atomic<std::size_t> back_{0};
    std::mutex mutex_;
    std::vector<std::uint8_t> pending_;
    std::chrono::milliseconds pauseFor_{0};
};

std::vector<std::uint8_t> hex_bytes(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    std::istringstream in(hex);
    for (std::string token; in >> token;)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(token, nullptr, 16)));
    return bytes;
}

// A whole frame of one ordinary cheque, as the simulated machine makes it.
std::vector<std::uint8_t> one_cheque_frame() {
    support::ProcessOptions options;
    options.argv = {support::SIMULATOR, "--random", "1", "--print"};
    support::Process print(options);
    const ExitStatus status = print.wait(RUN_TIMEOUT_MS);
    if (!status.exited_with(0)) throw std::runtime_error("qrdsim --print: " + status.describe());
    return hex_bytes(print.output());
}

struct Way {
    const char* name;
    int runs;
    // Ends the run that is waiting at its prompt, searching through filler.
    std::function<void(support::Session&, support::Process&, Sender&)> end;
    // How the run must end.
    std::function<bool(const ExitStatus&)> ended;
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

bool exited_0(const ExitStatus& s) { return s.exited_with(0); }

std::function<void(support::Session&, support::Process&, Sender&)> frame(std::vector<std::uint8_t> bytes) {
    return [bytes](support::Session&, support::Process&, Sender& sender) { sender.send(bytes); };
}

std::function<void(support::Session&, support::Process&, Sender&)> signal_with(int sig) {
    return [sig](support::Session&, support::Process& program, Sender&) { program.send_signal(sig); };
}

std::function<bool(const ExitStatus&)> killed_by(int sig) {
    return [sig](const ExitStatus& s) { return s.killed_by(sig); };
}

const Way WAYS[] = {
    {"Esc", 30, [](support::Session& s, support::Process&, Sender&) { s.keyboard().write_master("\x1b"); },
     exited_0},
    {"Sigint", 30, signal_with(SIGINT), killed_by(SIGINT)},
    {"Sigterm", 30, signal_with(SIGTERM), killed_by(SIGTERM)},
    {"Sighup", 30, signal_with(SIGHUP), killed_by(SIGHUP)},
    {"Sigquit", 30, signal_with(SIGQUIT), killed_by(SIGQUIT)},
    {"Checksum", 30, frame({0x55, 0x00, 0x01, 0x61, 0x62}), exited_0},
    {"Oversize", 30, frame({0x55, 0xFF, 0xFF}), exited_0},
    // Nothing but a frame without whole cheques: the export refuses it.
    {"ExportError", 30, frame({0x55, 0x00, 0x00, 0x00}), exited_0},
    {"Report", 30, nullptr, [](const ExitStatus& s) { return s.exited_with(1); }},
    // The machine stops in the payload and starts again just as the
    // time-out ends the run.
    {"CommunicationError", 4,
     [](support::Session&, support::Process&, Sender& sender) {
         sender.send({0x55, 0x00, 0x05, 0x61});
         sender.pause(std::chrono::milliseconds(1000));
     },
     exited_0},
};

class NothingGoesBack : public support::EndToEndTest, public ::testing::WithParamInterface<Way> {};

TEST_P(NothingGoesBack, WhicheverWayTheRunEnds) {
    Way way = GetParam();
    if (way.end == nullptr) way.end = frame(one_cheque_frame());
    for (int run = 0; run < way.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        support::Session fresh;
        (void)fresh.port();
        auto program = fresh.start_program(LINE_9600_8N1);
        ASSERT_TRUE(program->wait_for_output(PROMPT, RUN_TIMEOUT_MS))
            << program->output() << program->errors();
        // From the prompt on the port is the program's: before it, the
        // line still has the echo of whoever used it last.
        Sender sender(fresh.port());
        ASSERT_TRUE(support::wait_until(
            [&] { return (fresh.keyboard().slave_termios().c_lflag & (ICANON | ECHO)) == 0; },
            RUN_TIMEOUT_MS));
        way.end(fresh, *program, sender);
        const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(way.ended(status)) << status.describe() << "\n" << program->output() << program->errors();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the line outlives the run
        sender.stop();
        ASSERT_EQ(sender.bytes_back(), 0u) << "bytes went back to the machine";
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, NothingGoesBack, ::testing::ValuesIn(WAYS),
                         [](const ::testing::TestParamInfo<Way>& info) {
                             return std::string(info.param.name);
                         });

// While the run waits for the machine, a line that goes away (an adapter
// pulled out, a hang-up) ends it within a second with the text of a port
// that cannot be had; the terminal is given back.
class LineGoesAway : public support::EndToEndTest {};

TEST_F(LineGoesAway, WhileWaitingOrSearchingTheRunSaysThePortIsUnavailable) {
    struct Case {
        const char* name;
        std::string before;  // sent before the line goes away
    };
    const Case cases[] = {
        {"waiting for the first byte", ""},
        {"searching for the sync byte", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Session fresh;
        const termios keyboardBefore = fresh.keyboard().slave_termios();
        (void)fresh.port();
        auto program = fresh.start_program(LINE_9600_8N1);
        ASSERT_TRUE(program->wait_for_output(PROMPT, RUN_TIMEOUT_MS))
            << program->output() << program->errors();
        ASSERT_TRUE(support::wait_until(
            [&] { return (fresh.keyboard().slave_termios().c_lflag & (ICANON | ECHO)) == 0; },
            RUN_TIMEOUT_MS));
        if (!c.before.empty()) {
            fresh.port().write_master(c.before);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const auto gone = Clock::now();
        fresh.port().close_master();
        const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
        const auto took = Clock::now() - gone;
        EXPECT_EQ(program->output(), BANNER + PROMPT + "Erro: porta COM1 indisponivel (" +
                                         support::COM1_DEVICE + ": Input/output error)\n");
        EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << program->errors();
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        EXPECT_TRUE(support::same_termios(fresh.keyboard().slave_termios(), keyboardBefore))
            << support::describe_termios(fresh.keyboard().slave_termios());
    }
}

}  // namespace

namespace {

// A stop of the whole program (Ctrl-Z, SIGSTOP) while a report arrives loses
// nothing: the line's bytes wait in the kernel meanwhile, and a time-out is
// only called after a look at the port that found nothing.
class StoppedDuringTheReport : public support::EndToEndTest, public ::testing::WithParamInterface<int> {};

TEST_P(StoppedDuringTheReport, TheReportIsWhole) {
    PUXADOR_SKIP_WITHOUT_READERS();
    const int stopMs = GetParam();
    const std::vector<support::Cheque> cheques = support::varied_cheques(390);  // about 6 s at 9600 baud
    auto simulator = session.start_simulator(
        {"--cheques", session.write_file("cheques.txt", support::cheque_lines(cheques)), "--baud", "9600"});
    auto program = session.start_program(LINE_9600_8N1, Input::Pipe);
    ASSERT_TRUE(program->wait_for_output(PROMPT, RUN_TIMEOUT_MS)) << program->output() << program->errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));  // a third of the way in
    program->send_signal(SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(stopMs));
    program->send_signal(SIGCONT);
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.exited_with(1)) << status.describe() << "\n" << program->errors();
    EXPECT_EQ(program->output(), BANNER + PROMPT + support::GENERATING + "OK\n");
    support::expect_table_of_first(session.file("qrdout.dbf"), cheques, cheques.size());
    (void)simulator->wait(RUN_TIMEOUT_MS);
}

INSTANTIATE_TEST_SUITE_P(StopsLongerThanTheTimeOut, StoppedDuringTheReport, ::testing::Values(1500, 3000),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "Stopped" + std::to_string(info.param) + "ms";
                         });

// ESC while the machine has stalled inside a frame ends the run at once and
// silently, as ESC does everywhere else, not with the line's time-out a
// moment later; from a terminal and from a pipe alike.
TEST_F(LineGoesAway, EscWhileTheMachineStallsInsideTheFrameEndsTheRunSilently) {
    for (const Input input : {Input::Terminal, Input::Pipe}) {
        SCOPED_TRACE(input == Input::Terminal ? "terminal" : "pipe");
        support::Session fresh;
        (void)fresh.port();
        auto program = fresh.start_program(LINE_9600_8N1, input);
        ASSERT_TRUE(program->wait_for_output(PROMPT, RUN_TIMEOUT_MS))
            << program->output() << program->errors();
        if (input == Input::Terminal) {
            ASSERT_TRUE(support::wait_until(
                [&] { return (fresh.keyboard().slave_termios().c_lflag & (ICANON | ECHO)) == 0; },
                RUN_TIMEOUT_MS));
        }
        fresh.port().write_master(
            std::string("\x55\x00\x05"
                        "a",
                        4));                                          // and then nothing
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the line's time-out
        if (input == Input::Terminal) fresh.keyboard().write_master("\x1b");
        else program->write_input("\x1b");
        const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << program->errors();
        EXPECT_EQ(program->output(), BANNER + PROMPT);
    }
}

// The keyboard's terminal named as the port: refused before either is
// touched, so that the operator's terminal is left exactly as it was.
TEST_F(LineGoesAway, TheOperatorsTerminalIsNeverTakenForThePort) {
    session.keyboard().link_as(session.file(support::COM1_DEVICE));
    const termios before = session.keyboard().slave_termios();
    auto program = session.start_program(LINE_9600_8N1, Input::Terminal);
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << program->errors();
    EXPECT_EQ(program->output(), BANNER + "Erro: porta COM1 indisponivel (" + support::COM1_DEVICE +
                                     ": is the terminal of this session)\n");
    EXPECT_TRUE(support::same_termios(session.keyboard().slave_termios(), before))
        << support::describe_termios(session.keyboard().slave_termios());
}

}  // namespace
