// The progress line of the transfer over the fake platform: its text, how
// often it is drawn and the clock read, that it is gone before every console
// text on every way the transfer ends, and that standard output is the same
// with it as without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "fake/fake_operator.h"
#include "fake/fake_platform.h"
#include "link/progress.h"
#include "link/progress_internal.h"
#include "link/report.h"
#include "link/run_record.h"
#include "link/serial_line.h"

namespace {

using Events = std::vector<fake::Event>;

Events bytes(std::initializer_list<int> values) {
    Events events;
    for (int v : values) events.push_back(fake::byte(static_cast<std::uint8_t>(v)));
    return events;
}

// Sync, length, payload of count numbered bytes; the checksum is right
// unless told otherwise.
Events frame(std::size_t count, bool rightSum = true) {
    Events events = bytes({0x55, static_cast<int>(count >> 8), static_cast<int>(count & 0xFF)});
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto b = static_cast<std::uint8_t>(i * 13 + 1);
        events.push_back(fake::byte(b));
        sum = static_cast<std::uint8_t>(sum + b);
    }
    events.push_back(fake::byte(rightSum ? sum : static_cast<std::uint8_t>(sum + 1)));
    return events;
}

TEST(ProgressText, CountsPercentAndTheTimeTheRestTakesAtTheLineSpeedInEachLanguage) {
    struct Case {
        const char* name;
        std::uint16_t received, announced;
        std::uint8_t settings;
        const char* english;
        const char* portuguese;
    };
    const Case cases[] = {
        // 3511 frame bytes left of 10 bits at 9600 baud: 3.66 s, shown as 4.
        {"9600 8N1 at 40%", 2340, 5850, 0xE3, "Receiving report: 2340/5850 bytes (40%), 4 s left",
         "Recebendo relatório: 2340/5850 bytes (40%), faltam 4 s"},
        {"9600 8N1 at the start", 0, 5850, 0xE3, "Receiving report: 0/5850 bytes (0%), 7 s left",
         "Recebendo relatório: 0/5850 bytes (0%), faltam 7 s"},
        // 5851 bytes of 10 bits at 110 baud: 531.9 s.
        {"110 baud in minutes", 0, 5850, 0x03, "Receiving report: 0/5850 bytes (0%), 8 min 52 s left",
         "Recebendo relatório: 0/5850 bytes (0%), faltam 8 min 52 s"},
        // 3600 bytes of 10 bits at 600 baud: exactly one minute.
        {"a whole minute", 0, 3599, 0x63, "Receiving report: 0/3599 bytes (0%), 1 min 0 s left",
         "Recebendo relatório: 0/3599 bytes (0%), faltam 1 min 0 s"},
        // Odd parity, 7 bits, 2 stop bits: 11 bits a character. The checksum
        // alone is left, 11 / 2400 s: no time worth telling.
        {"2400 7O2, only the checksum left", 5850, 5850, 0xAE, "Receiving report: 5850/5850 bytes (100%)",
         "Recebendo relatório: 5850/5850 bytes (100%)"},
        {"110 baud, only the checksum left", 300, 300, 0x03, "Receiving report: 300/300 bytes (100%)",
         "Recebendo relatório: 300/300 bytes (100%)"},
        // 2000 bytes of 12 bits (8E2) at 1200: 20 s; of 10 bits it would be 16.7.
        {"1200 8E2 counts parity and stop bits", 1, 2000, 0x9F,
         "Receiving report: 1/2000 bytes (0%), 20 s left",
         "Recebendo relatório: 1/2000 bytes (0%), faltam 20 s"},
        {"percent rounds down", 5849, 5850, 0xE3, "Receiving report: 5849/5850 bytes (99%), 1 s left",
         "Recebendo relatório: 5849/5850 bytes (99%), faltam 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::set_language("");
        EXPECT_EQ(progress_text(c.received, c.announced, c.settings), c.english);
        fake::set_language("pt_BR");
        EXPECT_EQ(progress_text(c.received, c.announced, c.settings), c.portuguese);
    }
    fake::set_language("");
}

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override { prepare(true); }

    void prepare(bool terminal) {
        fake::reset();
        lineSettings = {0, 0xE0, 0x00, 0x03, 0x00};
        reportBuffer = {};
        run_record_reset();
        fake::set_stderr_terminal(terminal);
    }

    struct Run {
        bool result;
        std::string console;
    };

    Run run(const Events& script, const std::vector<int>& keys, bool terminal, std::uint64_t clockStep) {
        prepare(terminal);
        fake::set_clock_step(clockStep);
        fake::push_keys(keys);
        fake::serial_script(script);
        const bool result = receive_report();
        return {result, fake::console()};
    }
};

// Whatever way the transfer ends, the line is gone before the next console
// text and at the end, and standard output is what it is without a terminal.
TEST_F(ProgressTest, TheLineIsGoneOnEveryWayOutAndStandardOutputDoesNotChange) {
    Events cutShort = frame(300);
    cutShort.resize(3 + 120);
    cutShort.push_back(fake::silence());
    Events escAfter200 = frame(300);
    escAfter200.insert(escAfter200.begin() + 3 + 200, fake::key(27));
    struct Case {
        const char* name;
        Events script;
        bool result;
        const char* lastText;  // what the console ends with
    };
    const Case cases[] = {
        {"verified", frame(300), true, "Aguardando Impressora...\n\n"},
        {"wrong checksum", frame(300, false), false, "Erro: checksum\n"},
        {"silent in the payload", cutShort, false, "Erro: falha na comunicacao\n"},
        {"silent before the checksum",
         [] {
             Events e = frame(300);
             e.back() = fake::silence();
             return e;
         }(),
         false, "Erro: falha na comunicacao\n"},
        {"ESC in the payload", escAfter200, false, "Aguardando Impressora...\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Run plain = run(c.script, {}, false, 10);
        EXPECT_TRUE(fake::status_draws().empty());
        EXPECT_EQ(fake::clock_readings(), 0);

        const Run shown = run(c.script, {}, true, 10);
        EXPECT_EQ(shown.result, c.result);
        EXPECT_EQ(shown.console, plain.console);
        EXPECT_TRUE(shown.console.ends_with(c.lastText)) << shown.console;
        ASSERT_FALSE(fake::status_draws().empty());
        EXPECT_EQ(fake::status_draws().front(), "Receiving report: 0/300 bytes (0%), 1 s left");
        EXPECT_FALSE(fake::status_shown());
        EXPECT_EQ(fake::status_erases(), 1);
        EXPECT_EQ(fake::console_writes_over_status(), 0);
        EXPECT_TRUE(fake::diagnostics().empty());
    }
}

// At 9600 baud the clock is read about every 48 bytes (a twentieth of a
// second of the line), and a line is drawn only when 100 ms have passed.
TEST_F(ProgressTest, DrawsAtMostTenTimesASecondAndReadsTheClockOnlyEveryFewBytes) {
    struct Case {
        const char* name;
        std::uint64_t msPerReading;
        std::size_t draws;  // the first, then one per reading that is 100 ms on
    };
    const Case cases[] = {
        {"clock stands still", 0, 1},
        {"30 ms a reading: every fourth reading", 30, 1 + 121 / 4},
        {"100 ms a reading: every reading", 100, 1 + 121},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(run(frame(5850), {}, true, c.msPerReading).result);
        // One reading when the line appears and one every 48 bytes after.
        EXPECT_EQ(fake::clock_readings(), 1 + 5850 / 48);
        EXPECT_EQ(fake::status_draws().size(), c.draws);
        int last = -1;
        for (const std::string& text : fake::status_draws()) {
            int received = 0, announced = 0;
            ASSERT_EQ(std::sscanf(text.c_str(), "Receiving report: %d/%d bytes", &received, &announced), 2)
                << text;
            EXPECT_GT(received, last);
            EXPECT_EQ(announced, 5850);
            last = received;
        }
    }
    // Each line shows the bytes in at the moment it is drawn.
    ASSERT_TRUE(run(frame(5850), {}, true, 100).result);
    EXPECT_EQ(fake::status_draws()[1], "Receiving report: 48/5850 bytes (0%), 7 s left");
    EXPECT_EQ(fake::status_draws()[48], "Receiving report: 2304/5850 bytes (39%), 4 s left");
    EXPECT_EQ(runRecord.received, 5850);
}

// At 110 baud a byte takes 91 ms: the clock is read after every byte, and
// still no more than ten lines a second are drawn.
TEST_F(ProgressTest, SlowLinesReadTheClockEveryByte) {
    lineSettings.speedBits = 0x00;
    fake::set_clock_step(91);
    fake::serial_script(frame(30));
    ASSERT_TRUE(receive_report());
    EXPECT_EQ(fake::clock_readings(), 1 + 30);
    // Readings 91 ms apart: a line at every second one.
    EXPECT_EQ(fake::status_draws().size(), 1u + 30 / 2);
}

// Nothing to receive: no line at all, and a report refused for its length
// draws none either.
TEST_F(ProgressTest, NoLineWithoutPayload) {
    for (const Events& script : {bytes({0x55, 0x00, 0x00, 0x00}), bytes({0x55, 0x17, 0x70})}) {
        SCOPED_TRACE(script.size());
        (void)run(script, {}, true, 10);
        EXPECT_TRUE(fake::status_draws().empty());
        EXPECT_EQ(fake::clock_readings(), 0);
    }
}

}  // namespace
