// The real program, run as an operator runs it: its port a pseudo-terminal
// behind ports/com1 (held by the test or by the simulated QRD500), its
// standard input a second pseudo-terminal on which the test presses ESC.
// Standard output is compared byte for byte, with the exit status.
#include <limits.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/session.h"

namespace {

using support::BANNER;
using support::ExitStatus;
using support::Input;
using support::PROMPT;
using support::RUN_TIMEOUT_MS;
using support::USAGE;

const std::vector<std::string> LINE_9600_8N1 = {"1", "9600", "n", "8", "1"};

// What follows the prompt once a report without one whole cheque (fewer
// than 15 bytes) has passed its checksum: the export starts and finds
// nothing to write.
const std::string VERIFIED_NO_CHEQUE = support::GENERATING + "Erro: falta memoria\n";

using support::left_silent;

class TerminalRunTest : public support::EndToEndTest {
protected:
    // Waits until the program holds the keyboard of session without echo,
    // as it does from the first key test of its wait on.
    static bool keyboard_taken(support::Session& session) {
        return support::wait_until(
            [&] {
                const termios t = session.keyboard().slave_termios();
                return (t.c_lflag & (ICANON | ECHO)) == 0;
            },
            RUN_TIMEOUT_MS);
    }

    void expect_run(support::Process& program, const ExitStatus& status, std::string_view expected,
                    int exitCode = 0) {
        EXPECT_EQ(program.output(), expected);
        EXPECT_TRUE(status.exited_with(exitCode)) << status.describe() << "\nstderr:\n" << program.errors();
    }
};

// The real process: its exit status, its standard output, and the port it
// never touched, also when the port's own word was valid. Which words are
// refused is the command line's own test.
TEST_F(TerminalRunTest, BadArgumentsGiveTheUsageTextAndLeaveThePortAlone) {
    const std::string usage = std::string(BANNER) + std::string(USAGE);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string output;
        std::string errors;
    };
    const Case cases[] = {
        {"no arguments", {}, usage, ""},
        {"port 1, then a speed of 19200",
         {"1", "19200", "n", "8", "1"},
         usage,
         "puxador: speed '19200' is not one of 9600 4800 2400 1200 600 300 150 110\n"},
        // Standard error lists the options and the variables.
        {"help", {"--help"}, usage, "Options, before the five arguments:\n"},
        {"version", {"--version"}, "puxador 1.0\n", ""},
    };
    const termios portBefore = session.port().slave_termios();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = session.start_program(c.args, Input::DevNull);
        const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
        expect_run(*program, status, c.output);
        if (c.args == std::vector<std::string>{"--help"}) {
            EXPECT_TRUE(program->errors().starts_with(c.errors)) << program->errors();
            EXPECT_NE(program->errors().find("PUXADOR_COM2     the device of port 2 (now ports/com2)\n"),
                      std::string::npos);
        } else {
            EXPECT_EQ(program->errors(), c.errors);
        }
    }
    EXPECT_TRUE(support::same_termios(session.port().slave_termios(), portBefore))
        << support::describe_termios(session.port().slave_termios());
}

// ESC ends the wait silently, SIGTERM by the signal; either way the
// keyboard and the port are given back as they were, and the program only
// listened: nothing ever went back to the machine (the key was not echoed

// A signal the caller chose to ignore (nohup: SIGHUP) stays ignored: the
// run waits on for the report, and ends only by its own ways.
TEST_F(TerminalRunTest, AnIgnoredHangUpDoesNotEndTheRun) {
    (void)session.port();  // links ports/com1 to the session's terminal
    auto program = session.start_program(
        LINE_9600_8N1, support::Input::Terminal,
        {support::PROGRAM, {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""}});
    ASSERT_TRUE(program->wait_for_output(PROMPT, RUN_TIMEOUT_MS)) << program->output() << program->errors();
    program->send_signal(SIGHUP);
    (void)program->wait_for_errors("the run does not end", 300);
    EXPECT_TRUE(program->running()) << "ended by an ignored SIGHUP";
    session.keyboard().write_master("\x1b");
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.exited_with(0)) << status.describe();
}

// on the keyboard either).
TEST_F(TerminalRunTest, EndingTheWaitRestoresTerminalAndPort) {
    struct Case {
        const char* name;
        void (*end)(support::Session& session, support::Process& program);
        const char* status;  // as ExitStatus::describe() says it
    };
    const Case cases[] = {
        {"ESC", [](support::Session& session, support::Process&) { session.keyboard().write_master("\x1b"); },
         "exit 0"},
        {"SIGTERM", [](support::Session&, support::Process& program) { program.send_signal(SIGTERM); },
         "signal 15 (Terminated)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Session fresh;
        const termios keyboardBefore = fresh.keyboard().slave_termios();
        const termios portBefore = left_silent(fresh.port().slave_termios());
        auto program = fresh.start_program(LINE_9600_8N1);
        ASSERT_TRUE(program->wait_for_output(PROMPT, RUN_TIMEOUT_MS))
            << program->output() << program->errors();
        ASSERT_TRUE(keyboard_taken(fresh)) << support::describe_termios(fresh.keyboard().slave_termios());
        const termios portDuring = fresh.port().slave_termios();
        EXPECT_EQ(portDuring.c_lflag & (ICANON | ECHO), 0u) << support::describe_termios(portDuring);

        c.end(fresh, *program);
        const ExitStatus status = program->wait(RUN_TIMEOUT_MS);

        EXPECT_EQ(status.describe(), c.status) << "stderr:\n" << program->errors();
        EXPECT_EQ(program->output(), std::string(BANNER) + std::string(PROMPT));
        EXPECT_TRUE(support::same_termios(fresh.keyboard().slave_termios(), keyboardBefore))
            << support::describe_termios(fresh.keyboard().slave_termios());
        EXPECT_TRUE(support::same_termios(fresh.port().slave_termios(), portBefore))
            << support::describe_termios(fresh.port().slave_termios());
        EXPECT_EQ(fresh.port().read_master(50), "");
        EXPECT_EQ(fresh.keyboard().read_master(50), "");
    }
}

TEST_F(TerminalRunTest, SecondInstanceOnTheSamePortIsRefused) {
    (void)session.port();
    auto first = session.start_program(LINE_9600_8N1);
    ASSERT_TRUE(first->wait_for_output(PROMPT, RUN_TIMEOUT_MS)) << first->output() << first->errors();

    // Tests run as root, whom an exclusive-use terminal does not stop: only
    // the lock keeps this one out. It runs in a directory of its own, whose
    // port is the same line: one directory admits one run whatever its port.
    support::Session other;
    session.port().link_as(other.file(support::COM1_DEVICE));
    auto second = other.start_program(LINE_9600_8N1, Input::DevNull);
    const ExitStatus secondStatus = second->wait(RUN_TIMEOUT_MS);
    expect_run(*second, secondStatus,
               std::string(BANNER) + "Erro: porta COM1 indisponivel (" + support::COM1_DEVICE +
                   ": Device or resource busy)\n");

    // The first goes on undisturbed and still ends by ESC.
    ASSERT_TRUE(first->running());
    session.keyboard().write_master("\x1b");
    const ExitStatus firstStatus = first->wait(RUN_TIMEOUT_MS);
    expect_run(*first, firstStatus, std::string(BANNER) + std::string(PROMPT));
}

TEST_F(TerminalRunTest, UnavailablePortIsReportedInPlaceOfThePrompt) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* portFile;  // what to put at the device path; nullptr: nothing
        std::string expected;
    };
    const Case cases[] = {
        {"COM1 missing", LINE_9600_8N1, nullptr,
         std::string("Erro: porta COM1 indisponivel (") + support::COM1_DEVICE +
             ": No such file or directory)\n"},
        {"COM2 missing",
         {"2", "2400", "o", "7", "2"},
         nullptr,
         std::string("Erro: porta COM2 indisponivel (") + support::COM2_DEVICE +
             ": No such file or directory)\n"},
        {"COM1 a plain file", LINE_9600_8N1, "not a terminal\n",
         std::string("Erro: porta COM1 indisponivel (") + support::COM1_DEVICE + ": not a serial device)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Session fresh;
        if (c.portFile != nullptr) {
            std::filesystem::create_directories(
                std::filesystem::path(fresh.file(support::COM1_DEVICE)).parent_path());
            fresh.write_file(support::COM1_DEVICE, c.portFile);
        }
        auto program = fresh.start_program(c.args, Input::DevNull);
        const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
        expect_run(*program, status, std::string(BANNER) + c.expected);
    }
}

// --device names the port's device over the environment; a variable no
// open could take is refused by its name, never replaced by the built-in
// device.
TEST_F(TerminalRunTest, TheDeviceOptionWinsAndAnOverlongVariableIsRefused) {
    {
        support::Session fresh;
        auto simulator = fresh.start_simulator({"--payload-hex", "", "--no-pace"}, "ports/adapter");
        auto program = fresh.start_program({"--device", "ports/adapter", "1", "9600", "n", "8", "1"});
        const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
        expect_run(*program, status,
                   std::string(BANNER) + std::string(PROMPT) + std::string(VERIFIED_NO_CHEQUE));
    }
    support::Session fresh;
    // The built-in device of the test build answers, should the run fall back to it.
    auto simulator = fresh.start_simulator({"--payload-hex", "", "--no-pace"});
    support::ProgramStart start;
    start.environment = {"PUXADOR_COM1=ports/" + std::string(PATH_MAX - 6, 'x')};
    auto program = fresh.start_program(LINE_9600_8N1, Input::DevNull, start);
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    expect_run(*program, status,
               std::string(BANNER) + "Erro: porta COM1 indisponivel (PUXADOR_COM1 holds " +
                   std::to_string(PATH_MAX) + " bytes, more than a device name may have (" +
                   std::to_string(PATH_MAX - 1) + "))\n");
}

TEST_F(TerminalRunTest, VerifiedReportsPassTheirChecksum) {
    struct Case {
        const char* name;
        std::vector<std::string> simulator;
    };
    // 0xFF arrives doubled from a line that marks errors and must count
    // once in the sum; a 0x55 inside the payload is data, not a new frame.
    const Case cases[] = {
        {"0xFF byte and 0xFF checksum", {"--payload-hex", "ff 00", "--no-pace"}},
        {"0xFF run around a 0x55", {"--payload-hex", "ff ff 55 ff ff ff", "--no-pace"}},
        {"garbage before the sync byte", {"--payload-hex", "61 62 63", "--garbage", "40", "--no-pace"}},
        {"empty payload", {"--payload-hex", "", "--no-pace"}},
        {"fourteen 0xFF paced at 9600 baud",
         {"--payload-hex", "ffffffffffffffffffffffffffff", "--baud", "9600"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Session fresh;
        auto simulator = fresh.start_simulator(c.simulator);
        auto program = fresh.start_program(LINE_9600_8N1);
        const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
        expect_run(*program, status,
                   std::string(BANNER) + std::string(PROMPT) + std::string(VERIFIED_NO_CHEQUE));
        const ExitStatus simStatus = simulator->wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(simStatus.exited_with(0)) << simStatus.describe() << "\n" << simulator->errors();
    }
}

TEST_F(TerminalRunTest, BrokenReportsEndWithTheirMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> simulator;
        std::string_view message;
        bool silent;  // the machine stops talking: the message comes after one receive time-out
    };
    const Case cases[] = {
        {"wrong checksum", {"--payload-hex", "61 62 63", "--bad-checksum"}, "Erro: checksum\n", false},
        {"wrong 0xFF checksum", {"--payload-hex", "ff ff 01", "--bad-checksum"}, "Erro: checksum\n", false},
        {"silent after the length",
         {"--payload-hex", "61 62 63", "--silence-after", "3"},
         "Erro: falha na comunicacao\n",
         true},
        {"silent after the first length byte",
         {"--payload-hex", "61 62 63", "--silence-after", "2"},
         "Erro: falha na comunicacao\n",
         true},
        {"silent before the checksum",
         {"--payload-hex", "61 62 63", "--silence-after", "6"},
         "Erro: falha na comunicacao\n",
         true},
        {"announces 5851 bytes",
         {"--payload-hex", "61 62 63", "--length", "5851"},
         "Erro: relatorio maior que 5850 bytes\n",
         false},
        {"announces 6000 bytes",
         {"--random", "400", "--length", "6000"},
         "Erro: relatorio maior que 5850 bytes\n",
         false},
        {"announces 65535 bytes",
         {"--payload-hex", "61 62 63", "--length", "65535"},
         "Erro: relatorio maior que 5850 bytes\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Session fresh;
        std::vector<std::string> args = c.simulator;
        args.push_back("--no-pace");
        auto simulator = fresh.start_simulator(args);
        auto program = fresh.start_program(LINE_9600_8N1);
        ASSERT_TRUE(program->wait_for_output(PROMPT, RUN_TIMEOUT_MS))
            << program->output() << program->errors();
        const auto prompted = std::chrono::steady_clock::now();
        const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
        const auto waited = std::chrono::steady_clock::now() - prompted;

        expect_run(*program, status, std::string(BANNER) + std::string(PROMPT) + std::string(c.message));
        // A lower bound only: the program did wait out its time-out rather
        // than give up at once.
        if (c.silent) {
            EXPECT_GE(waited, std::chrono::milliseconds(800));
        }
        (void)simulator->wait(RUN_TIMEOUT_MS);  // it may have been cut short; that is not under test
    }
}

}  // namespace
