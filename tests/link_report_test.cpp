// receive_report over the fake port and keyboard: every way a transfer can
// end, the order of the polls, and the reading side of the ReportBuffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "fake/fake_operator.h"
#include "fake/fake_platform.h"
#include "link/report.h"
#include "link/serial_line.h"
#include "support/console_texts.h"
#include "support/frames.h"

namespace {

using support::bytes;
using support::Events;
using support::frame;
using support::operator+;
using Trace = std::vector<std::string>;

using support::PROMPT;
const std::string COMMUNICATION_ERROR = "Erro: falha na comunicacao\n";
const std::string CHECKSUM_ERROR = "Erro: checksum\n";
const std::string OVERSIZE_ERROR = "Erro: relatorio maior que 5850 bytes\n";

std::vector<std::uint8_t> numbered(std::size_t count) {
    std::vector<std::uint8_t> payload(count);
    for (std::size_t i = 0; i < count; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return payload;
}

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override { reset(); }

    // A clean platform, the default line and an empty buffer: before each
    // test, and before each case of a table.
    static void reset() {
        fake::reset();
        lineSettings = {0, 0xE0, 0x00, 0x03, 0x00};
        reportBuffer = {};
    }

    // What the transfer printed after the prompt.
    static std::string after_prompt() {
        const std::string& text = fake::console();
        if (text.rfind(PROMPT, 0) != 0) return "<no prompt> " + text;
        return text.substr(PROMPT.size());
    }
};

TEST_F(ReportTest, EveryEndingOfTheTransfer) {
    struct Case {
        const char* name;
        Events script;
        bool ok;
        std::string message;
        std::uint16_t length;  // stored when the length bytes were read
    };
    const Case cases[] = {
        {"payload abc", bytes({0x55, 0x00, 0x03, 0x61, 0x62, 0x63, 0x26}), true, "", 3},
        {"empty payload", bytes({0x55, 0x00, 0x00, 0x00}), true, "", 0},
        {"empty payload, wrong checksum", bytes({0x55, 0x00, 0x00, 0x01}), false, CHECKSUM_ERROR, 0},
        {"wrong checksum", bytes({0x55, 0x00, 0x03, 0x61, 0x62, 0x63, 0x27}), false, CHECKSUM_ERROR, 3},
        {"bytes before the sync byte", bytes({0x00, 0xFF, 0x13, 0x55, 0x00, 0x01, 0x07, 0x07}), true, "", 1},
        {"0xFF payload and checksum", bytes({0x55, 0x00, 0x02, 0xFF, 0x00, 0xFF}), true, "", 2},
        {"sync byte with a parity error", Events{fake::byte(0x55, 0x0400)} + bytes({0x00, 0x01, 0x07, 0x07}),
         true, "", 1},
        {"sync byte with a framing error", Events{fake::byte(0x55, 0x0800)} + bytes({0x00, 0x00, 0x00}), true,
         "", 0},
        {"line errors and quiet spells during the search",
         Events{fake::byte(0x13, 0x0800), fake::silence(), fake::byte(0x00, 0x1000), fake::byte(0x21, 0x0200),
                fake::byte(0x00, 0x8000), fake::silence(), fake::silence()} +
             bytes({0x55, 0x00, 0x01, 0x07, 0x07}),
         true, "", 1},
        {"second length byte missing", bytes({0x55, 0x00}), false, COMMUNICATION_ERROR, 0},
        {"first length byte with a parity error",
         Events{fake::byte(0x55), fake::byte(0x00, 0x0400), fake::byte(0x01)} + bytes({0x07, 0x07}), false,
         COMMUNICATION_ERROR, 0},
        {"silence after the length bytes",
         bytes({0x55, 0x00, 0x03}) + Events{fake::silence()} + bytes({0x61}), false, COMMUNICATION_ERROR, 3},
        {"overrun in the payload",
         bytes({0x55, 0x00, 0x02, 0x61}) + Events{fake::byte(0x62, 0x0200)} + bytes({0xC3}), false,
         COMMUNICATION_ERROR, 2},
        {"break in the payload", bytes({0x55, 0x00, 0x01}) + Events{fake::byte(0x00, 0x1000)} + bytes({0x00}),
         false, COMMUNICATION_ERROR, 1},
        {"right checksum with a framing error",
         bytes({0x55, 0x00, 0x01, 0x07}) + Events{fake::byte(0x07, 0x0800)}, false, COMMUNICATION_ERROR, 1},
        {"checksum never comes", bytes({0x55, 0x00, 0x01, 0x07}), false, COMMUNICATION_ERROR, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fake::serial_script(c.script);
        EXPECT_EQ(receive_report(), c.ok);
        EXPECT_EQ(after_prompt(), c.message);
        EXPECT_EQ(reportBuffer.length, c.length);
        EXPECT_EQ(reportBuffer.cursor, 0);
    }
}

TEST_F(ReportTest, PayloadLandsInTheBufferAndIsReadInOrder) {
    fake::serial_script(bytes({0x55, 0x00, 0x03, 0x61, 0x62, 0x63, 0x26}));
    ASSERT_TRUE(receive_report());
    EXPECT_EQ(report_record_count(), 0);
    EXPECT_EQ(next_report_byte(), 'a');
    EXPECT_EQ(next_report_byte(), 'b');
    EXPECT_EQ(next_report_byte(), 'c');
    EXPECT_EQ(reportBuffer.cursor, 3);
}

TEST_F(ReportTest, LengthsAndTheirRecordCounts) {
    struct Case {
        std::size_t length;
        std::uint16_t records;
    };
    for (const Case c : {Case{15, 1}, Case{30, 2}, Case{44, 2}, Case{5850, 390}}) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        reset();
        const std::vector<std::uint8_t> payload = numbered(c.length);
        reportBuffer.cursor = 7;  // a write past the payload area would land here
        fake::serial_script(frame(payload));
        EXPECT_TRUE(receive_report());
        EXPECT_EQ(fake::console(), PROMPT);
        EXPECT_EQ(reportBuffer.length, c.length);
        EXPECT_EQ(report_record_count(), c.records);
        EXPECT_EQ(std::memcmp(reportBuffer.payload, payload.data(), c.length), 0);
        EXPECT_EQ(reportBuffer.cursor, 7);
        EXPECT_EQ(fake::events_left(), 0);
    }
}

// A machine that stops anywhere after the sync byte ends the transfer with
// the communication error, never with success or a wait for ever.
TEST_F(ReportTest, EveryTruncatedFrameIsACommunicationError) {
    const Events whole = frame(numbered(30));
    for (std::size_t size = 1; size < whole.size(); ++size) {
        SCOPED_TRACE("first " + std::to_string(size) + " bytes");
        reset();
        fake::serial_script(Events(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_FALSE(receive_report());
        EXPECT_EQ(after_prompt(), COMMUNICATION_ERROR);
    }
}

// The trailing bytes of a partial record still count in the checksum.
TEST_F(ReportTest, BytesAfterTheLastWholeRecordAreSummed) {
    Events script = frame(numbered(44));
    script.back() = fake::byte(static_cast<std::uint8_t>(script.back().byte - 1));
    fake::serial_script(script);
    EXPECT_FALSE(receive_report());
    EXPECT_EQ(after_prompt(), CHECKSUM_ERROR);
}

TEST_F(ReportTest, OversizedFramesAreRefusedAfterTheirLength) {
    for (const std::size_t length : {std::size_t{5851}, std::size_t{0xFFFF}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        reset();
        reportBuffer.cursor = 7;
        const Events script = frame(numbered(length));
        fake::serial_script(script);
        EXPECT_FALSE(receive_report());
        EXPECT_EQ(after_prompt(), OVERSIZE_ERROR);
        EXPECT_EQ(fake::events_left(), static_cast<int>(script.size()) - 3);  // nothing after the length read
        EXPECT_EQ(reportBuffer.length, 0);
        EXPECT_EQ(reportBuffer.cursor, 7);
        EXPECT_EQ(report_record_count(), 0);
    }
}

TEST_F(ReportTest, ReadingStopsAtTheEndOfTheArea) {
    reportBuffer.payload[REPORT_CAPACITY - 1] = 0x5A;
    reportBuffer.cursor = REPORT_CAPACITY - 1;
    EXPECT_EQ(next_report_byte(), 0x5A);
    EXPECT_EQ(next_report_byte(), 0);
    EXPECT_EQ(next_report_byte(), 0);
    EXPECT_EQ(reportBuffer.cursor, REPORT_CAPACITY);
}

// The line is configured before anything else, and a spell with nothing to
// receive is spent in one idle wait on the port, while waiting for the
// machine and while searching for the sync byte, not in asking again at
// once.
TEST_F(ReportTest, NothingToReceiveIsWaitedOutOnThePort) {
    fake::serial_script(Events{fake::silence()} + bytes({0x13}) + Events{fake::silence()} +
                        bytes({0x55, 0x00, 0x02, 0x10, 0x20, 0x30}));
    EXPECT_TRUE(receive_report());
    const Trace trace = fake::serial_trace();
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front(), "init 0 e3");
    const auto sync = std::find(trace.begin(), trace.end(), "receive 0");
    EXPECT_NE(std::find(trace.begin(), sync, "wait 0 1000"), sync) << "no idle wait before the first byte";
    const auto dropped = sync == trace.end() ? sync : std::next(sync);
    EXPECT_NE(std::find(dropped, trace.end(), "wait 0 1000"), trace.end()) << "no idle wait in the search";
    EXPECT_EQ(fake::console(), PROMPT);
}

TEST_F(ReportTest, SecondPortAndItsSettings) {
    lineSettings = {1, 0xA0, 0x08, 0x02, 0x04};
    fake::serial_script(bytes({0x55, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(receive_report());
    EXPECT_EQ(fake::serial_trace(),
              (Trace{"init 1 ae", "status 1", "receive 1", "receive 1", "receive 1", "receive 1"}));
}

// Where a key comes decides what it does: ESC while waiting, searching or
// receiving the payload ends the transfer silently, with the prompt the
// last text; data that is ready wins over a waiting ESC (the status is read
// first); the keyboard is not polled between the two length bytes, so ESC
// there is seen after the first payload byte, or never when there is none;
// other keys are consumed and lost.
TEST_F(ReportTest, KeysDuringTheTransfer) {
    struct Case {
        const char* name;
        std::vector<int> keysBefore;
        Events script;
        bool received;   // what receive_report answers
        int eventsLeft;  // of the script, never read
        int keysLeft;
    };
    const Case cases[] = {
        {"ESC while waiting", {27}, {}, false, 0, 0},
        {"ESC while waiting, after a quiet spell",
         {},
         Events{fake::silence(), fake::key(27), fake::silence()} + bytes({0x55}),
         false,
         2,
         0},
        {"ESC while waiting, after another key", {'x', 27}, {}, false, 0, 0},
        {"ESC during the search",
         {},
         bytes({0x13}) + Events{fake::key(27)} + bytes({0x55, 0x00, 0x00, 0x00}),
         false,
         4,
         0},
        {"ESC during the search, nothing ready",
         {},
         bytes({0x13}) + Events{fake::silence(), fake::key(27), fake::silence()} + bytes({0x55}),
         false,
         2,
         0},
        {"ESC during the length bytes",
         {},
         bytes({0x55, 0x00}) + Events{fake::key(27)} + bytes({0x02, 0x41, 0x42, 0x83}),
         false,
         2,
         0},
        {"ESC after the last payload byte",
         {},
         bytes({0x55, 0x00, 0x01, 0x41}) + Events{fake::key(27)} + bytes({0x41}),
         false,
         1,
         0},
        {"data ready wins over ESC while waiting", {27}, bytes({0x55, 0x00, 0x00, 0x00}), true, 0, 1},
        // The sync byte and the key both come during one idle wait.
        {"data ready wins over ESC during the search",
         {},
         bytes({0x13}) + Events{fake::silence(), fake::key(27)} + bytes({0x55, 0x00, 0x00, 0x00}),
         true,
         0,
         1},
        {"ESC during the length of an empty report",
         {},
         bytes({0x55, 0x00}) + Events{fake::key(27)} + bytes({0x00, 0x00}),
         true,
         0,
         1},
        {"another key during the payload",
         {},
         bytes({0x55, 0x00, 0x02, 0x41}) + Events{fake::key('x')} + bytes({0x42, 0x83}),
         true,
         0,
         0},
        // The machine stalls inside the frame: the wait for its next byte
        // hears the keyboard too (x is read by the key test right after a
        // byte; what follows it comes while the next byte is awaited).
        {"ESC while the machine stalls before the first payload byte",
         {},
         bytes({0x55, 0x00, 0x03}) + Events{fake::key(27)},
         false,
         0,
         0},
        {"ESC while the machine stalls inside the payload",
         {},
         bytes({0x55, 0x00, 0x03, 0x41}) + Events{fake::key('x'), fake::key(27)},
         false,
         0,
         0},
        {"ESC while the machine stalls before the checksum",
         {},
         bytes({0x55, 0x00, 0x01, 0x41}) + Events{fake::key('x'), fake::key(27)},
         false,
         0,
         0},
        {"data ready wins over ESC that came while the next byte was awaited",
         {},
         bytes({0x55, 0x00, 0x03, 0x41}) + Events{fake::key('x'), fake::key(27)} + bytes({0x42, 0x43, 0xC6}),
         false,
         2,
         0},
        {"another key while the next byte is awaited",
         {},
         bytes({0x55, 0x00, 0x02, 0x41}) + Events{fake::key('x'), fake::key('y')} + bytes({0x42, 0x83}),
         true,
         0,
         0},
        {"another key before the first payload byte",
         {},
         bytes({0x55, 0x00, 0x02}) + Events{fake::key('x')} + bytes({0x41, 0x42, 0x83}),
         true,
         0,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fake::push_keys(c.keysBefore);
        fake::serial_script(c.script);
        EXPECT_EQ(receive_report(), c.received);
        EXPECT_EQ(fake::console(), PROMPT);
        EXPECT_EQ(fake::events_left(), c.eventsLeft);
        EXPECT_EQ(fake::keys_left(), c.keysLeft);
    }
}

// Keys that keep coming while the line is silent cannot hold the transfer
// open: the time-out runs from the first of them.
TEST_F(ReportTest, AStreamOfKeysDoesNotHoldASilentLineOpen) {
    fake::set_clock_step(100);
    fake::serial_script(bytes({0x55, 0x00, 0x02, 0x41}) + Events(60, fake::key('x')));
    EXPECT_FALSE(receive_report());
    EXPECT_EQ(after_prompt(), COMMUNICATION_ERROR);
    EXPECT_GT(fake::keys_left(), 0);
}

TEST_F(ReportTest, UnavailablePortIsReportedInPlaceOfThePrompt) {
    struct Case {
        std::int16_t port;
        std::string message;
    };
    const Case cases[] = {
        {0, "Erro: porta COM1 indisponivel (ports/com1: No such file or directory)\n"},
        {1, "Erro: porta COM2 indisponivel (ports/com2: No such file or directory)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        reset();
        lineSettings.port = c.port;
        fake::serial_unavailable("No such file or directory");
        fake::serial_script(bytes({0x55, 0x00, 0x00, 0x00}));
        EXPECT_FALSE(receive_report());
        EXPECT_EQ(fake::console(), c.message);
        EXPECT_EQ(fake::serial_trace(), (Trace{"init " + std::to_string(c.port) + " e3"}));
    }
}

// The port's answer counts, not what was recorded on the way to it: a
// reconfigure that failed before a fresh open that worked is a good port.
TEST_F(ReportTest, AReasonRecordedOnTheWayToAGoodPortIsNoFailure) {
    fake::serial_recovers("The parameter is incorrect");
    fake::serial_script(frame(numbered(15)));
    EXPECT_TRUE(receive_report());
    EXPECT_EQ(fake::console(), PROMPT);
    EXPECT_EQ(reportBuffer.length, 15);
}

}  // namespace

namespace {

const std::string GONE = "Input/output error";

// Before the report has begun, a port that goes away is as good as one that
// could not be had: nothing will come, and the operator should know now.
// Once the frame has begun it is a communication error, as for any line
// that falls silent.
TEST_F(ReportTest, PortThatGoesAwayEndsTheTransfer) {
    struct Case {
        const char* name;
        std::int16_t port;
        Events script;
        std::string message;
    };
    const std::string unavailable1 = "Erro: porta COM1 indisponivel (ports/com1: " + GONE + ")\n";
    const Case cases[] = {
        {"while waiting", 0, Events{fake::silence(), fake::hang_up(GONE)}, unavailable1},
        {"while waiting, after two quiet spells", 0,
         Events{fake::silence(), fake::silence(), fake::hang_up(GONE)}, unavailable1},
        {"while waiting on COM2", 1, Events{fake::silence(), fake::hang_up(GONE)},
         "Erro: porta COM2 indisponivel (ports/com2: " + GONE + ")\n"},
        {"during the search", 0, bytes({0x13, 0x14}) + Events{fake::hang_up(GONE)}, unavailable1},
        {"during the search, after a quiet spell", 0,
         bytes({0x13}) + Events{fake::silence(), fake::hang_up(GONE)}, unavailable1},
        {"right after the sync byte", 0, bytes({0x55}) + Events{fake::hang_up(GONE)}, COMMUNICATION_ERROR},
        {"in the payload", 0, bytes({0x55, 0x00, 0x02, 0x61}) + Events{fake::hang_up(GONE)},
         COMMUNICATION_ERROR},
        {"before the checksum", 0, bytes({0x55, 0x00, 0x01, 0x61}) + Events{fake::hang_up(GONE)},
         COMMUNICATION_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        lineSettings.port = c.port;
        fake::serial_script(c.script);
        EXPECT_FALSE(receive_report());
        EXPECT_EQ(after_prompt(), c.message);
    }
}

}  // namespace
