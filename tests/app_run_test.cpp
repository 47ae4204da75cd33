// Whole runs of run_program over the fake platform: what the operator sees,
// byte for byte, and the result that becomes the exit status.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/run.h"
#include "fake/fake_operator.h"
#include "fake/fake_platform.h"
#include "link/report.h"
#include "link/serial_line.h"
#include "support/argv.h"
#include "support/console_texts.h"
#include "support/frames.h"

namespace {

using support::BANNER;
using support::bytes;
using support::frame;
using support::PROMPT;
using support::USAGE;
const LineSettings INITIAL = {0, 0xE0, 0x00, 0x03, 0x00};

// What --help adds on standard error, with the fake's devices.
const std::string HELP =
    "Options, before the five arguments:\n"
    "  --csv            also write qrdout.csv, the table for spreadsheets\n"
    "  --device DEVICE  open DEVICE for the port argument in this run,\n"
    "                   in place of PUXADOR_COM1 or PUXADOR_COM2\n"
    "  --help           this text\n"
    "  --version        the version alone\n"
    "Environment:\n"
    "  PUXADOR_COM1     the device of port 1 (now ports/com1)\n"
    "  PUXADOR_COM2     the device of port 2 (now ports/com2)\n"
    "These lines are in Portuguese where the user's language is Portuguese\n"
    "(on Linux LANGUAGE, LC_ALL, LC_MESSAGES or LANG), in English otherwise.\n"
    "Exit status: 1 when the table was written, 0 otherwise.\n";

// Everything a run reads or leaves behind, as a fresh process finds it.
void fresh_run_state() {
    fake::reset();
    lineSettings = INITIAL;
    reportBuffer = {};
}

class RunProgramTest : public ::testing::Test {
protected:
    void SetUp() override { fresh_run_state(); }

    static bool run(std::vector<std::string> words) {
        support::Argv argv(std::move(words));
        return run_program(argv.count(), argv.data());
    }
};

// The port is not touched before the arguments are accepted, and a refusal
// after some of them passed leaves the line as it was. Which words the parse
// refuses is the command line's own test; here, one refusal of each kind.
TEST_F(RunProgramTest, ArgumentsThatDoNotFitGiveTheUsageText) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"nothing to parse", {}},
        {"refused after the port and the speed passed", {"2", "300", "x", "8", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run_state();
        fake::serial_script(bytes({0x55, 0x00, 0x00, 0x00}));
        EXPECT_FALSE(run(c.words));
        EXPECT_EQ(fake::console(), BANNER + USAGE);
        EXPECT_TRUE(fake::serial_trace().empty());
        EXPECT_EQ(lineSettings, INITIAL);
    }
}

// What the operator sees for the options and for a refusal: the usage text
// on standard output as ever, the reason on standard error; no port touched.
TEST_F(RunProgramTest, OptionsAndRefusalsBeforeTheRun) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string console;
        std::string errors;
        std::size_t logLines;
    };
    const Case cases[] = {
        {"version", {"--version"}, "puxador 1.0\n", "", 0},
        {"version, whatever follows", {"--version", "1", "9600", "n", "8", "1"}, "puxador 1.0\n", "", 0},
        {"help", {"--help"}, BANNER + USAGE, HELP, 1},
        {"help before valid arguments", {"--help", "1", "9600", "n", "8", "1"}, BANNER + USAGE, HELP, 1},
        {"a wrong speed",
         {"1", "19200", "n", "8", "1"},
         BANNER + USAGE,
         "puxador: speed '19200' is not one of 9600 4800 2400 1200 600 300 150 110\n",
         1},
        {"a wrong speed after csv",
         {"--csv", "1", "19200", "n", "8", "1"},
         BANNER + USAGE,
         "puxador: speed '19200' is not one of 9600 4800 2400 1200 600 300 150 110\n",
         1},
        {"csv alone", {"--csv"}, BANNER + USAGE, "", 1},
        {"an unknown option",
         {"--cvs", "1", "9600", "n", "8", "1"},
         BANNER + USAGE,
         "puxador: unknown option '--cvs' (puxador --help lists the options)\n",
         1},
        {"an option after the arguments",
         {"1", "9600", "n", "8", "1", "--csv"},
         BANNER + USAGE,
         "puxador: '--csv' is an option: options come before the five arguments (puxador --csv 1 9600 n 8 "
         "1)\n",
         1},
        {"an option in place of the last argument",
         {"1", "9600", "n", "8", "--csv"},
         BANNER + USAGE,
         "puxador: '--csv' is an option: options come before the five arguments (puxador --csv 1 9600 n 8 "
         "1)\n",
         1},
        {"a device option without a device",
         {"--device", "", "1", "9600", "n", "8", "1"},
         BANNER + USAGE,
         "puxador: option --device needs a device name after it\n",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run_state();
        EXPECT_FALSE(run(c.words));
        EXPECT_EQ(fake::console(), c.console);
        EXPECT_EQ(fake::diagnostics(), c.errors);
        EXPECT_TRUE(fake::serial_trace().empty());
        EXPECT_EQ(fake::log_lines().size(), c.logLines);
        EXPECT_EQ(lineSettings, INITIAL);
        // The last step of every run, whatever came before.
        EXPECT_EQ(fake::hold_lines(), std::vector<std::string>{"Press a key to close this window."});
    }
}

// --device names the device of the port argument, and of it alone.
TEST_F(RunProgramTest, TheDeviceOptionNamesThePortArgumentsDevice) {
    for (const std::uint8_t port : {0, 1}) {
        SCOPED_TRACE(port);
        fresh_run_state();
        fake::push_keys({27});
        EXPECT_FALSE(run({"--device", "/dev/ttyUSB3", std::to_string(port + 1), "9600", "n", "8", "1"}));
        EXPECT_EQ(fake::console(), BANNER + PROMPT);
        EXPECT_EQ(serial_device(port), "/dev/ttyUSB3");
        EXPECT_EQ(serial_device(1 - port), port == 0 ? "ports/com2" : "ports/com1");
    }
}

TEST_F(RunProgramTest, FailedTransfersEndTheRunAfterTheirMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<int> keys;
        std::vector<fake::Event> script;
        std::string unavailable;
        std::string console;
    };
    const Case cases[] = {
        {"ESC while waiting", {"1", "9600", "n", "8", "1"}, {27}, {}, "", BANNER + PROMPT},
        {"wrong checksum",
         {"1", "9600", "n", "8", "1"},
         {},
         bytes({0x13, 0x55, 0x00, 0x01, 0x07, 0x08}),
         "",
         BANNER + PROMPT + "Erro: checksum\n"},
        {"silence after the length",
         {"1", "9600", "n", "8", "1"},
         {},
         bytes({0x55, 0x00, 0x0F, 0x01}),
         "",
         BANNER + PROMPT + "Erro: falha na comunicacao\n"},
        {"oversized report",
         {"1", "9600", "n", "8", "1"},
         {},
         bytes({0x55, 0xFF, 0xFF}),
         "",
         BANNER + PROMPT + "Erro: relatorio maior que 5850 bytes\n"},
        {"second port unavailable",
         {"2", "2400", "O", "7", "2"},
         {},
         {},
         "Permission denied",
         BANNER + "Erro: porta COM2 indisponivel (ports/com2: Permission denied)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run_state();
        fake::push_keys(c.keys);
        fake::serial_script(c.script);
        if (!c.unavailable.empty()) fake::serial_unavailable(c.unavailable);
        EXPECT_FALSE(run(c.words));
        EXPECT_EQ(fake::console(), c.console);
        ASSERT_FALSE(fake::serial_trace().empty());
        EXPECT_EQ(fake::serial_trace().front(), c.words[0] == "1" ? "init 0 e3" : "init 1 ae");
    }
}

// A verified report goes on to the export, whose answer is the run's: true
// only when it printed "OK".
TEST_F(RunProgramTest, VerifiedReportIsHandedToTheExport) {
    // day 5, month 12, payee 7, bank 1 (or 1000, refused), 12.34
    const std::vector<std::uint8_t> writable = {5, 12, 0, 0, 7, 0, 1, 0, 0, 0x04, 0xD2, 0, 0, 0, 0};
    std::vector<std::uint8_t> refused = writable;
    refused[5] = 0x03;
    refused[6] = 0xE8;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> payload;
        bool ok;
        std::string ending;
    };
    const Case cases[] = {
        {"a cheque that can be written", writable, true, "OK\n"},
        {"a cheque whose bank is refused", refused, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run_state();
        fake::serial_script(frame(c.payload));
        EXPECT_EQ(run({"1", "9600", "n", "8", "1"}), c.ok);
        EXPECT_EQ(fake::console(), support::RUN_START + c.ending);
        EXPECT_EQ(fake::file_bytes("qrdout.dbf").size(), c.ok ? 706u + 826 + 1 : 707u);
        EXPECT_EQ(fake::events_left(), 0);
        EXPECT_EQ(fake::process_calls(), (std::vector<std::string>{"prepare", "lock .", "refusal qrdout.dbf",
                                                                   "refusal qrdout.csv"}));
    }
}

// The user's language changes standard error alone: the same runs in
// English and in Portuguese give the same console texts byte for byte, and
// each its own lines on standard error, the summary with the language's
// number format.
TEST_F(RunProgramTest, TheLanguageChangesStandardErrorAlone) {
    // Three cheques of 1,234.56, 0.01 and 999,999.99.
    const std::vector<std::uint8_t> payload = {
        1, 2, 0, 0, 7, 0, 1, 0x00, 0x01, 0xE2, 0x40, 0, 0, 0, 0,  // 123456 cents
        1, 2, 0, 0, 7, 0, 1, 0x00, 0x00, 0x00, 0x01, 0, 0, 0, 0,  // 1 cent
        1, 2, 0, 0, 7, 0, 1, 0x05, 0xF5, 0xE0, 0xFF, 0, 0, 0, 0,  // 99999999 cents
    };
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<std::uint64_t> freeUnits;  // before the prompt, then before each cheque
        std::string english;
        std::string portuguese;
    };
    const Case cases[] = {
        {"a whole run with its companion",
         {"--csv", "1", "9600", "n", "8", "1"},
         {1000},
         "puxador: 3 cheques, total 1,001,234.56, written to /office/qrdout.dbf and /office/qrdout.csv\n",
         "puxador: 3 cheques, total 1.001.234,56, gravados em /office/qrdout.dbf e /office/qrdout.csv\n"},
        {"a disk that fills before the third cheque",
         {"1", "9600", "n", "8", "1"},
         {1000, 1000, 1000, 0},
         "puxador: qrdout.dbf: no free block on its file system, 2 needed for the next cheque\n"
         "puxador: /office/qrdout.dbf holds 2 of 3 cheques received\n",
         "puxador: qrdout.dbf: nenhum bloco livre no seu sistema de arquivos, 2 necessários para o próximo "
         "cheque\n"
         "puxador: /office/qrdout.dbf contém 2 dos 3 cheques recebidos\n"},
        {"a wrong speed",
         {"1", "19200", "n", "8", "1"},
         {1000},
         "puxador: speed '19200' is not one of 9600 4800 2400 1200 600 300 150 110\n",
         "puxador: a velocidade '19200' não é uma de 9600 4800 2400 1200 600 300 150 110\n"},
        {"the help", {"--help"}, {1000}, HELP, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string console[2];
        std::string errors[2];
        for (int portuguese = 0; portuguese < 2; ++portuguese) {
            fresh_run_state();
            fake::set_language(portuguese ? "pt_BR" : "");
            fake::set_free_units(c.freeUnits);
            fake::serial_script(frame(payload));
            (void)run(c.words);
            console[portuguese] = fake::console();
            errors[portuguese] = fake::diagnostics();
        }
        EXPECT_EQ(console[1], console[0]);
        EXPECT_EQ(errors[0], c.english);
        if (!c.portuguese.empty()) {
            EXPECT_EQ(errors[1], c.portuguese);
        }
        EXPECT_NE(errors[1], errors[0]);
    }
    // Every option and variable of the help, in Portuguese too.
    fresh_run_state();
    fake::set_language("pt_BR");
    (void)run({"--help"});
    for (const char* word : {"--csv", "--device DISPOSITIVO", "--help", "--version", "PUXADOR_COM1",
                             "PUXADOR_COM2", "(agora ports/com1)", "LANG"})
        EXPECT_NE(fake::diagnostics().find(word), std::string::npos) << word;
}

// What is settled before the prompt: the start-up step, then, once the
// arguments passed, the directory. A refusal takes the prompt's place, and
// the port is never touched.
TEST_F(RunProgramTest, ChecksBeforeThePrompt) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::function<void()> arrange;
        bool prompted;
        std::string console;
        std::string diagnostics;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> all = {"prepare", "lock .", "refusal qrdout.dbf", "refusal qrdout.csv"};
    const Case cases[] = {
        {"standard descriptors cannot be made safe",
         {"1", "9600", "n", "8", "1"},
         [] { fake::fail_prepare(); },
         false,
         "",
         "puxador: cannot prepare the process: Bad file descriptor\n",
         {"prepare"}},
        {"the usage text takes no lock", {"?"}, [] {}, false, BANNER + USAGE, "", {"prepare"}},
        {"another run holds the directory",
         {"1", "9600", "n", "8", "1"},
         [] { fake::set_dir_lock(DirLock::Busy); },
         false,
         BANNER + "Erro: qrdout.dbf em uso por outra execucao\n",
         "",
         {"prepare", "lock ."}},
        {"the directory is not writable",
         {"2", "2400", "o", "7", "2"},
         [] { fake::set_create_refusal("Permission denied"); },
         false,
         BANNER + "Erro: criacao de qrdout.dbf !!!\n",
         "puxador: qrdout.dbf: Permission denied\n",
         {"prepare", "lock .", "refusal qrdout.dbf"}},
        {"a directory that cannot be locked still takes the report",
         {"1", "9600", "n", "8", "1"},
         [] { fake::set_dir_lock(DirLock::Unavailable, "Bad file descriptor"); },
         true,
         BANNER + PROMPT,
         "puxador: .: cannot be locked (Bad file descriptor); a second run here would not be refused\n",
         all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run_state();
        c.arrange();
        fake::push_keys({27});  // ESC ends a run that got as far as the wait
        EXPECT_FALSE(run(c.words));
        EXPECT_EQ(fake::console(), c.console);
        EXPECT_EQ(fake::diagnostics(), c.diagnostics);
        EXPECT_EQ(fake::process_calls(), c.calls);
        EXPECT_EQ(fake::serial_trace().empty(), !c.prompted);
        EXPECT_EQ(fake::calls(fake::Op::Delete) + fake::calls(fake::Op::Create), 0);
    }
}

}  // namespace
