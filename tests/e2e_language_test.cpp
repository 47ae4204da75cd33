// The program in the user's language: the same runs with Portuguese and
// with English chosen give the same console texts byte for byte and the
// same exit status, and each its own lines on standard error, read by GNU
// gettext from the build tree's catalogue. The locale comes from localedef
// (support::portuguese_environment); without it these tests skip, saying why.
#include <sys/ioctl.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/console_texts.h"
#include "support/language.h"
#include "support/session.h"

namespace {

using support::BANNER;
using support::ExitStatus;
using support::Input;
using support::RUN_TIMEOUT_MS;
using support::Session;
using support::USAGE;

const std::vector<std::string> LINE_9600_8N1 = {"1", "9600", "n", "8", "1"};

class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        portuguese_ = support::portuguese_environment(&why);
        if (portuguese_.empty()) GTEST_SKIP() << "no Portuguese locale: " << why;
    }

    struct Run {
        ExitStatus status;
        std::string output;
        std::string errors;  // without the lines naming the port's other holders
    };

    // One run in its own directory, every "{dir}" of the texts it is
    // compared with standing for that directory; cheques, when not 0, of
    // 1,234.56 each, sent by the simulator.
    static Run run(const std::vector<std::string>& environment, const std::vector<std::string>& args,
                   int cheques, const std::vector<std::string>& launcher, std::string& dir) {
        Session session(support::ProgramStart{support::PROGRAM, launcher, environment, false});
        dir = session.dir();
        std::unique_ptr<support::Process> simulator;
        if (cheques > 0) {
            std::string lines;
            for (int i = 0; i < cheques; ++i) lines += std::to_string(i % 28 + 1) + " 12 0 4660 1 123456 0\n";
            simulator = session.start_simulator(
                {"--cheques", session.write_file("cheques.txt", lines), "--no-pace"});
        }
        auto program = session.start_program(args, Input::DevNull);
        Run r;
        r.status = program->wait(RUN_TIMEOUT_MS);
        r.output = program->output();
        r.errors = support::without_port_holders(program->errors());
        if (simulator) (void)simulator->wait(RUN_TIMEOUT_MS);
        return r;
    }

    static std::string in_dir(std::string text, const std::string& dir) {
        for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
        return text;
    }

    std::vector<std::string> portuguese_;
};

TEST_F(LanguageTest, StandardErrorFollowsTheLanguageAndStandardOutputDoesNot) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int cheques;
        std::vector<std::string> launcher;
        std::string english;
        std::string portuguese;
    };
    std::vector<std::string> withCsv = LINE_9600_8N1;
    withCsv.insert(withCsv.begin(), "--csv");
    std::vector<std::string> optionLast = LINE_9600_8N1;
    optionLast.push_back("--csv");
    const Case cases[] = {
        {"a whole run with its companion",
         withCsv,
         3,
         {},
         "puxador: 3 cheques, total 3,703.68, written to {dir}/qrdout.dbf and {dir}/qrdout.csv\n",
         "puxador: 3 cheques, total 3.703,68, gravados em {dir}/qrdout.dbf e {dir}/qrdout.csv\n"},
        // 20 KiB: the third record buffer of nine does not fit. The
        // system's reason stays as the system gives it.
        {"a table cut short by the file-size limit",
         LINE_9600_8N1,
         390,
         {"/bin/bash", "-c", "ulimit -f 20 && exec \"$0\" \"$@\""},
         "puxador: qrdout.dbf: File too large\npuxador: {dir}/qrdout.dbf holds 18 of 390 cheques received\n",
         "puxador: qrdout.dbf: File too large\npuxador: {dir}/qrdout.dbf contém 18 dos 390 cheques "
         "recebidos\n"},
        {"a wrong speed",
         {"1", "19200", "n", "8", "1"},
         0,
         {},
         "puxador: speed '19200' is not one of 9600 4800 2400 1200 600 300 150 110\n",
         "puxador: a velocidade '19200' não é uma de 9600 4800 2400 1200 600 300 150 110\n"},
        {"an option after the arguments",
         optionLast,
         0,
         {},
         "puxador: '--csv' is an option: options come before the five arguments (puxador --csv 1 9600 n 8 "
         "1)\n",
         "puxador: '--csv' é uma opção: as opções vêm antes dos cinco argumentos (puxador --csv 1 9600 n 8 "
         "1)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dirEnglish;
        std::string dirPortuguese;
        const Run english = run({}, c.args, c.cheques, c.launcher, dirEnglish);
        const Run portuguese = run(portuguese_, c.args, c.cheques, c.launcher, dirPortuguese);
        EXPECT_EQ(portuguese.output, english.output);
        EXPECT_EQ(portuguese.status.describe(), english.status.describe());
        EXPECT_EQ(english.errors, in_dir(c.english, dirEnglish));
        EXPECT_EQ(portuguese.errors, in_dir(c.portuguese, dirPortuguese));
    }
}

// GNU gettext's order: LANGUAGE, then LC_ALL, LC_MESSAGES, LANG; a locale
// that is C keeps English whatever LANGUAGE says.
TEST_F(LanguageTest, TheVariablesChooseAsGettextDoes) {
    const std::string locpath = portuguese_[1];
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        bool portuguese;
    };
    const Case cases[] = {
        {"LANG", {"LANG=pt_BR.UTF-8", locpath}, true},
        {"LC_MESSAGES alone", {"LC_MESSAGES=pt_BR.UTF-8", locpath}, true},
        {"LC_ALL over LANG", {"LANG=pt_BR.UTF-8", "LC_ALL=C", locpath}, false},
        {"LANGUAGE over LANG", {"LANG=pt_BR.UTF-8", "LANGUAGE=en", locpath}, false},
        {"LANGUAGE names Portuguese among others", {"LANG=pt_BR.UTF-8", "LANGUAGE=de:pt_BR", locpath}, true},
        // Any Portuguese gets the catalogue of Brazil, as on Windows.
        {"LANGUAGE names Portugal's Portuguese", {"LANG=pt_BR.UTF-8", "LANGUAGE=pt_PT", locpath}, true},
        {"LANGUAGE names Portuguese alone", {"LANG=pt_BR.UTF-8", "LANGUAGE=pt", locpath}, true},
        {"a locale that was never made", {"LANG=pt_BR.UTF-8", "LOCPATH=/nonexistent"}, false},
        {"nothing set", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir;
        const Run r = run(c.environment, {"1", "19200", "n", "8", "1"}, 0, {}, dir);
        EXPECT_EQ(r.output, BANNER + USAGE);
        EXPECT_EQ(r.errors,
                  c.portuguese
                      ? "puxador: a velocidade '19200' não é uma de 9600 4800 2400 1200 600 300 150 110\n"
                      : "puxador: speed '19200' is not one of 9600 4800 2400 1200 600 300 150 110\n");
    }
}

// The progress line in Portuguese on a narrow terminal: cut to the width in
// characters, never inside an accented letter's two bytes.
TEST_F(LanguageTest, TheProgressLineIsCutBetweenCharacters) {
    Session session(support::ProgramStart{support::PROGRAM, {}, portuguese_, false});
    support::Pty errorTerminal;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 17;  // 16 characters: "Recebendo relató", whose last is two bytes
    ASSERT_EQ(ioctl(errorTerminal.master(), TIOCSWINSZ, &size), 0);
    std::string lines;
    for (int i = 0; i < 60; ++i) lines += "1 12 0 4660 1 123456 0\n";
    auto simulator = session.start_simulator(
        {"--cheques", session.write_file("c.txt", lines), "--baud", "9600"});
    support::ProcessOptions options;
    options.argv = {support::PROGRAM, "1", "9600", "n", "8", "1"};
    options.cwd = session.dir();
    options.environment = portuguese_;
    options.errorTerminal = &errorTerminal;
    support::Process program(options);
    EXPECT_TRUE(program.wait(RUN_TIMEOUT_MS).exited_with(1));
    (void)simulator->wait(RUN_TIMEOUT_MS);
    const std::string screen = errorTerminal.read_master(200);
    static const std::regex DRAW("\r([^\r\n\x1b]+)\x1b\\[K");
    int draws = 0;
    for (auto it = std::sregex_iterator(screen.begin(), screen.end(), DRAW); it != std::sregex_iterator();
         ++it) {
        EXPECT_EQ((*it)[1].str(), "Recebendo relat\xC3\xB3");
        ++draws;
    }
    EXPECT_GT(draws, 0) << screen;
}

}  // namespace
