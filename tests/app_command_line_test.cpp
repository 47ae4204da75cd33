// The banner, the usage text and the parse of the five arguments.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/command_line_internal.h"
#include "fake/fake_platform.h"
#include "link/serial_line.h"
#include "support/argv.h"
#include "support/console_texts.h"

// Found by the assertions' printer, which looks beside LineSettings.
static std::ostream& operator<<(std::ostream& out, const LineSettings& s) {
    return out << std::hex << "{port " << s.port << ", speed 0x" << s.speedBits << ", parity 0x"
               << s.parityBits << ", word 0x" << s.wordLengthBits << ", stop 0x" << s.stopBits << "}"
               << std::dec;
}

namespace {

const LineSettings INITIAL = {0, 0xE0, 0x00, 0x03, 0x00};
// A record no parse produces from the arguments below, to show what a
// failed parse leaves behind.
const LineSettings BEFORE = {1, 0x40, 0x18, 0x02, 0x04};

using support::Argv;

class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        lineSettings = INITIAL;
    }
};

TEST_F(CommandLineTest, BannerAndUsageText) {
    print_banner();
    print_usage();
    EXPECT_EQ(fake::console(), support::BANNER + support::USAGE);
}

TEST_F(CommandLineTest, ValidArguments) {
    struct Case {
        std::vector<std::string> words;
        LineSettings expected;
    };
    const Case cases[] = {
        {{"1", "9600", "n", "8", "1"}, {0, 0xE0, 0x00, 0x03, 0x00}},
        {{"2", "2400", "O", "7", "2"}, {1, 0xA0, 0x08, 0x02, 0x04}},
        {{"12", "9600bauds", "nada", "8bits", "1x"}, {0, 0xE0, 0x00, 0x03, 0x00}},
        {{"1", "110", "e", "7", "1"}, {0, 0x00, 0x18, 0x02, 0x00}},
        {{"1", "150", "E", "8", "2"}, {0, 0x20, 0x18, 0x03, 0x04}},
        {{"2", "300", "o", "8", "1"}, {1, 0x40, 0x08, 0x03, 0x00}},
        {{"1", "600", "N", "8", "1"}, {0, 0x60, 0x00, 0x03, 0x00}},
        {{"1", "1200", "n", "8", "1"}, {0, 0x80, 0x00, 0x03, 0x00}},
        {{"1", "4800", "n", "8", "1"}, {0, 0xC0, 0x00, 0x03, 0x00}},
        // The speed is read like atoi, in 32 wrapping bits, low 16 bits kept.
        {{"1", "75136", "n", "8", "1"}, {0, 0xE0, 0x00, 0x03, 0x00}},       // 9600 + 65536
        {{"1", "-55936", "n", "8", "1"}, {0, 0xE0, 0x00, 0x03, 0x00}},      // 9600 - 65536
        {{"1", "4294976896", "n", "8", "1"}, {0, 0xE0, 0x00, 0x03, 0x00}},  // 9600 + 2^32
        {{"1", "-65426", "n", "8", "1"}, {0, 0x00, 0x00, 0x03, 0x00}},      // 110 - 65536
        {{"1", " \t\n\v\f\r+300 baud", "n", "8", "1"}, {0, 0x40, 0x00, 0x03, 0x00}},
        {{"1", "0000600", "n", "8", "1"}, {0, 0x60, 0x00, 0x03, 0x00}},
    };
    for (const Case& c : cases) {
        Argv args(c.words);
        SCOPED_TRACE("'" + c.words[0] + " " + c.words[1] + " " + c.words[2] + " " + c.words[3] + " " +
                     c.words[4] + "'");
        lineSettings = BEFORE;
        EXPECT_TRUE(parse_command_line(args.count(), args.data()));
        EXPECT_EQ(lineSettings, c.expected);
    }
    EXPECT_EQ(fake::console(), "");
    EXPECT_TRUE(fake::serial_trace().empty());
}

// Each refusal names the argument at fault and the values it may take,
// except where the usage text was asked for.
TEST_F(CommandLineTest, InvalidArgumentsLeaveEverySettingAsItWas) {
    const std::string speeds = "is not one of 9600 4800 2400 1200 600 300 150 110";
    const std::string count = "5 arguments needed (port, speed, parity, word length, stop bits), ";
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string refusal;
    };
    const Case cases[] = {
        {"no arguments", {}, ""},
        {"question mark", {"?"}, ""},
        {"question mark first of five", {"?", "9600", "n", "8", "1"}, ""},
        {"four arguments", {"1", "9600", "n", "8"}, count + "4 given"},
        {"six arguments", {"1", "9600", "n", "8", "1", "1"}, count + "6 given"},
        {"port 3", {"3", "9600", "n", "8", "1"}, "port '3' is not one of 1 2"},
        {"port 0", {"0", "9600", "n", "8", "1"}, "port '0' is not one of 1 2"},
        {"empty port", {"", "9600", "n", "8", "1"}, "port '' is not one of 1 2"},
        {"port with a leading space", {" 1", "9600", "n", "8", "1"}, "port ' 1' is not one of 1 2"},
        {"speed 19200", {"1", "19200", "n", "8", "1"}, "speed '19200' " + speeds},
        {"speed 0", {"1", "0", "n", "8", "1"}, "speed '0' " + speeds},
        {"speed 1000", {"1", "1000", "n", "8", "1"}, "speed '1000' " + speeds},
        {"speed abc", {"1", "abc", "n", "8", "1"}, "speed 'abc' " + speeds},
        {"empty speed", {"1", "", "n", "8", "1"}, "speed '' " + speeds},
        {"speed -9600", {"1", "-9600", "n", "8", "1"}, "speed '-9600' " + speeds},
        {"speed ++9600", {"1", "++9600", "n", "8", "1"}, "speed '++9600' " + speeds},
        {"speed 96 00", {"1", "96 00", "n", "8", "1"}, "speed '96 00' " + speeds},
        {"speed 9600 + 1", {"1", "75137", "n", "8", "1"}, "speed '75137' " + speeds},
        // A control character would act on the terminal instead of showing.
        {"speed with an escape", {"1", "96\x1b[2J", "n", "8", "1"}, "speed '96\\x1B[2J' " + speeds},
        {"speed with C1 controls, raw and in UTF-8",
         {"1",
          "96\x9b"
          "2J\xc2\x9b"
          "2J",
          "n", "8", "1"},
         "speed '96\\x9B2J\\xC2\\x9B2J' " + speeds},
        {"parity with a newline", {"1", "9600", "x\nOK", "8", "1"}, "parity 'x\\x0AOK' is not one of n o e"},
        {"parity x after port and speed passed",
         {"2", "300", "x", "8", "1"},
         "parity 'x' is not one of n o e"},
        {"parity m", {"1", "9600", "m", "8", "1"}, "parity 'm' is not one of n o e"},
        {"empty parity", {"1", "9600", "", "8", "1"}, "parity '' is not one of n o e"},
        {"word length 6", {"2", "300", "e", "6", "1"}, "word length '6' is not one of 8 7"},
        {"word length 9", {"1", "9600", "n", "9", "1"}, "word length '9' is not one of 8 7"},
        {"stop bits 0", {"2", "300", "e", "7", "0"}, "stop bits '0' is not one of 1 2"},
        {"stop bits 3", {"1", "9600", "n", "8", "3"}, "stop bits '3' is not one of 1 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Argv args(c.words);
        lineSettings = BEFORE;
        std::string refusal = "not set";
        EXPECT_FALSE(parse_command_line(args.count(), args.data(), &refusal));
        EXPECT_EQ(lineSettings, BEFORE);
        EXPECT_EQ(refusal, c.refusal);
    }
    EXPECT_EQ(fake::console(), "");
    EXPECT_EQ(fake::diagnostics(), "") << "the caller decides where the refusal goes";
}

// Options come before the five arguments and begin with "--", which no
// valid port does: a command line without them is read as it always was.
TEST_F(CommandLineTest, OptionsBeforeTheArguments) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        bool csv, help, version;
        std::string unknown;
        int skipped;
    };
    const Case cases[] = {
        {"none", {"1", "9600", "n", "8", "1"}, false, false, false, "", 0},
        {"nothing at all", {}, false, false, false, "", 0},
        {"csv", {"--csv", "1", "9600", "n", "8", "1"}, true, false, false, "", 1},
        {"help", {"--help"}, false, true, false, "", 1},
        {"version after csv", {"--csv", "--version"}, true, false, true, "", 2},
        {"only in front: later words are arguments",
         {"1", "--csv", "n", "8", "1"},
         false,
         false,
         false,
         "",
         0},
        {"unknown, the first kept",
         {"--cvs", "--x", "1", "9600", "n", "8", "1"},
         false,
         false,
         false,
         "--cvs",
         2},
        {"unknown with a C1 control",
         {"--\xc2\x9b"
          "2J",
          "1", "9600", "n", "8", "1"},
         false,
         false,
         false,
         "--\\xC2\\x9B2J",
         1},
        {"a single dash is an argument", {"-csv", "1", "9600", "n", "8"}, false, false, false, "", 0},
        {"a bare double dash is no option of ours",
         {"--", "1", "9600", "n", "8", "1"},
         false,
         false,
         false,
         "--",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Argv args(c.words);
        const CommandOptions options = parse_options(args.count(), args.data());
        EXPECT_EQ(options.csv, c.csv);
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.version, c.version);
        EXPECT_EQ(options.unknown, c.unknown);
        EXPECT_EQ(options.skipped, c.skipped);
    }
    EXPECT_EQ(version_line(), "puxador 1.0");
}

// --device takes the word after it, whatever it looks like; the arguments
// follow that word.
TEST_F(CommandLineTest, TheDeviceOptionTakesTheNextWord) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string device;
        bool missing;
        bool csv;
        int skipped;
    };
    const Case cases[] = {
        {"a USB adapter", {"--device", "COM4", "1", "9600", "n", "8", "1"}, "COM4", false, false, 2},
        {"with csv after it",
         {"--device", "/dev/ttyUSB0", "--csv", "2", "9600"},
         "/dev/ttyUSB0",
         false,
         true,
         3},
        {"a name that looks like an option", {"--device", "--csv", "1"}, "--csv", false, false, 2},
        {"the last given counts", {"--device", "COM3", "--device", "COM4:", "1"}, "COM4:", false, false, 4},
        {"nothing after it", {"--device"}, "", true, false, 1},
        {"an empty name", {"--device", "", "1", "9600", "n", "8", "1"}, "", true, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Argv args(c.words);
        const CommandOptions options = parse_options(args.count(), args.data());
        EXPECT_EQ(options.device, c.device);
        EXPECT_EQ(options.deviceMissing, c.missing);
        EXPECT_EQ(options.csv, c.csv);
        EXPECT_EQ(options.skipped, c.skipped);
        EXPECT_EQ(options.unknown, "");
    }
}

TEST_F(CommandLineTest, ArgumentsAreStoredAsSoonAsTheyPass) {
    Argv args({"2", "300", "x", "8", "1"});
    EXPECT_FALSE(parse_arguments(args.count(), args.data()));
    EXPECT_EQ(lineSettings, (LineSettings{1, 0x40, 0x00, 0x03, 0x00}));
}

TEST_F(CommandLineTest, NoProgramNameAtAll) {
    char* argv[] = {nullptr};
    EXPECT_FALSE(parse_command_line(0, argv));
    EXPECT_EQ(lineSettings, INITIAL);
}

}  // namespace
