// puxador.exe of a Windows build, run under Wine against the simulated
// machine on a pseudo-terminal that Wine's COM1 maps to, each run beside
// this build's program on the same report: the same exit status, the same
// console texts (line ends CRLF on Windows, LF here), the same table byte
// for byte but the header's date.
//
// Runs inside a session of scripts/wine-session on the Windows build
// directory (PUXADOR_WINDOWS_BUILD), which keeps every real serial device
// out of reach and maps COM1 and COM2 to links of its own.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/cheques.h"
#include "support/console_texts.h"
#include "support/language.h"
#include "support/process.h"
#include "support/session.h"

namespace {

namespace fs = std::filesystem;

using support::BANNER;
using support::ExitStatus;
using support::Input;
using support::Process;
using support::PROMPT;
using support::RUN_TIMEOUT_MS;
using support::Session;
using support::USAGE;

const std::string WINDOWS_PROGRAM = PUXADOR_WINDOWS_PROGRAM;
// How a session starts it: under Wine, its ports COM1 and COM2.
const support::ProgramStart UNDER_WINE{WINDOWS_PROGRAM, {}, {}, true};
const std::vector<std::string> LINE_9600_8N1 = {"1", "9600", "n", "8", "1"};

// The Windows console's line ends.
std::string with_crlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The text with CRLF made LF; bareLf counts line ends that had no CR.
std::string with_lf(const std::string& text, int& bareLf) {
    std::string out;
    bareLf = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++bareLf;
        out += text[i];
    }
    return out;
}

struct Outcome {
    ExitStatus status;
    std::string output;  // standard output, line ends as the program wrote them
    std::string errors;
    bool tableWritten = false;
    std::string table;
};

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Outcome finish(Process& program, const Session& session) {
    Outcome outcome;
    outcome.status = program.wait(RUN_TIMEOUT_MS);
    outcome.output = program.output();
    outcome.errors = program.errors();
    const fs::path table = session.file("qrdout.dbf");
    outcome.tableWritten = fs::exists(table);
    if (outcome.tableWritten) outcome.table = read_bytes(table);
    return outcome;
}

class WineTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (getenv("PUXADOR_WINE_SESSION") == nullptr)
            FAIL() << "needs a Wine session: scripts/wine-session <Windows build> ctest -L e2e_wine_test ...";
        ASSERT_TRUE(fs::exists(WINDOWS_PROGRAM)) << WINDOWS_PROGRAM << " is not built";
        // The session refuses to start when COM1 is mapped elsewhere; this
        // says so again where the runs below rely on it.
        ASSERT_EQ(support::unsafe_wine_port(support::WINE_COM1), "");
    }

    // One run of puxador.exe under Wine while the simulator, with these
    // arguments (a source and faults), plays the machine on COM1.
    // environment: "NAME=value" entries for Wine (the user's language).
    Outcome run_windows(const std::vector<std::string>& simulator, const std::vector<std::string>& args,
                        const std::vector<std::string>& environment = {}) {
        Session session{support::ProgramStart{WINDOWS_PROGRAM, {}, environment, true}};
        // The machine switches on a second after the port was set up, as
        // after the prompt: Wine's purge of the port flushes its output
        // queue before its input queue, and the simulator, taking the first
        // flush for the receiver's "ready", would see its first bytes
        // purged by the second.
        std::vector<std::string> late = with_no_pace(simulator);
        late.insert(late.end(), {"--delay", "1"});
        auto sim = session.start_simulator_on_wine_com1(late);
        auto program = session.start_program(args, Input::DevNull);
        return finish(*program, session);
    }

    // The same with this build's program on its own pseudo-terminal.
    Outcome run_linux(const std::vector<std::string>& simulator, const std::vector<std::string>& args) {
        Session session;
        auto sim = session.start_simulator(with_no_pace(simulator));
        auto program = session.start_program(args, Input::DevNull);
        return finish(*program, session);
    }

    static std::vector<std::string> with_no_pace(std::vector<std::string> args) {
        args.push_back("--no-pace");
        return args;
    }

    // Standard output in CRLF lines, the same texts as on Linux.
    static void expect_same_texts(const Outcome& windows, const Outcome& linux) {
        int bareLf = 0;
        EXPECT_EQ(with_lf(windows.output, bareLf), linux.output);
        EXPECT_EQ(bareLf, 0) << "line ends without CR in: " << windows.output;
    }

    std::string chequeFile(const std::vector<support::Cheque>& cheques) {
        const fs::path path = fs::path(reports_.path()) / ("cheques" + std::to_string(++files_) + ".txt");
        std::ofstream(path, std::ios::binary) << support::cheque_lines(cheques);
        return path.string();
    }

    Session session_for_fallback_;

private:
    support::TempDir reports_{"puxador-wine-reports"};
    int files_ = 0;
};

// Every way a report can end that the line can show on a pseudo-terminal:
// the same outcome on Windows as on Linux.
TEST_F(WineTest, EachReportEndsAsOnLinux) {
    struct Case {
        const char* name;
        std::vector<std::string> simulator;  // besides the cheques
        int cheques;                         // sent from a file of varied ones, unless 0
        int exitCode;
    };
    const Case cases[] = {
        // 40 records: four whole windows of nine and a part.
        {"a good report", {}, 40, 1},
        {"bytes before the sync byte", {"--garbage", "7"}, 3, 1},
        {"a checksum error", {"--bad-checksum"}, 3, 0},
        {"quiet inside the frame", {"--silence-after", "20"}, 3, 0},
        {"a length above 5850", {"--length", "5851"}, 3, 0},
        {"no whole cheque", {"--payload-hex", "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> simulator;
        if (c.cheques > 0) simulator = {"--cheques", chequeFile(support::varied_cheques(c.cheques))};
        simulator.insert(simulator.end(), c.simulator.begin(), c.simulator.end());

        const Outcome linux = run_linux(simulator, LINE_9600_8N1);
        const Outcome windows = run_windows(simulator, LINE_9600_8N1);

        ASSERT_TRUE(linux.status.exited_with(c.exitCode)) << linux.status.describe() << "\n" << linux.errors;
        EXPECT_TRUE(windows.status.exited_with(c.exitCode)) << windows.status.describe() << "\nstderr:\n"
                                                            << windows.errors;
        expect_same_texts(windows, linux);
        ASSERT_EQ(windows.tableWritten, linux.tableWritten);
        if (!linux.tableWritten) continue;
        // Byte 0 the version, bytes 1-3 the date of the run, then the rest.
        ASSERT_EQ(windows.table.size(), linux.table.size());
        ASSERT_GE(linux.table.size(), 4u);
        EXPECT_EQ(windows.table[0], linux.table[0]);
        EXPECT_TRUE(windows.table.compare(4, std::string::npos, linux.table, 4, std::string::npos) == 0)
            << "the tables differ after the header's date";
    }
}

// Wine takes the user's language from LANG through the C library, so a
// made locale (LOCPATH) turns the interface language Portuguese: standard
// error follows it, standard output is the same byte for byte, and the
// summary's total is the Linux build's in the language's number format.
TEST_F(WineTest, StandardErrorFollowsTheUsersLanguage) {
    std::string why;
    const std::vector<std::string> portuguese = support::portuguese_environment(&why);
    if (portuguese.empty()) GTEST_SKIP() << "no Portuguese locale: " << why;
    const std::vector<std::string> simulator = {"--cheques", chequeFile(support::varied_cheques(40))};
    std::vector<std::string> args = LINE_9600_8N1;
    args.insert(args.begin(), "--csv");

    const Outcome linux = run_linux(simulator, args);
    const Outcome english = run_windows(simulator, args);
    const Outcome inPortuguese = run_windows(simulator, args, portuguese);
    ASSERT_TRUE(linux.status.exited_with(1)) << linux.errors;
    EXPECT_TRUE(english.status.exited_with(1)) << english.errors;
    EXPECT_TRUE(inPortuguese.status.exited_with(1)) << inPortuguese.errors;
    EXPECT_EQ(inPortuguese.output, english.output);
    expect_same_texts(english, linux);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(linux.errors, m, std::regex("40 cheques, total ([0-9,]+)\\.([0-9]{2}),")))
        << linux.errors;
    const std::string whole = m[1].str();
    const std::string cents = m[2].str();
    std::string wholePortuguese = whole;
    std::replace(wholePortuguese.begin(), wholePortuguese.end(), ',', '.');
    // The paths are Windows' (a drive letter, backslashes), the line ends CRLF.
    const std::string path = "[A-Z]:\\\\[^\r\n]*\\\\";
    EXPECT_TRUE(std::regex_match(
        english.errors,
        std::regex("puxador: 40 cheques, total " + std::regex_replace(whole, std::regex("\\."), "\\.") +
                   "\\." + cents + ", written to " + path + "qrdout\\.dbf and " + path + "qrdout\\.csv\r\n")))
        << english.errors;
    EXPECT_TRUE(std::regex_match(
        inPortuguese.errors,
        std::regex("puxador: 40 cheques, total " +
                   std::regex_replace(wholePortuguese, std::regex("\\."), "\\.") + "," + cents +
                   ", gravados em " + path + "qrdout\\.dbf e " + path + "qrdout\\.csv\r\n")))
        << inPortuguese.errors;

    // A refusal, its accents in UTF-8 on a pipe.
    for (const bool inLanguage : {false, true}) {
        SCOPED_TRACE(inLanguage ? "Portuguese" : "English");
        Session session{support::ProgramStart{
            WINDOWS_PROGRAM, {}, inLanguage ? portuguese : std::vector<std::string>{}, true}};
        auto program = session.start_program({"1", "19200", "n", "8", "1"}, Input::DevNull);
        EXPECT_TRUE(program->wait(RUN_TIMEOUT_MS).exited_with(0));
        EXPECT_EQ(program->output(), with_crlf(BANNER + USAGE));
        EXPECT_EQ(program->errors(),
                  inLanguage
                      ? "puxador: a velocidade '19200' n\xC3\xA3o \xC3\xA9 uma de 9600 4800 2400 1200 600 "
                        "300 150 110\r\n"
                      : "puxador: speed '19200' is not one of 9600 4800 2400 1200 600 300 150 110\r\n");
    }
}

TEST_F(WineTest, BadArgumentsGiveTheUsageTextAndExitZero) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"?"}, {"3", "9600", "n", "8", "1"}, {"1", "19200", "n", "8", "1"}, {"1", "9600", "n", "8"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        Session session{UNDER_WINE};
        auto program = session.start_program(args, Input::DevNull);
        const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << program->errors();
        EXPECT_EQ(program->output(), with_crlf(BANNER + USAGE));
    }
}

// The port's name in the message is the Windows device and its reason
// Windows' text; the rest is what the Linux build says for a missing port.
TEST_F(WineTest, AMissingPortIsUnavailable) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> windowsEnvironment;
        std::vector<std::string> linuxEnvironment;
        const char* device;  // the Windows one in the message
    };
    const Case cases[] = {
        // The session maps COM2 to a link nobody made.
        {"a port that leads nowhere", {"2", "9600", "n", "8", "1"}, {}, {}, "COM2"},
        // Wine has no COM250 at all.
        {"a port Windows does not have",
         LINE_9600_8N1,
         {"PUXADOR_COM1=COM250"},
         {"PUXADOR_COM1=ports/none"},
         "COM250"},
    };
    // "...indisponivel (" and what follows the device's reason.
    const auto split = [](const std::string& output, std::string& reason) {
        const std::size_t open = output.find(" indisponivel (");
        const std::size_t close = output.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) return output;
        const std::size_t from = open + std::string_view(" indisponivel (").size();
        reason = output.substr(from, close - from);
        return output.substr(0, from) + output.substr(close);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session linuxSession;
        support::ProcessOptions linuxOptions{{support::PROGRAM}, linuxSession.dir()};
        linuxOptions.argv.insert(linuxOptions.argv.end(), c.args.begin(), c.args.end());
        linuxOptions.environment = c.linuxEnvironment;
        Process linux(linuxOptions);
        ASSERT_TRUE(linux.wait(RUN_TIMEOUT_MS).exited_with(0)) << linux.errors();

        Session session;
        support::ProcessOptions options{{WINDOWS_PROGRAM}, session.dir()};
        options.argv.insert(options.argv.end(), c.args.begin(), c.args.end());
        options.underWine = true;
        options.environment = c.windowsEnvironment;
        Process program(options);
        const ExitStatus status = program.wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << program.errors();

        int bareLf = 0;
        std::string windowsReason, linuxReason;
        EXPECT_EQ(split(with_lf(program.output(), bareLf), windowsReason),
                  split(linux.output(), linuxReason));
        EXPECT_EQ(bareLf, 0);
        EXPECT_TRUE(windowsReason.starts_with(std::string(c.device) + ": ")) << program.output();
        EXPECT_GT(windowsReason.size(), std::strlen(c.device) + 2) << "no reason given: " << program.output();
        EXPECT_FALSE(fs::exists(session.file("qrdout.dbf")));
    }
}

// The port the shortcut names with --device, in the DOS habit too, wins
// over the environment; a variable too long for any device's name is
// refused by its name, never replaced by COM1.
TEST_F(WineTest, TheDeviceOptionNamesThePortAndAnOverlongVariableIsRefused) {
    const std::vector<std::string> simulator = {"--cheques", chequeFile(support::varied_cheques(3))};
    const Outcome linux = run_linux(simulator, LINE_9600_8N1);
    ASSERT_TRUE(linux.status.exited_with(1)) << linux.errors;
    for (const char* device : {"COM4", "COM4:", "com4:"}) {
        SCOPED_TRACE(device);
        Session session{{WINDOWS_PROGRAM, {}, {"PUXADOR_COM1=COM1"}, true}};
        std::vector<std::string> late = with_no_pace(simulator);
        late.insert(late.end(), {"--delay", "1"});
        auto sim = session.start_simulator_on_wine_port("com4", late);
        std::vector<std::string> args = {"--device", device};
        args.insert(args.end(), LINE_9600_8N1.begin(), LINE_9600_8N1.end());
        auto program = session.start_program(args, Input::DevNull);
        const Outcome windows = finish(*program, session);
        EXPECT_TRUE(windows.status.exited_with(1)) << windows.status.describe() << "\n" << windows.errors;
        expect_same_texts(windows, linux);
        EXPECT_EQ(windows.table.size(), linux.table.size());
    }

    // COM1 and its link would answer if the program fell back to it.
    auto sim = session_for_fallback_.start_simulator_on_wine_com1({"--random", "3", "--delay", "60"});
    const std::string overlong = "COM" + std::string(597, '9');
    Session session{{WINDOWS_PROGRAM, {}, {"PUXADOR_COM1=" + overlong}, true}};
    auto program = session.start_program(LINE_9600_8N1, Input::DevNull);
    const Outcome windows = finish(*program, session);
    EXPECT_TRUE(windows.status.exited_with(0)) << windows.status.describe();
    EXPECT_EQ(windows.output,
              with_crlf(BANNER + "Erro: porta COM1 indisponivel (PUXADOR_COM1 holds 600 characters, "
                                 "more than a device name may have (255))\n"));
}

// A small volume mounted on the working folder: its own free space counts,
// not the drive's. The session runs in a mount namespace of its own, so
// the mount is seen by Wine and by nobody outside.
TEST_F(WineTest, AFullVolumeMountedOnTheFolderIsWarnedOfAndEndsInDiskFull) {
    if (geteuid() != 0 || getenv("PUXADOR_NO_SERIAL") == nullptr)
        GTEST_SKIP() << "mounting a small tmpfs needs root in the session's own mount namespace";
    Session session{UNDER_WINE};
    const fs::path disk = session.file("disk");
    fs::create_directory(disk);
    const long units = 16;  // a 390-cheque table needs about 80
    const std::string size = "size=" + std::to_string(units * sysconf(_SC_PAGESIZE));
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    struct Unmount {
        fs::path at;
        ~Unmount() { (void)umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};

    std::vector<std::string> simulator = {"--cheques", chequeFile(support::varied_cheques(390)), "--no-pace",
                                          "--delay", "1"};
    auto sim = session.start_simulator_on_wine_com1(simulator);
    auto program = session.start_program(LINE_9600_8N1, Input::DevNull, UNDER_WINE, disk.string());
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << program->errors();
    const std::string bytes = std::to_string(units * sysconf(_SC_PAGESIZE));
    EXPECT_NE(
        program->errors().find("puxador: .: only " + bytes +
                               " bytes free; the table of a full report (390 cheques) takes 322847 bytes"),
        std::string::npos)
        << program->errors();
    EXPECT_TRUE(program->output().ends_with("Erro: disco cheio\r\n")) << program->output();
    EXPECT_GT(fs::file_size(disk / "qrdout.dbf"), 0u);
}

const std::string FILE_HOLDER = PUXADOR_WINDOWS_HOLDER;

// Another Windows program holding a file of the session's directory with
// this sharing (FILE_SHARE_READ 1, WRITE 2, DELETE 4) while it lives.
std::unique_ptr<Process> hold(const Session& session, const std::string& name, int sharing) {
    support::ProcessOptions options{{FILE_HOLDER, name, std::to_string(sharing)}, session.dir()};
    options.underWine = true;
    options.input = Input::Pipe;
    auto holder = std::make_unique<Process>(options);
    if (!holder->wait_for_output("held", RUN_TIMEOUT_MS))
        throw std::runtime_error("the holder did not start: " + holder->errors());
    return holder;
}

const std::string OLD_TABLE = "an earlier qrdout.dbf, to be kept";

// An old file held open by another program, whatever it shares (an
// antivirus, an indexer or a backup agent shares even the delete, which then
// only marks the file): refused in place of the prompt, the old table kept.
TEST_F(WineTest, AnOldFileHeldOpenWithAnySharingIsRefusedBeforeThePrompt) {
    struct Case {
        const char* name;
        std::vector<int> sharings;
    };
    const Case cases[] = {
        {"qrdout.dbf", {0, 1, 2, 3, 4, 5, 6, 7}}, {"qrdout.csv", {5, 7}}, {"qrdout.csv.part", {7}}};
    for (const Case& c : cases) {
        for (const int sharing : c.sharings) {
            SCOPED_TRACE(std::string(c.name) + " shared " + std::to_string(sharing));
            Session session{UNDER_WINE};
            session.write_file("qrdout.dbf", OLD_TABLE);
            if (std::string(c.name) != "qrdout.dbf") session.write_file(c.name, "old");
            auto holder = hold(session, c.name, sharing);
            // The companion's temporary name is judged when one is asked for.
            std::vector<std::string> args = {"--csv"};
            args.insert(args.end(), LINE_9600_8N1.begin(), LINE_9600_8N1.end());
            auto program = session.start_program(args, Input::DevNull);
            const Outcome outcome = finish(*program, session);
            EXPECT_TRUE(outcome.status.exited_with(0)) << outcome.status.describe();
            EXPECT_EQ(outcome.output, with_crlf(BANNER + "Erro: criacao de qrdout.dbf !!!\n"));
            EXPECT_NE(outcome.errors.find("puxador: " + std::string(c.name) + ": "), std::string::npos)
                << outcome.errors;
            EXPECT_EQ(outcome.table, OLD_TABLE);
        }
    }
}

// The same holder coming while the run waits for the machine: its delete
// of the old table only marks it, and no "OK" may stand over a table that
// vanishes with the other program's handle.
TEST_F(WineTest, NoOkOverATableMarkedForDeletionDuringTheWait) {
    Session session{UNDER_WINE};
    session.write_file("qrdout.dbf", OLD_TABLE);
    auto sim = session.start_simulator_on_wine_com1(
        {"--cheques", chequeFile(support::varied_cheques(3)), "--no-pace", "--delay", "3"});
    auto program = session.start_program(LINE_9600_8N1, Input::DevNull);
    ASSERT_TRUE(program->wait_for_output(with_crlf(PROMPT), RUN_TIMEOUT_MS)) << program->output();
    auto holder = hold(session, "qrdout.dbf", 7);
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << program->errors();
    EXPECT_EQ(program->output().find("\nOK\r\n"), std::string::npos) << program->output();
    EXPECT_NE(program->output().find("Erro: criacao de qrdout.dbf !!!\r\n"), std::string::npos)
        << program->output();
}

// "OK" promises that the table is on the disk: the sync by name must reach
// the disk. Under Wine FlushFileBuffers is an fsync of the program's own
// process, which strace sees.
TEST_F(WineTest, TheTablesSyncReachesTheDiskBeforeOk) {
    if (!fs::exists("/usr/bin/strace")) GTEST_SKIP() << "needs strace (scripts/deps.sh installs it)";
    Session session{UNDER_WINE};
    const std::string trace = session.file("fsync.trace");
    support::ProgramStart start = UNDER_WINE;
    start.launcher = {"/usr/bin/strace",
                      "-f",
                      "-qq",
                      "-y",
                      "-e",
                      "trace=fsync,fdatasync",
                      "-o",
                      trace,
                      PUXADOR_SOURCE_DIR "/scripts/wine-run"};
    auto sim = session.start_simulator_on_wine_com1(
        {"--cheques", chequeFile(support::varied_cheques(3)), "--no-pace", "--delay", "1"});
    auto program = session.start_program(LINE_9600_8N1, Input::DevNull, start);
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    ASSERT_TRUE(status.exited_with(1)) << status.describe() << "\n" << program->errors();
    ASSERT_TRUE(program->output().ends_with("OK\r\n")) << program->output();
    ASSERT_TRUE(fs::exists(trace)) << "strace did not run";
    const std::string traced = support::read_file(trace);
    EXPECT_NE(traced.find("/qrdout.dbf>) = 0"), std::string::npos) << "no sync of the table:\n" << traced;
}

// The machine stays silent (it would switch on only after a minute); the
// operator gives up with ESC.
class WineEscTest : public WineTest {
protected:
    void SetUp() override {
        WineTest::SetUp();
        if (HasFatalFailure()) return;
        simulator_ = session.start_simulator_on_wine_com1({"--random", "3", "--delay", "60"});
    }

    Session session{UNDER_WINE};
    std::unique_ptr<Process> simulator_;
};

TEST_F(WineEscTest, FromAPipe) {
    auto program = session.start_program(LINE_9600_8N1, Input::Pipe);
    ASSERT_TRUE(program->wait_for_output(with_crlf(PROMPT), RUN_TIMEOUT_MS))
        << program->output() << program->errors();
    program->write_input("\x1b");
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << program->errors();
    EXPECT_EQ(program->output(), with_crlf(BANNER + PROMPT));
}

// Standard input a terminal, which Wine makes the program's console.
TEST_F(WineEscTest, FromAConsole) {
    auto program = session.start_program(LINE_9600_8N1, Input::Terminal);
    ASSERT_TRUE(program->wait_for_output(with_crlf(PROMPT), RUN_TIMEOUT_MS))
        << program->output() << program->errors();
    session.keyboard().write_master("\x1b");
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << program->errors();
    EXPECT_EQ(program->output(), with_crlf(BANNER + PROMPT));
}

// tmux runs the program and plays the console window: standard input,
// output and error all on its terminal, as when the operator starts it.
class TmuxServer {
public:
    explicit TmuxServer(std::string socket) : socket_(std::move(socket)) {}
    ~TmuxServer() { (void)run({"kill-server"}); }
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    // tmux with these arguments; its standard output.
    std::string run(const std::vector<std::string>& args, bool* ok = nullptr) const {
        std::vector<std::string> argv = {"/usr/bin/tmux", "-S", socket_, "-f", "/dev/null"};
        argv.insert(argv.end(), args.begin(), args.end());
        Process tmux({argv, {}});
        const bool exited = tmux.wait(RUN_TIMEOUT_MS).exited_with(0);
        if (ok != nullptr) *ok = exited;
        return tmux.output();
    }
    std::string screen() const { return run({"capture-pane", "-p", "-t", "run"}); }

private:
    std::string socket_;
};

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// How a window starts the program: directly, as a shortcut does (the
// console is its own alone), with standard output redirected, or from cmd.
enum class Start { Alone, OutputRedirected, FromCmd };

// The program in a tmux window at its prompt; its exit status goes to
// statusFile when it ends.
void start_in_window(const TmuxServer& tmux, const Session& session, const std::string& statusFile,
                     Start how = Start::Alone) {
    // The Process runner checks the ports of what it starts; tmux starts
    // this program, so the check is made here.
    ASSERT_EQ(support::unsafe_wine_port(support::WINE_COM1), "");
    std::string program = quoted(PUXADOR_SOURCE_DIR "/scripts/wine-run") + " ";
    if (how == Start::FromCmd) program += "cmd /c ";
    program += quoted(WINDOWS_PROGRAM) + " 1 9600 n 8 1";
    if (how == Start::OutputRedirected) program += " >" + quoted(session.file("output.txt"));
    const std::string command = "cd " + quoted(session.dir()) + " && PUXADOR_COM1=COM1 PUXADOR_COM2=COM2 " +
                                program + "; echo $? >" + quoted(statusFile);
    bool started = false;
    tmux.run({"new-session", "-d", "-s", "run", "-x", "100", "-y", "30", command}, &started);
    ASSERT_TRUE(started);
    (void)tmux.run({"set-option", "-t", "run", "remain-on-exit", "on"});
    const std::string& log = how == Start::OutputRedirected ? session.file("output.txt") : std::string();
    ASSERT_TRUE(support::wait_until(
        [&] {
            const std::string shown = log.empty() ? tmux.screen() : support::read_file(log);
            return shown.find("Aguardando Impressora...") != std::string::npos;
        },
        RUN_TIMEOUT_MS))
        << tmux.screen();
}

// The exit status written once the program ended; empty after a time-out.
std::string status_when_ended(const std::string& statusFile, int timeoutMs = RUN_TIMEOUT_MS) {
    if (!support::wait_until([&] { return support::read_file(statusFile).ends_with("\n"); }, timeoutMs))
        return {};
    return support::read_file(statusFile);
}

const std::string KEY_WAIT = "Press a key to close this window.";

// The screen below a line: what the program wrote after it, without tmux's
// note of the end and Wine's own lines about a process it is tearing down
// ("wine client error:...: sendmsg: ..." now and then after a Ctrl-C).
std::string shown_after(const std::string& screen, const std::string& line) {
    std::string after = screen.substr(screen.find(line) + line.size());
    if (const std::size_t pane = after.find("Pane is dead"); pane != std::string::npos) after.erase(pane);
    std::string kept;
    std::size_t at = 0;
    while (at < after.size()) {
        const std::size_t end = std::min(after.find('\n', at), after.size());
        const std::string_view text(after.data() + at, end - at);
        if (!text.starts_with("wine client error:") && !text.starts_with("wine: ")) kept.append(text);
        kept += '\n';
        at = end + 1;
    }
    return kept;
}

// Started as a shortcut starts it, the window is the program's alone: after
// its last line it says so and waits for a key, on the console and never on
// standard output.
TEST_F(WineEscTest, FromATerminalWindow) {
    const std::string statusFile = session.file("status");
    TmuxServer tmux(session.file("tmux.socket"));
    start_in_window(tmux, session, statusFile);
    if (HasFatalFailure()) return;

    (void)tmux.run({"send-keys", "-t", "run", "Escape"});
    ASSERT_TRUE(support::wait_until([&] { return tmux.screen().find(KEY_WAIT) != std::string::npos; },
                                    RUN_TIMEOUT_MS))
        << tmux.screen();
    EXPECT_EQ(status_when_ended(statusFile, 1000), "") << "ended without waiting for a key";
    (void)tmux.run({"send-keys", "-t", "run", "x"});
    EXPECT_EQ(status_when_ended(statusFile), "0\n") << tmux.screen();
    const std::string screen = tmux.screen();
    EXPECT_NE(screen.find("Para interromper, tecle <ESC>"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Erro"), std::string::npos) << screen;
}

// In a console shared with cmd, or with standard output redirected, the
// program ends at once: a batch file or a shell goes on.
TEST_F(WineTest, NoWaitForAKeyInASharedConsoleOrWithOutputRedirected) {
    for (const Start how : {Start::OutputRedirected, Start::FromCmd}) {
        SCOPED_TRACE(how == Start::FromCmd ? "from cmd" : "output redirected");
        Session fresh{UNDER_WINE};
        auto silent = fresh.start_simulator_on_wine_com1({"--random", "3", "--delay", "60"});
        const std::string statusFile = fresh.file("status");
        TmuxServer tmux(fresh.file("tmux.socket"));
        start_in_window(tmux, fresh, statusFile, how);
        if (HasFatalFailure()) return;
        (void)tmux.run({"send-keys", "-t", "run", "Escape"});
        EXPECT_EQ(status_when_ended(statusFile), "0\n") << tmux.screen();
        EXPECT_EQ(tmux.screen().find(KEY_WAIT), std::string::npos) << tmux.screen();
        EXPECT_EQ(support::read_file(fresh.file("output.txt")).find(KEY_WAIT), std::string::npos);
    }
}

// Ctrl-C ends the run at once, and never with the status of success (Wine
// hands the low byte of STATUS_CONTROL_C_EXIT, 58, to Linux); nothing is
// printed after it (the cancel of the pending read showed as "Erro: porta
// COM1 indisponivel" in about half the runs), nor is a key waited for.
TEST_F(WineTest, CtrlCInATerminalWindowEndsTheRunWithoutSuccessAndPrintsNothingMore) {
    // A race: about one round in five showed it.
    for (int round = 1; round <= 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Session fresh{UNDER_WINE};
        auto silent = fresh.start_simulator_on_wine_com1({"--random", "3", "--delay", "60"});
        const std::string statusFile = fresh.file("status");
        TmuxServer tmux(fresh.file("tmux.socket"));
        start_in_window(tmux, fresh, statusFile);
        if (HasFatalFailure()) return;

        (void)tmux.run({"send-keys", "-t", "run", "C-c"});
        const std::string status = status_when_ended(statusFile);
        ASSERT_FALSE(status.empty()) << "still running after Ctrl-C:\n" << tmux.screen();
        EXPECT_NE(status, "1\n");
        EXPECT_NE(status, "0\n") << "Ctrl-C looked like ESC";
        const std::string screen = tmux.screen();
        const std::string lastLine = "Aguardando Impressora...";  // the prompt's last
        ASSERT_NE(screen.find(lastLine), std::string::npos) << screen;
        const std::string after = shown_after(screen, lastLine);
        EXPECT_EQ(after.find_first_not_of(" \r\n^C"), std::string::npos) << "[" << after << "]";
    }
}

// After "OK" the window waits for a key; a Ctrl-C there comes after the
// run's success was recorded and keeps its exit status 1 (it ended the run
// with 0xC000013A, which a batch file reads as nothing exported).
TEST_F(WineTest, CtrlCAfterTheSuccessKeepsTheExitStatus) {
    Session session{UNDER_WINE};
    auto sim = session.start_simulator_on_wine_com1(
        {"--cheques", chequeFile(support::varied_cheques(3)), "--no-pace", "--delay", "1"});
    const std::string statusFile = session.file("status");
    TmuxServer tmux(session.file("tmux.socket"));
    start_in_window(tmux, session, statusFile);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(support::wait_until([&] { return tmux.screen().find(KEY_WAIT) != std::string::npos; },
                                    RUN_TIMEOUT_MS))
        << tmux.screen();
    EXPECT_NE(tmux.screen().find("\nOK\n"), std::string::npos) << tmux.screen();
    (void)tmux.run({"send-keys", "-t", "run", "C-c"});
    EXPECT_EQ(status_when_ended(statusFile), "1\n") << tmux.screen();
    // Nothing more after the key-wait line: no second summary.
    const std::string after = shown_after(tmux.screen(), KEY_WAIT);
    EXPECT_EQ(after.find_first_not_of(" \r\n^C"), std::string::npos) << "[" << after << "]";
}

// The runner's own guard: a port that Wine maps to a real device (a fresh
// prefix gives the machine's /dev/ttyS0 the first free COM number), or a
// name whose mapping it cannot check, never reaches a program.
TEST_F(WineTest, APortOnARealDeviceIsNeverHandedToTheProgram) {
    const char* prefix = getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr);
    std::string realPort;
    for (int n = 1; n <= 32 && realPort.empty(); ++n) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(
            fs::path(prefix) / "dosdevices" / ("com" + std::to_string(n)), ec);
        if (!ec && target.string().starts_with("/dev/tty")) realPort = "COM" + std::to_string(n);
    }
    std::vector<std::string> names = {"\\\\.\\PIPE\\x", "Z:\\dev\\ttyS0", "/dev/ttyS0"};
    if (!realPort.empty()) names.insert(names.end(), {realPort, "\\\\.\\" + realPort});
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_NE(support::unsafe_wine_port(name), "");
        Session session;
        support::ProcessOptions options{{WINDOWS_PROGRAM, "1", "9600", "n", "8", "1"}, session.dir()};
        options.underWine = true;
        options.environment = {"PUXADOR_COM1=" + name};
        EXPECT_THROW(Process program(options), std::runtime_error);
    }
    if (realPort.empty())
        GTEST_SKIP() << "Wine maps no COM port to a terminal device here; only the names were tried";
}

// What Wine does not show; each needs a run on Windows itself.
TEST(WineLimits, APortHeldByAnotherProgramIsUnavailable) {
    GTEST_SKIP() << "needs real Windows: under Wine a second CreateFileW of a COM port that a run holds "
                    "succeeds, so no run sees \"Access is denied\"";
}

TEST(WineLimits, EachRunLeavesARecordInTheApplicationLog) {
    GTEST_SKIP() << "needs real Windows: Wine keeps no event log that could be read back";
}

TEST(WineLimits, ALateCtrlCAfterTheSuccessSendsNoSecondRecord) {
    GTEST_SKIP() << "needs real Windows: Wine keeps no event log that could be read back (the exit status "
                    "is tested above)";
}

TEST(WineLimits, AStartFromExplorerWaitsForAKey) {
    GTEST_SKIP() << "needs real Windows: a console window of the program's own from Explorer or the "
                    "Start menu (here tmux plays it, and GetConsoleProcessList counts the program alone)";
}

TEST(WineLimits, ClosingTheConsoleWindowPutsThePortBack) {
    GTEST_SKIP() << "needs real Windows: a console window to close (under Wine the console is a Linux "
                    "terminal)";
}

}  // namespace
