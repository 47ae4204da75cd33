// The simulated QRD500 itself: the frames it puts on the line (read back
// from a pseudo-terminal the test holds), its wait for the receiver on a
// pseudo-terminal of its own, and its refusal of bad input. The other
// end-to-end tests trust it.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/pty.h"
#include "support/session.h"

namespace {

using support::ExitStatus;
using support::Process;
using support::ProcessOptions;
using support::RUN_TIMEOUT_MS;

using Bytes = std::vector<std::uint8_t>;

std::string hex(const std::string& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        if (!text.empty()) text += ' ';
        text += DIGITS[b >> 4];
        text += DIGITS[b & 0x0F];
    }
    return text;
}

std::string as_string(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Does to an open port what the program does when it takes the line: raw
// settings, then its input flushed. The simulator waits for both.
void configure_as_receiver(int fd) {
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    cfmakeraw(&t);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
    ASSERT_EQ(::tcflush(fd, TCIFLUSH), 0);
}

// Reads from the port until count bytes came or timeoutMs passed.
std::string read_port(int fd, std::size_t count, int timeoutMs) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[16];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

class SimulatorTest : public ::testing::Test {
protected:
    // Runs the simulator to its end in the test's directory.
    std::unique_ptr<Process> run(const std::vector<std::string>& args) {
        ProcessOptions options;
        options.argv.push_back(support::SIMULATOR);
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.cwd = dir.path();
        auto simulator = std::make_unique<Process>(options);
        status = simulator->wait(RUN_TIMEOUT_MS);
        return simulator;
    }

    // What the simulator sends on a serial device: here the slave of a pty
    // that the test reads from the master side.
    std::string sent_on_device(std::vector<std::string> args) {
        support::Pty line;
        args.insert(args.end(), {"--device", line.slave_path(), "--no-pace"});
        auto simulator = run(args);
        EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << simulator->errors();
        return line.read_master(200);
    }

    // The simulator on a pty of its own, linked as ports/com1, sending
    // "abc" unpaced once a receiver has configured the line; started once it
    // has said which slave it made.
    std::unique_ptr<Process> start_on_own_pty(const std::vector<std::string>& extra = {}) {
        ProcessOptions options;
        options.argv = {support::SIMULATOR, "--pty",         "--link",
                        "ports/com1",       "--payload-hex", "61 62 63",
                        "--no-pace",        "--wait",        std::to_string(RUN_TIMEOUT_MS)};
        options.argv.insert(options.argv.end(), extra.begin(), extra.end());
        options.cwd = dir.path();
        auto simulator = std::make_unique<Process>(options);
        EXPECT_TRUE(simulator->wait_for_output("\n", RUN_TIMEOUT_MS)) << simulator->errors();
        return simulator;
    }

    // The receiver's side of the simulator's pty, not yet configured.
    int open_link() {
        return ::open(dir.file("ports/com1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    }

    support::TempDir dir;
    ExitStatus status;
};

TEST_F(SimulatorTest, FramesCarryTheChequesBigEndianWithTheirSum) {
    const std::string cheques = dir.file("cheques.txt");
    {
        std::ofstream out(cheques);
        out << "# two cheques\n"
               "5 12 0 0x1234 -99 256 7\n"
               "\n"
               "  -1 -56 255 -1 65535 4294967295 0x01020304   # the widest values\n";
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Bytes expected;
    };
    const Case cases[] = {
        {"cheque file", {"--cheques", cheques}, {0x55, 0x00, 0x1E,  // sync, length 30
                                                 0x05, 0x0C, 0x00, 0x12, 0x34, 0xFF, 0x9D, 0x00,
                                                 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07,  // cheque 1
                                                 0xFF, 0xC8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                 0xFF, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04,  // cheque 2
                                                 0xC3}},                                    // sum
        {"raw payload", {"--payload-hex", "61 62 63"}, {0x55, 0x00, 0x03, 0x61, 0x62, 0x63, 0x26}},
        {"empty payload", {"--payload-hex", ""}, {0x55, 0x00, 0x00, 0x00}},
        {"wrong checksum",
         {"--payload-hex", "616263", "--bad-checksum"},
         {0x55, 0x00, 0x03, 0x61, 0x62, 0x63, 0x27}},
        {"0xFF sum wraps", {"--payload-hex", "ff:ff"}, {0x55, 0x00, 0x02, 0xFF, 0xFF, 0xFE}},
        {"announced length",
         {"--payload-hex", "61 62 63", "--length", "6000"},
         {0x55, 0x17, 0x70, 0x61, 0x62, 0x63, 0x26}},
        {"silent after 4 bytes",
         {"--payload-hex", "61 62 63", "--silence-after", "4"},
         {0x55, 0x00, 0x03, 0x61}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sent = sent_on_device(c.args);
        EXPECT_EQ(hex(sent), hex(as_string(c.expected)));
    }
}

TEST_F(SimulatorTest, GarbageBeforeTheFrameNeverHoldsTheSyncByte) {
    const std::string sent = sent_on_device({"--payload-hex", "61 62 63", "--garbage", "500", "--seed", "3"});
    ASSERT_EQ(sent.size(), 507u);
    EXPECT_EQ(sent.substr(0, 500).find('\x55'), std::string::npos);
    EXPECT_EQ(hex(sent.substr(500)), "55 00 03 61 62 63 26");
}

TEST_F(SimulatorTest, RandomReportsRepeatForTheirSeedAndReadBackAsCheques) {
    const std::string saved = dir.file("saved.txt");
    const std::string first = sent_on_device({"--random", "5", "--seed", "42", "--save-cheques", saved});
    const std::string again = sent_on_device({"--random", "5", "--seed", "42"});
    const std::string other = sent_on_device({"--random", "5", "--seed", "43"});
    const std::string fromFile = sent_on_device({"--cheques", saved});

    ASSERT_EQ(first.size(), 3u + 5 * 15 + 1);
    EXPECT_EQ(hex(first.substr(0, 3)), "55 00 4b");
    std::uint8_t sum = 0;
    for (std::size_t i = 3; i + 1 < first.size(); ++i) sum = static_cast<std::uint8_t>(sum + first[i]);
    EXPECT_EQ(static_cast<std::uint8_t>(first.back()), sum);
    EXPECT_EQ(hex(again), hex(first));
    EXPECT_NE(hex(other), hex(first));
    EXPECT_EQ(hex(fromFile), hex(first));
}

// The receiver's open flushes its input, so the simulator must wait until
// the port is open and configured before sending.
TEST_F(SimulatorTest, OnItsOwnPtyItSendsOnlyOnceTheReceiverConfiguredThePort) {
    const auto started = start_on_own_pty();
    Process& simulator = *started;
    const std::string slave = simulator.output().substr(0, simulator.output().find('\n'));
    EXPECT_EQ(std::filesystem::read_symlink(dir.file("ports/com1")).string(), slave);

    const int fd = open_link();
    ASSERT_GE(fd, 0);
    // Opened but not yet configured: nothing may come.
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0);

    configure_as_receiver(fd);
    EXPECT_EQ(hex(read_port(fd, 7, RUN_TIMEOUT_MS)), "55 00 03 61 62 63 26");

    // Closing the port ends its hold; it takes its link away with it.
    ::close(fd);
    const ExitStatus end = simulator.wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(end.exited_with(0)) << end.describe() << "\n" << simulator.errors();
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("ports/com1")));
}

// A person at the receiver gets time to press ESC: the machine "switches
// on" only after the countdown, one line a second when standard error is
// not a terminal.
TEST_F(SimulatorTest, WithADelayItCountsDownAfterTheReceiverCameAndThenSends) {
    const auto started = start_on_own_pty({"--delay", "2"});
    Process& simulator = *started;
    const int fd = open_link();
    ASSERT_GE(fd, 0);
    configure_as_receiver(fd);

    // A lower bound only: load can only make the count slower.
    EXPECT_EQ(read_port(fd, 1, 1500), "");
    EXPECT_EQ(hex(read_port(fd, 7, RUN_TIMEOUT_MS)), "55 00 03 61 62 63 26");
    ::close(fd);
    const ExitStatus end = simulator.wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(end.exited_with(0)) << end.describe() << "\n" << simulator.errors();

    const std::string& said = simulator.errors();
    const auto two = said.find("qrdsim: switching the QRD500 on in 2 s\n");
    const auto one = said.find("qrdsim: switching the QRD500 on in 1 s\n");
    const auto sending = said.find("qrdsim: sending");
    ASSERT_NE(two, std::string::npos) << said;
    ASSERT_NE(one, std::string::npos) << said;
    EXPECT_LT(two, one) << said;
    EXPECT_LT(one, sending) << said;
}

// ESC at the receiver during the countdown closes the port: the simulator
// must end then, not count on and wait for a receiver that has gone.
TEST_F(SimulatorTest, AReceiverThatLeavesDuringTheCountdownEndsItAndGetsNothing) {
    const auto started = start_on_own_pty({"--delay", "600"});
    Process& simulator = *started;
    const int fd = open_link();
    ASSERT_GE(fd, 0);
    configure_as_receiver(fd);
    ASSERT_TRUE(simulator.wait_for_errors("on in 600 s", RUN_TIMEOUT_MS)) << simulator.errors();
    ::close(fd);

    const ExitStatus end = simulator.wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(end.exited_with(4)) << end.describe() << "\n" << simulator.errors();
    EXPECT_NE(simulator.errors().find("closed the port before the machine switched on"), std::string::npos)
        << simulator.errors();
    EXPECT_EQ(simulator.errors().find("sending"), std::string::npos) << simulator.errors();
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("ports/com1")));
}

// Every bit of a character takes its time: start bit, data bits, parity bit
// and stop bits. Timed where the bytes arrive, from the first to the last
// (24 character times), so that starting the process does not count; a
// lower bound only, with room for a late first read: load can only make the
// pace slower.
TEST_F(SimulatorTest, PacingSpreadsTheBytesAtTheBaudRateCountingEveryBit) {
    struct Case {
        const char* name;
        std::vector<std::string> format;
        long baud;
        int bitsPerCharacter;
    };
    const Case cases[] = {
        {"8 n 1", {}, 1200, 10},
        // One bit fewer would be 80 ms faster, well below the bound.
        {"8 e 2", {"--parity", "e", "--stop-bits", "2"}, 300, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Pty line;
        ProcessOptions options;
        options.argv = {
            support::SIMULATOR, "--payload-hex",        "000102030405060708090a0b0c0d0e0f1011121314",
            "--baud",           std::to_string(c.baud), "--device",
            line.slave_path()};
        options.argv.insert(options.argv.end(), c.format.begin(), c.format.end());
        options.cwd = dir.path();
        Process simulator(options);

        std::size_t got = 0;
        std::chrono::steady_clock::time_point first, last;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RUN_TIMEOUT_MS);
        while (got < 25 && std::chrono::steady_clock::now() < deadline) {
            pollfd p{line.master(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[64];
            const ssize_t n = ::read(line.master(), buffer, sizeof buffer);
            if (n <= 0) continue;
            if (got == 0) first = std::chrono::steady_clock::now();
            got += static_cast<std::size_t>(n);
            last = std::chrono::steady_clock::now();
        }
        const ExitStatus end = simulator.wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(end.exited_with(0)) << end.describe() << "\n" << simulator.errors();
        ASSERT_EQ(got, 25u);
        const long exactUs = 24L * c.bitsPerCharacter * 1'000'000 / c.baud;
        EXPECT_GE(last - first, std::chrono::microseconds(exactUs * 95 / 100));
    }
}

// The character format reaches the device while the simulator holds it, and
// the device gets its own settings back afterwards. A pseudo-terminal keeps
// the speed, the stop bits and odd parity, but drops parity on/off and 7 data
// bits (it is always 8 bits, no parity): those show only in the pace above.
TEST_F(SimulatorTest, TheLineFormatIsSetOnTheDeviceAndUndoneAtTheEnd) {
    struct Case {
        const char* name;
        std::vector<std::string> format;
        bool odd;
        bool twoStopBits;
    };
    const Case cases[] = {
        {"defaults", {}, false, false},
        {"7 o 2", {"--parity", "o", "--data-bits", "7", "--stop-bits", "2"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::Pty line;
        const termios before = line.slave_termios();
        ProcessOptions options;
        options.argv = {support::SIMULATOR, "--payload-hex",  "00", "--baud", "1200", "--delay", "1",
                        "--device",         line.slave_path()};
        options.argv.insert(options.argv.end(), c.format.begin(), c.format.end());
        options.cwd = dir.path();
        Process simulator(options);
        // The countdown keeps the device open and configured.
        ASSERT_TRUE(simulator.wait_for_errors("on in 1 s", RUN_TIMEOUT_MS)) << simulator.errors();
        const termios during = line.slave_termios();
        EXPECT_EQ(cfgetospeed(&during), B1200);
        EXPECT_EQ(cfgetispeed(&during), B1200);
        EXPECT_EQ((during.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((during.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);  // raw: no echo of what comes back

        const ExitStatus end = simulator.wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(end.exited_with(0)) << end.describe() << "\n" << simulator.errors();
        EXPECT_EQ(line.read_master(200).size(), 5u);
        const termios after = line.slave_termios();
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
    }
}

TEST_F(SimulatorTest, BadInvocationsEndWithAClearErrorAndNeverHang) {
    const auto write = [&](const char* name, const char* text) {
        const std::string path = dir.file(name);
        std::ofstream(path) << text;
        return path;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    const Case cases[] = {
        {"a cheque of three numbers",
         {"--cheques", write("short.txt", "1 2 3\n"), "--print"},
         1,
         "short.txt:1: expected 7 numbers"},
        {"a bank out of range",
         {"--cheques", write("bank.txt", "# c\n1 1 0 1 70000 0 0\n"), "--print"},
         1,
         "bank.txt:2: bank 70000 is out of range"},
        {"a word for a number",
         {"--cheques", write("word.txt", "1 1 0 1 x 0 0\n"), "--print"},
         1,
         "bank 'x' is not a number"},
        {"a missing cheque file",
         {"--cheques", dir.file("none.txt"), "--print"},
         1,
         "No such file or directory"},
        {"an odd hex digit", {"--payload-hex", "abc", "--print"}, 1, "two digits"},
        {"two sources", {"--random", "1", "--payload-hex", "00", "--print"}, 1, "one source"},
        {"no line", {"--random", "1"}, 1, "no line"},
        {"an unknown option",
         {"--random", "1", "--print", "--frobnicate"},
         1,
         "unknown option '--frobnicate'"},
        {"a silence past the frame",
         {"--payload-hex", "00", "--silence-after", "5", "--print"},
         1,
         "the frame is only 5 bytes"},
        {"a delay with no line to wait on",
         {"--random", "1", "--print", "--delay", "3"},
         1,
         "--delay needs a line"},
        {"a delay of minutes in seconds",
         {"--random", "1", "--pty", "--delay", "5000"},
         1,
         "--delay needs a whole number from 0 to 3600"},
        {"a parity that is no parity",
         {"--random", "1", "--print", "--parity", "m"},
         1,
         "--parity is n, o or e"},
        {"a seed past 63 bits (its range is the same on 32-bit machines)",
         {"--random", "1", "--print", "--seed", "9223372036854775808"},
         1,
         "--seed needs a whole number from 0 to 9223372036854775807"},
        {"nine data bits",
         {"--random", "1", "--print", "--data-bits", "9"},
         1,
         "--data-bits needs a whole number from 7 to 8"},
        {"a speed no device has",
         {"--random", "1", "--device", dir.file("no-such-port"), "--baud", "1000"},
         2,
         "1000 baud is not a speed"},
        {"a missing device",
         {"--random", "1", "--device", dir.file("no-such-port")},
         2,
         "No such file or directory"},
        {"no receiver comes", {"--random", "1", "--pty", "--wait", "200"}, 3, "no receiver came"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto simulator = run(c.args);
        EXPECT_TRUE(status.exited_with(c.exitCode)) << status.describe();
        EXPECT_NE(simulator->errors().find(c.says), std::string::npos) << simulator->errors();
        if (c.exitCode == 1) {
            EXPECT_EQ(simulator->output(), "");
        }
    }

    auto help = run({"--help"});
    EXPECT_TRUE(status.exited_with(0)) << status.describe();
    EXPECT_EQ(help->output().rfind("Usage: qrdsim", 0), 0u) << help->output();
}

}  // namespace
