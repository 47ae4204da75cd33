// What a run says beyond its console texts, over the fake platform: the one
// line it leaves in the system log for every way it can end, the line a
// fatal signal would send, and the other holders of its port on standard
// error.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "app/run.h"
#include "fake/fake_operator.h"
#include "fake/fake_platform.h"
#include "link/report.h"
#include "link/serial_line.h"
#include "support/argv.h"
#include "support/frames.h"

namespace {

using support::bytes;
using support::Events;
using support::operator+;

const LineSettings INITIAL = {0, 0xE0, 0x00, 0x03, 0x00};
const std::vector<std::string> LINE_9600_8N1 = {"1", "9600", "n", "8", "1"};
const std::string HEAD = "port COM1 (ports/com1) 9600 8N1, table /office/qrdout.dbf: ";

// A frame of whole cheques (15 bytes each) with its right checksum; a bank
// of 1000 does not fit its field.
Events cheque_frame(const std::vector<int>& banks) {
    std::vector<std::uint8_t> payload;
    for (int bank : banks) {
        const std::initializer_list<std::uint8_t> cheque = {5,
                                                            12,
                                                            0,
                                                            0x12,
                                                            0x34,
                                                            static_cast<std::uint8_t>(bank >> 8),
                                                            static_cast<std::uint8_t>(bank & 0xFF),
                                                            0,
                                                            0,
                                                            0x30,
                                                            0x39,
                                                            0,
                                                            0,
                                                            0,
                                                            0};
        payload.insert(payload.end(), cheque.begin(), cheque.end());
    }
    return support::frame(payload);
}

class RunLogTest : public ::testing::Test {
protected:
    void SetUp() override { fresh_run(); }

    // Everything a run reads or leaves behind, as a fresh process finds it:
    // before each test, and before each case of a table.
    static void fresh_run() {
        fake::reset();
        lineSettings = INITIAL;
        reportBuffer = {};
    }

    static bool run(std::vector<std::string> words) {
        support::Argv argv(std::move(words));
        return run_program(argv.count(), argv.data());
    }
};

TEST_F(RunLogTest, EveryRunLeavesOneLineThatSaysHowItEnded) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<int> keys;
        Events script;
        std::string unavailable;  // serial_init fails with this
        std::vector<std::uint64_t> freeUnits;
        bool failure;
        std::string line;
    };
    const Case cases[] = {
        {"usage", {"?"}, {}, {}, "", {}, false, "arguments not accepted, usage text shown"},
        {"ESC while waiting",
         LINE_9600_8N1,
         {27},
         {},
         "",
         {},
         false,
         HEAD + "no report received; abandoned with ESC, table left as it was"},
        {"ESC in the payload",
         LINE_9600_8N1,
         {},
         bytes({0x55, 0x00, 0x0F, 0x01, 0x02}) + Events{fake::key(27)},
         "",
         {},
         false,
         HEAD + "2 of 15 bytes and 0 cheques received; abandoned with ESC during the report, table left as "
                "it was"},
        {"port unavailable",
         {"2", "2400", "o", "7", "2"},
         {},
         {},
         "Permission denied",
         {},
         true,
         "port COM2 (ports/com2) 2400 7O2, table /office/qrdout.dbf: no report received; "
         "port unavailable (ports/com2: Permission denied), table left as it was"},
        {"silent in the payload",
         LINE_9600_8N1,
         {},
         bytes({0x55, 0x00, 0x0F, 0x01}),
         "",
         {},
         true,
         HEAD + "1 of 15 bytes and 0 cheques received; communication error, table left as it was"},
        {"wrong checksum",
         LINE_9600_8N1,
         {},
         bytes({0x55, 0x00, 0x01, 0x07, 0x08}),
         "",
         {},
         true,
         HEAD + "1 of 1 byte and 0 cheques received; checksum error, table left as it was"},
        {"oversized",
         LINE_9600_8N1,
         {},
         bytes({0x55, 0xFF, 0xFF}),
         "",
         {},
         true,
         HEAD + "no report received; report larger than 5850 bytes, table left as it was"},
        {"no whole cheque",
         LINE_9600_8N1,
         {},
         bytes({0x55, 0x00, 0x01, 0x07, 0x07}),
         "",
         {},
         true,
         HEAD +
             "1 of 1 byte and 0 cheques received; the report holds no cheque; qrdout.dbf was left as it was"},
        {"written",
         LINE_9600_8N1,
         {},
         cheque_frame({1, 2}),
         "",
         {},
         false,
         HEAD +
             "30 of 30 bytes and 2 cheques received; 2 cheques, total 246.90, written to /office/qrdout.dbf"},
        {"one cheque, with its companion",
         {"--csv", "1", "9600", "n", "8", "1"},
         {},
         cheque_frame({1}),
         "",
         {},
         false,
         HEAD + "15 of 15 bytes and 1 cheque received; 1 cheque, total 123.45, written to /office/qrdout.dbf "
                "and /office/qrdout.csv"},
        {"disk full at the second cheque",
         LINE_9600_8N1,
         {},
         cheque_frame({1, 2, 3}),
         "",
         {1000, 9, 0},
         true,
         HEAD + "45 of 45 bytes and 3 cheques received; disk full, /office/qrdout.dbf holds 1 of 3 cheques "
                "received"},
        {"bank too large",
         LINE_9600_8N1,
         {},
         cheque_frame({1, 1000}),
         "",
         {},
         true,
         HEAD + "30 of 30 bytes and 2 cheques received; cheque 2 refused (bank or amount too large for its "
                "field), /office/qrdout.dbf holds 1 of 2 cheques received"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run();
        fake::push_keys(c.keys);
        fake::serial_script(c.script);
        if (!c.unavailable.empty()) fake::serial_unavailable(c.unavailable);
        if (!c.freeUnits.empty()) fake::set_free_units(c.freeUnits);
        const bool exported = run(c.words);
        ASSERT_EQ(fake::log_lines().size(), 1u);
        EXPECT_EQ(fake::log_lines()[0].text, c.line);
        EXPECT_EQ(fake::log_lines()[0].failure, c.failure);
        // A late ending event keeps a success (exit status 1) and nothing else.
        EXPECT_EQ(fake::success_recorded(), exported);
    }
}

// The table's path in the line joins the directory with the system's
// separator, once.
TEST_F(RunLogTest, TheTablePathJoinsTheDirectoryWithTheSystemsSeparator) {
    const struct {
        const char* directory;
        char separator;
        const char* table;
    } cases[] = {
        {"/office", '/', "/office/qrdout.dbf"},
        {"/", '/', "/qrdout.dbf"},
        {"/a\\b", '/', "/a\\b/qrdout.dbf"},  // a backslash is a character of a POSIX name
        {"C:\\Users\\ana", '\\', "C:\\Users\\ana\\qrdout.dbf"},
        {"C:\\", '\\', "C:\\qrdout.dbf"},
        {"\\\\server\\caixa", '\\', "\\\\server\\caixa\\qrdout.dbf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        fresh_run();
        fake::set_current_directory(c.directory, c.separator);
        fake::push_keys({27});
        (void)run(LINE_9600_8N1);
        ASSERT_EQ(fake::log_lines().size(), 1u);
        EXPECT_NE(fake::log_lines()[0].text.find(std::string(", table ") + c.table + ": "), std::string::npos)
            << fake::log_lines()[0].text;
    }
}

// Refused in place of the prompt: nothing was asked of the machine.
TEST_F(RunLogTest, ARunRefusedBeforeThePromptSaysWhy) {
    struct Case {
        const char* name;
        void (*refuse)();
        std::string outcome;
    };
    const Case cases[] = {
        {"another run holds the directory", [] { fake::set_dir_lock(DirLock::Busy); },
         "another run is using this directory"},
        {"the table cannot be created here", [] { fake::set_create_refusal("Read-only file system"); },
         "table could not be created"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run();
        c.refuse();
        EXPECT_FALSE(run(LINE_9600_8N1));
        ASSERT_EQ(fake::log_lines().size(), 1u);
        EXPECT_EQ(fake::log_lines()[0].text,
                  HEAD + "no report received; " + c.outcome + ", table left as it was");
        EXPECT_TRUE(fake::log_lines()[0].failure);
    }
}

// The line counts the cheques the file holds, not those handed to the
// table: records wait in its buffer until written, and a write that fails
// part-way is cut back to the last whole record.
TEST_F(RunLogTest, AFailedTableStepIsNamedByItsFirstMessage) {
    struct Case {
        const char* name;
        int cheques;
        fake::Op op;
        int nth;
        fake::Fault fault;
        std::string outcome;
    };
    const Case cases[] = {
        {"create fails", 2, fake::Op::Create, 1, fake::Fault::Fail,
         "table could not be created, earlier /office/qrdout.dbf removed; no new table holds the 2 cheques "
         "received"},
        {"open fails", 2, fake::Op::Open, 1, fake::Fault::Fail,
         "table could not be opened, /office/qrdout.dbf holds 0 of 2 cheques received"},
        {"the last records fail at close", 2, fake::Op::Write, 2, fake::Fault::DiskFull,
         "write error, /office/qrdout.dbf holds 0 of 2 cheques received"},
        {"the second buffer fails part-way", 20, fake::Op::Write, 4, fake::Fault::DiskFull,
         "write error, /office/qrdout.dbf holds 9 of 20 cheques received"},
        {"the last buffer fails part-way", 20, fake::Op::Write, 6, fake::Fault::Short,
         "write error, /office/qrdout.dbf holds 18 of 20 cheques received"},
        {"the table's sync fails", 2, fake::Op::Sync, 1, fake::Fault::Fail,
         "write error, /office/qrdout.dbf holds 2 of 2 cheques received, not known to be on the disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run();
        fake::serial_script(cheque_frame(std::vector<int>(static_cast<std::size_t>(c.cheques), 1)));
        fake::fail_nth(c.op, c.nth, c.fault);
        EXPECT_FALSE(run(LINE_9600_8N1));
        ASSERT_EQ(fake::log_lines().size(), 1u);
        EXPECT_TRUE(fake::log_lines()[0].failure);
        const std::string bytes = std::to_string(15 * c.cheques);
        EXPECT_EQ(fake::log_lines()[0].text, HEAD + bytes + " of " + bytes + " bytes and " +
                                                 std::to_string(c.cheques) + " cheques received; " +
                                                 c.outcome);
    }
}

// An ending signal in the middle of the export says on standard error what
// a failed export would have said at that moment, in the user's language.
TEST_F(RunLogTest, AFatalSignalInTheExportSaysWhatTheTableHolds) {
    struct Case {
        const char* name;
        fake::Op op;
        int nth;
        std::string english;
        std::string portuguese;
    };
    const Case cases[] = {
        {"before the old table goes", fake::Op::Delete, 1,
         "puxador: /office/qrdout.dbf left as it was, without the 20 cheques received\n",
         "puxador: /office/qrdout.dbf ficou como estava, sem os 20 cheques recebidos\n"},
        {"before the new one is made", fake::Op::Create, 1,
         "puxador: earlier /office/qrdout.dbf removed; no new table holds the 20 cheques received\n",
         "puxador: /office/qrdout.dbf anterior removido; nenhuma tabela nova contém os 20 cheques "
         "recebidos\n"},
        {"after the first buffer", fake::Op::Write, 4,
         "puxador: /office/qrdout.dbf holds 9 of 20 cheques received\n",
         "puxador: /office/qrdout.dbf contém 9 dos 20 cheques recebidos\n"},
    };
    for (const Case& c : cases) {
        for (const bool portuguese : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (portuguese ? ", Portuguese" : ", English"));
            fresh_run();
            fake::set_language(portuguese ? "pt_BR" : "");
            fake::serial_script(cheque_frame(std::vector<int>(20, 1)));
            fake::die_before(c.op, c.nth);
            EXPECT_TRUE(run(LINE_9600_8N1));
            ASSERT_TRUE(fake::died());
            EXPECT_EQ(fake::notice_at_death(), portuguese ? c.portuguese : c.english);
            EXPECT_EQ(fake::fatal_notice(), "") << "once the export has ended, its own line says it";
        }
    }
}

// The line is prepared as soon as the port is known; the counts in it are
// those of the moment the signal comes.
TEST_F(RunLogTest, AFatalSignalWouldSendTheCountsOfItsMoment) {
    EXPECT_FALSE(run({"?"}));
    EXPECT_EQ(fake::fatal_line(15), "");

    fresh_run();
    fake::serial_script(cheque_frame({1, 2, 3}));
    fake::set_free_units({1000, 9, 9, 0});  // the first answer is asked before the prompt
    EXPECT_FALSE(run(LINE_9600_8N1));
    EXPECT_EQ(fake::fatal_line(15),
              HEAD + "bytes received: 45, cheques put into the table: 2; ended by signal 15");

    fresh_run();
    fake::serial_script(bytes({0x55, 0x00, 0x0F, 0x01, 0x02, 0x03}));
    EXPECT_FALSE(run(LINE_9600_8N1));
    EXPECT_EQ(fake::fatal_line(2),
              HEAD + "bytes received: 3, cheques put into the table: 0; ended by signal 2");
}

TEST_F(RunLogTest, OtherHoldersOfThePortAreNamedOnStandardErrorOnly) {
    fake::set_device_holders({{812, "agetty"}, {4711, "ModemManager"}});
    fake::push_keys({27});
    EXPECT_FALSE(run(LINE_9600_8N1));
    EXPECT_EQ(fake::diagnostics(),
              "puxador: ports/com1 is also open by process 812 (agetty)\n"
              "puxador: ports/com1 is also open by process 4711 (ModemManager)\n");
    EXPECT_EQ(fake::console().find("puxador:"), std::string::npos);

    // A search that has not ended does not keep ESC waiting.
    fresh_run();
    fake::set_device_holders({{812, "agetty"}}, false);
    fake::push_keys({27});
    EXPECT_FALSE(run(LINE_9600_8N1));
    EXPECT_EQ(fake::diagnostics(), "puxador: ports/com1 is also open by process 812 (agetty)\n");

    // The usage text touches no port, and a port that cannot be had is no
    // serial device to look for: neither names anyone.
    fresh_run();
    fake::set_device_holders({{812, "agetty"}});
    EXPECT_FALSE(run({"1", "9600", "n", "8"}));
    EXPECT_EQ(fake::diagnostics().find("agetty"), std::string::npos) << fake::diagnostics();
    fresh_run();
    fake::set_device_holders({{812, "agetty"}});
    fake::serial_unavailable("not a serial device");
    EXPECT_FALSE(run(LINE_9600_8N1));
    EXPECT_EQ(fake::diagnostics().find("is also open"), std::string::npos) << fake::diagnostics();
}

// Names and reasons come from outside: the device from the environment,
// the directory's name from the file system, a holder's name from another
// process, a reason from the system. None of their control bytes, nor
// bytes that are not UTF-8, reach standard error, standard output or the
// log as they are; an honest name with accents does.
TEST_F(RunLogTest, NoControlByteFromOutsideIsShownOrLogged) {
    const std::string device = "ports/\x1B[2Jcom1\n";
    const std::string deviceShown = "ports/\\x1B[2Jcom1\\x0A";
    const std::string tableShown = "/office/\\x9B1m\\xC2\\x9B\\xC0\\xAF/qrdout.dbf";
    const std::string head = "port COM1 (" + deviceShown + ") 9600 8N1, table " + tableShown + ": ";
    struct Case {
        const char* name;
        void (*arrange)();
        std::string console;  // after the banner and the prompt, when the run got that far
        std::string diagnostics;
        std::string line;
    };
    const Case cases[] = {
        {"holders with hostile and honest names",
         [] {
             fake::set_device_holders({{812, "agetty\x1B]0;owned\x07"}, {813, "S\xC3\xA3o Paulo\xE2\x82"}});
             fake::push_keys({27});
         },
         "",
         "puxador: " + deviceShown + " is also open by process 812 (agetty\\x1B]0;owned\\x07)\n" +
             "puxador: " + deviceShown + " is also open by process 813 (S\xC3\xA3o Paulo\\xE2\\x82)\n",
         head + "no report received; abandoned with ESC, table left as it was"},
        {"a reason with a newline for the port",
         [] { fake::serial_unavailable("Permission\ndenied\x1B[0m"); },
         "Erro: porta COM1 indisponivel (" + deviceShown + ": Permission\\x0Adenied\\x1B[0m)\n", "",
         head + "no report received; port unavailable (" + deviceShown +
             ": Permission\\x0Adenied\\x1B[0m), table left as it was"},
        {"a reason with a C1 control for the table",
         [] {
             fake::set_create_refusal(
                 "Read-only\xC2\x9B"
                 "31m");
         },
         "Erro: criacao de qrdout.dbf !!!\n", "puxador: qrdout.dbf: Read-only\\xC2\\x9B31m\n",
         head + "no report received; table could not be created, table left as it was"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_run();
        fake::set_serial_device(0, device);
        fake::set_current_directory(
            "/office/\x9B"
            "1m\xC2\x9B\xC0\xAF");
        c.arrange();
        (void)run(LINE_9600_8N1);
        EXPECT_NE(fake::console().find(c.console), std::string::npos) << fake::console();
        EXPECT_EQ(fake::console().find('\x1B'), std::string::npos) << fake::console();
        EXPECT_EQ(fake::diagnostics(), c.diagnostics);
        ASSERT_EQ(fake::log_lines().size(), 1u);
        EXPECT_EQ(fake::log_lines()[0].text, c.line);
        const std::string fatal = fake::fatal_line(15);
        EXPECT_EQ(fatal.rfind(head, 0), 0u) << fatal;
    }
}

}  // namespace
