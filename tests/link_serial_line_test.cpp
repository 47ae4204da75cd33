// com_init, com_status, com_receive and esc_pressed over the fake port and
// keyboard: how status words become results, and what each call consumes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_platform.h"
#include "link/serial_line.h"

namespace {

using Trace = std::vector<std::string>;

class SerialLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        lineSettings = {0, 0xE0, 0x00, 0x03, 0x00};
    }
};

TEST_F(SerialLineTest, ReceiveStoresTheByteAndFailsOnEveryErrorBit) {
    struct Case {
        const char* name;
        fake::Event event;
        bool ok;
        std::uint8_t stored;
    };
    const Case cases[] = {
        {"clean byte", fake::byte(0x41), true, 0x41},
        {"data ready and transmitter bits only", fake::byte(0x41, 0x6100), true, 0x41},
        {"overrun", fake::byte(0x42, 0x0200), false, 0x42},
        {"parity error", fake::byte(0x55, 0x0400), false, 0x55},
        {"framing error", fake::byte(0x43, 0x0800), false, 0x43},
        {"break", fake::byte(0x00, 0x1000), false, 0x00},
        {"time-out bit on a byte", fake::byte(0x44, 0x8000), false, 0x44},
        {"parity error with data ready", fake::byte(0xFF, 0x6500), false, 0xFF},
        {"silence", fake::silence(), false, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::serial_script({c.event});
        std::uint8_t byte = 0x99;
        EXPECT_EQ(com_receive(&byte), c.ok);
        EXPECT_EQ(byte, c.stored);
        EXPECT_EQ(fake::events_left(), 0);
    }
}

TEST_F(SerialLineTest, ReceiveOnAnEmptyLineTimesOutAndStoresZero) {
    std::uint8_t byte = 0x55;
    EXPECT_FALSE(com_receive(&byte));
    EXPECT_EQ(byte, 0x00);
}

TEST_F(SerialLineTest, CallsReachThePortTheyName) {
    lineSettings.port = 1;
    fake::serial_script({fake::byte(0x10)});
    EXPECT_TRUE(com_init(0xAE, 1));
    EXPECT_EQ(com_status(1) & DATA_READY, DATA_READY);
    std::uint8_t byte = 0;
    EXPECT_TRUE(com_receive(&byte));
    EXPECT_EQ(byte, 0x10);
    EXPECT_EQ(com_status(1) & DATA_READY, 0);
    for (const std::string& call : fake::serial_trace()) {
        EXPECT_TRUE(call.starts_with("init 1 ") || call.ends_with(" 1")) << call;
    }
}

// Each row changes one field of 9600 baud, no parity, 8 bits, 1 stop bit:
// every field reaches its own bits of the byte, and the port is in none.
TEST_F(SerialLineTest, SettingsByteJoinsTheFourFields) {
    struct Case {
        const char* name;
        LineSettings settings;
        int byte;
    };
    const Case cases[] = {
        {"9600 n 8 1", {0, 0xE0, 0x00, 0x03, 0x00}, 0xE3}, {"on COM2", {1, 0xE0, 0x00, 0x03, 0x00}, 0xE3},
        {"110 baud", {0, 0x00, 0x00, 0x03, 0x00}, 0x03},   {"even parity", {0, 0xE0, 0x18, 0x03, 0x00}, 0xFB},
        {"7 bits", {0, 0xE0, 0x00, 0x02, 0x00}, 0xE2},     {"2 stop bits", {0, 0xE0, 0x00, 0x03, 0x04}, 0xE7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(line_settings_byte(c.settings), c.byte) << c.name;
    }
}

TEST_F(SerialLineTest, EscWithNoKeyWaitingReadsNothing) {
    EXPECT_FALSE(esc_pressed());
    EXPECT_EQ(fake::serial_trace(), (Trace{"key?"}));
}

TEST_F(SerialLineTest, OtherKeysAreConsumedAndLost) {
    fake::push_keys({'x', 0, 27, 27});
    EXPECT_FALSE(esc_pressed());  // 'x'
    EXPECT_FALSE(esc_pressed());  // a swallowed escape sequence
    EXPECT_TRUE(esc_pressed());
    EXPECT_EQ(fake::keys_left(), 1);
    EXPECT_EQ(fake::serial_trace(), (Trace{"key?", "key", "key?", "key", "key?", "key"}));
}

}  // namespace
