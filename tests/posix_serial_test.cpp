// The POSIX serial port on a pseudo-terminal, reached as the program does
// through the relative path ports/com1. A pty can show clean bytes, 0xFF
// doubling, time-outs, hang-up, locking and what the settings became; it
// cannot make line errors (those are the decoder's tests).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "posix_test_helpers.h"
#include "support/pty.h"

namespace {

using posix_test::Child;
using posix_test::ms_since;
using posix_test::run_child;
using posix_test::TempCwd;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t LINE_9600_8N1 = 0xE3;

std::string hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// Waits (up to a second) until the port shows data: a byte written to the
// master reaches the slave a little later.
bool wait_data_ready() {
    for (int i = 0; i < 100; ++i) {
        if (serial_status(0) & 0x0100) return true;
        wait_for_input(0, 10);
    }
    return false;
}

class SerialPort : public ::testing::Test {
protected:
    TempCwd cwd;
};

// Every byte value arrives as itself and clean, 0xFF included although the
// line doubles it; nothing is ever sent back, although the pty starts with
// echo on.
TEST_F(SerialPort, EveryByteValueArrivesCleanAndNothingGoesBack) {
    std::string out = run_child([](const Child::Side&) {
        posix_test::use_silent_stdin();
        support::Pty pty;
        pty.link_as("ports/com1");
        std::string problems;
        platform_error_clear();
        const bool init = serial_init(0, LINE_9600_8N1);
        if (!init) return "init failed: " + posix_test::port_failure(0);
        if (platform_last_error().code != 0) problems += "a failure recorded; ";
        if (serial_status(0) & 0x0100) problems += "data ready on a silent line; ";
        std::vector<std::uint8_t> all(256);
        for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        pty.write_master(all);
        if (!wait_data_ready()) problems += "no data ready; ";
        for (int i = 0; i < 256; ++i) {
            const std::uint16_t word = serial_receive(0);
            if ((word & 0x9EFF) != i)
                problems += "byte " + hex(static_cast<unsigned>(i)) + " read as " + hex(word) + "; ";
        }
        if (serial_status(0) & 0x0100) problems += "data ready after the last byte; ";
        const std::string back = pty.read_master(200);
        if (!back.empty()) problems += std::to_string(back.size()) + " bytes went back; ";
        return problems.empty() ? std::string("ok") : problems;
    });
    EXPECT_EQ(out, "ok");
}

TEST_F(SerialPort, SilentLineTimesOutAfterOneSecond) {
    std::string out = run_child([](const Child::Side&) {
        posix_test::use_silent_stdin();
        support::Pty pty;
        pty.link_as("ports/com1");
        if (!serial_init(0, LINE_9600_8N1)) return "init failed: " + posix_test::port_failure(0);
        const auto start = Clock::now();
        const std::uint16_t word = serial_receive(0);
        return hex(word) + " " + std::to_string(static_cast<int>(ms_since(start)));
    });
    unsigned word = 0;
    int ms = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%x %d", &word, &ms), 2) << out;
    EXPECT_EQ(word, 0x8000u);
    EXPECT_GE(ms, 1000);
    // Loose above, so that a loaded machine does not fail it; a second
    // time-out in the same receive would still show.
    EXPECT_LT(ms, 1900);
}

// A hung-up line must not turn the callers' loops into busy loops: a
// receive takes the whole time-out, whichever call meets the hang-up first,
// and a wait the whole interval once it has told of the hang-up (by
// returning early, once).
TEST_F(SerialPort, HangUpNeitherReturnsEarlyNorSpins) {
    struct Row {
        const char* name;
        bool receiveFirst;
        const char* expected;
    };
    const Row rows[] = {
        {"receive first", true, "receive 8000 waited, wait waited, wait waited"},
        {"wait first", false, "wait woke, wait waited, receive 8000 waited"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out = run_child([&](const Child::Side&) {
            posix_test::use_silent_stdin();
            support::Pty pty;
            pty.link_as("ports/com1");
            if (!serial_init(0, LINE_9600_8N1)) return "init failed: " + posix_test::port_failure(0);
            pty.close_slave();
            pty.close_master();
            auto receive = [] {
                std::uint16_t word = 0;
                const std::string how = posix_test::how_it_waited(SERIAL_RECEIVE_TIMEOUT_MS,
                                                                  [&] { word = serial_receive(0); });
                return "receive " + hex(word) + " " + how;
            };
            auto wait = [] {
                return "wait " + posix_test::how_it_waited(200, [] { wait_for_input(0, 200); });
            };
            std::string said;
            if (row.receiveFirst) {
                said = receive();
                said += ", " + wait();
                said += ", " + wait();
            } else {
                said = wait();
                said += ", " + wait();
                said += ", " + receive();
            }
            return said;
        });
        EXPECT_EQ(out, row.expected);
    }
}

// A line that hangs up is told apart from a quiet one as soon as something
// looks at it: the status shows the time-out bit alone and the last error
// says why, after the bytes still queued have been received.
TEST_F(SerialPort, HangUpShowsInTheStatusAndTheFailureText) {
    struct Row {
        const char* name;
        std::string queued;  // written before the hang-up
        bool waitFirst;      // a wait meets the hang-up before the status does
    };
    const Row rows[] = {
        {"seen by the status", "", false},
        {"seen by a wait", "", true},
        {"after the bytes still queued", "ab", false},
        {"after the bytes still queued, by a wait", "ab", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out = run_child([&](const Child::Side&) {
            posix_test::use_silent_stdin();
            support::Pty pty;
            pty.link_as("ports/com1");
            if (!serial_init(0, LINE_9600_8N1)) return "init failed: " + posix_test::port_failure(0);
            std::string seen;
            if (!row.queued.empty()) {
                pty.write_master(row.queued);
                if (!wait_data_ready()) return std::string("no data");
            }
            pty.close_slave();
            pty.close_master();
            const auto start = Clock::now();
            if (row.waitFirst) wait_for_input(0, 5000);
            for (std::size_t i = 0; i < row.queued.size(); ++i) {
                seen += hex(serial_status(0)) + " ";
                seen += hex(serial_receive(0) & 0x9EFF) + " ";
            }
            seen += hex(serial_status(0));
            seen += " " + posix_test::port_failure(0);
            if (ms_since(start) > 500) seen += " (slow)";
            return seen;
        });
        std::string expected;
        for (char c : row.queued) expected += "6100 " + hex(static_cast<unsigned char>(c)) + " ";
        EXPECT_EQ(out, expected + "8000 ports/com1: Input/output error");
    }
}

// What reached the device before the run took it (the tail of an earlier
// report, line noise while nobody listened) is no part of this run: the first
// byte received is one that came after the port was set up.
TEST_F(SerialPort, BytesQueuedBeforeTheSetUpAreDropped) {
    std::string out = run_child([](const Child::Side&) {
        posix_test::use_silent_stdin();
        support::Pty pty;
        pty.link_as("ports/com1");
        termios raw = pty.slave_termios();
        cfmakeraw(&raw);
        pty.set_slave_termios(raw);  // no echo: the stale bytes stay queued, nothing goes back
        pty.write_master("\x55\x00\x01stale");
        usleep(50000);  // through the pseudo-terminal's buffer, as a line's bytes would be
        if (!serial_init(0, LINE_9600_8N1)) return "init failed: " + posix_test::port_failure(0);
        std::string seen = serial_status(0) & 0x0100 ? "data ready; " : "";
        pty.write_master("n");
        if (!wait_data_ready()) return seen + "no data";
        return seen + hex(serial_receive(0) & 0x9EFF);
    });
    EXPECT_EQ(out, "006e");
}

// The wait returns for a byte and leaves it to be received.
TEST_F(SerialPort, WaitEndsOnDataAndConsumesNothing) {
    std::string out = run_child([](const Child::Side&) {
        posix_test::use_silent_stdin();
        support::Pty pty;
        pty.link_as("ports/com1");
        if (!serial_init(0, LINE_9600_8N1)) return "init failed: " + posix_test::port_failure(0);
        auto start = Clock::now();
        wait_for_input(0, 300);
        const int idle = static_cast<int>(ms_since(start));
        pty.write_master("\x55");
        start = Clock::now();
        wait_for_input(0, 5000);
        const int woken = static_cast<int>(ms_since(start));
        return std::to_string(idle) + " " + std::to_string(woken) + " " + hex(serial_receive(0));
    });
    int idle = 0, woken = 0;
    unsigned word = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %x", &idle, &woken, &word), 3) << out;
    EXPECT_GE(idle, 300);
    EXPECT_LT(woken, 1000);
    EXPECT_EQ(word & 0x9EFF, 0x55u);
}

// A second program on a busy port is refused, also as root: the lock is
// advisory and binds root, where exclusive mode would not.
TEST_F(SerialPort, SecondOpenIsRefusedByTheLock) {
    support::Pty pty;
    pty.link_as("ports/com1");
    Child first([](const Child::Side& side) {
        posix_test::use_silent_stdin();
        side.say(!serial_init(0, LINE_9600_8N1) ? posix_test::port_failure(0) : "open");
        side.wait_go();
        return std::string("done");
    });
    ASSERT_EQ(first.next(), "open");
    std::string second = run_child([](const Child::Side&) {
        const bool init = serial_init(0, LINE_9600_8N1);
        return (init ? "open " : "failed ") + posix_test::port_failure(0);
    });
    EXPECT_EQ(second, "failed ports/com1: Device or resource busy");
    first.go();
    EXPECT_EQ(first.next(), "done");
    first.wait();
}

// What the settings byte becomes on the device. A pty keeps speed and stop
// bits but always reads back 8 bits without parity; the port is usable all
// the same, and 7-bit words are still masked to 7 bits.
TEST_F(SerialPort, SettingsByteBecomesTheLineSettings) {
    struct Row {
        const char* name;
        std::uint8_t settings;
        speed_t speed;
        bool twoStops;
        bool sevenBits;
    };
    const Row rows[] = {
        {"9600 8N1", 0xE3, B9600, false, false},
        {"2400 7O2", 0xAE, B2400, true, true},
        {"110 7E1", 0x1A, B110, false, true},
        {"4800 8N2", 0xC7, B4800, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out = run_child([&](const Child::Side&) {
            posix_test::use_silent_stdin();
            support::Pty pty;
            pty.link_as("ports/com1");
            if (!serial_init(0, row.settings)) return "init failed: " + posix_test::port_failure(0);
            const termios t = pty.slave_termios();
            std::string p;
            if (cfgetispeed(&t) != row.speed || cfgetospeed(&t) != row.speed) p += "speed; ";
            if (((t.c_cflag & CSTOPB) != 0) != row.twoStops) p += "stop bits; ";
            if ((t.c_cflag & (CREAD | CLOCAL)) != (CREAD | CLOCAL)) p += "CREAD/CLOCAL; ";
            if (t.c_cflag & CRTSCTS) p += "CRTSCTS; ";
            if ((t.c_iflag & (INPCK | PARMRK)) != (INPCK | PARMRK)) p += "marking off; ";
            if (t.c_iflag & (IXON | IXOFF | IXANY | IGNPAR | ISTRIP | ICRNL | BRKINT | IGNBRK))
                p += "iflag; ";
            if (t.c_lflag & (ECHO | ICANON | ISIG | IEXTEN)) p += "lflag; ";
            if (t.c_oflag & OPOST) p += "OPOST; ";
            if (t.c_cc[VMIN] != 1 || t.c_cc[VTIME] != 0) p += "VMIN/VTIME; ";
            pty.write_master("\xC1");
            if (!wait_data_ready()) p += "no data; ";
            const unsigned want = row.sevenBits ? 0x41 : 0xC1;
            if ((serial_receive(0) & 0x9EFF) != want) p += "word size mask; ";
            return p.empty() ? std::string("ok") : p;
        });
        EXPECT_EQ(out, "ok");
    }
}

// The device gets its previous settings back however the program ends, all
// but echo and input flow control: with those on, bytes that come after the
// run would go back to the machine.
TEST_F(SerialPort, PreviousSettingsRestoredAtExitAndOnSignal) {
    for (int sig : {0, SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig == 0 ? std::string("normal exit") : std::string(strsignal(sig)));
        support::Pty pty;
        pty.link_as("ports/com1");
        termios before = pty.slave_termios();
        cfsetispeed(&before, B1200);
        cfsetospeed(&before, B1200);
        before.c_iflag |= IXOFF;  // a stale flag of an earlier user
        pty.set_slave_termios(before);

        Child child([](const Child::Side& side) {
            posix_test::use_silent_stdin();
            side.say(!serial_init(0, LINE_9600_8N1) ? posix_test::port_failure(0) : "open");
            side.wait_go();
            return std::string("done");
        });
        ASSERT_EQ(child.next(), "open");
        const termios during = pty.slave_termios();
        EXPECT_EQ(cfgetispeed(&during), static_cast<speed_t>(B9600));
        EXPECT_EQ(during.c_iflag & IXOFF, 0u);
        if (sig == 0) {
            child.go();
            EXPECT_EQ(child.next(), "done");
            const int status = child.wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            child.signal(sig);
            const int status = child.wait();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        }
        const termios after = pty.slave_termios();
        EXPECT_EQ(after.c_iflag, before.c_iflag & ~static_cast<tcflag_t>(IXOFF));
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
        EXPECT_EQ(after.c_lflag, before.c_lflag & ~static_cast<tcflag_t>(ECHO | ECHONL));
        EXPECT_NE(before.c_lflag & ECHO, 0u);  // the kernel's default, which must not come back
        EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B1200));
    }
}

// Why a port could not be had, as the operator will read it. These fail
// before anything is opened, so they run in the test process itself.
TEST_F(SerialPort, FailureTextsNameTheDeviceAndTheReason) {
    struct Row {
        const char* name;
        std::uint8_t port;
        void (*prepare)();
        const char* text;
    };
    const Row rows[] = {
        {"missing device", 0, [] {}, "ports/com1: No such file or directory"},
        {"second port missing", 1, [] {}, "ports/com2: No such file or directory"},
        {"regular file", 0,
         [] {
             std::filesystem::create_directories("ports");
             std::ofstream("ports/com1") << "not a tty";
         },
         "ports/com1: not a serial device"},
        {"/dev/null", 0,
         [] {
             std::filesystem::create_directories("ports");
             std::filesystem::remove("ports/com1");
             std::filesystem::create_symlink("/dev/null", "ports/com1");
         },
         "ports/com1: not a serial device"},
        {"dangling link", 0,
         [] {
             std::filesystem::remove("ports/com1");
             std::filesystem::create_symlink("/nonexistent/tty", "ports/com1");
         },
         "ports/com1: No such file or directory"},
        // A terminal, but the master of a new one with no machine behind it.
        {"the pseudo-terminal multiplexer", 0,
         [] {
             std::filesystem::remove("ports/com1");
             std::filesystem::create_symlink("/dev/ptmx", "ports/com1");
         },
         "ports/com1: not a serial device"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.prepare();
        EXPECT_FALSE(serial_init(row.port, LINE_9600_8N1));
        EXPECT_EQ(posix_test::port_failure(row.port), row.text);
        EXPECT_EQ(serial_status(row.port) & 0x0100, 0);
    }
}

// The operator's own terminal is never taken for the port, whichever name
// reaches it: the controlling terminal (also through /dev/tty) and the
// terminal of standard input, output or error are refused before anything
// about them is changed. Another terminal is a port like any other.
TEST_F(SerialPort, TheTerminalOfTheSessionIsRefused) {
    struct Row {
        const char* name;
        const char* device;  // what ports/com1 links to ("": the terminal)
        int standard;        // the descriptor that is the terminal (-1: only the controlling one)
        bool controlling;    // the terminal is the controlling one
        bool refused;
        bool bySessionOnly;  // only the terminal's device number or session tells it is the controlling one
    };
    const Row rows[] = {
        {"the controlling terminal, as /dev/tty", "/dev/tty", -1, true, true, false},
        {"the controlling terminal, by its name", "", -1, true, true, true},
        {"standard input", "", STDIN_FILENO, false, true, false},
        {"standard output", "", STDOUT_FILENO, false, true, false},
        {"standard error", "", STDERR_FILENO, false, true, false},
        {"standard input and the controlling terminal", "", STDIN_FILENO, true, true, false},
        {"another terminal", "", -1, false, false, false},
    };
    const std::string untold = posix_test::session_terminal_untold();
    std::string unchecked;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.bySessionOnly && !untold.empty()) {
            unchecked += std::string(unchecked.empty() ? "" : ", ") + row.name;
            continue;
        }
        support::Pty terminal;
        terminal.link_as("ports/com1");
        if (*row.device != '\0') {
            std::filesystem::remove("ports/com1");
            std::filesystem::create_symlink(row.device, "ports/com1");
        }
        const termios before = terminal.slave_termios();
        const std::string out = run_child([&](const Child::Side&) {
            posix_test::use_silent_stdin();
            if (row.controlling) {
                posix_test::take_as_terminal(terminal.slave_path());
                if (row.standard != STDIN_FILENO) posix_test::use_silent_stdin();
            } else if (setsid() < 0) {
                return std::string("setsid");
            }
            if (row.standard >= 0 && !row.controlling) {
                const int fd = open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY);
                if (fd < 0 || dup2(fd, row.standard) < 0) return std::string("open the terminal");
                close(fd);
            }
            const bool init = serial_init(0, LINE_9600_8N1);
            const PlatformError error = platform_last_error();
            return !init ? std::to_string(error.code) + " " + error.message : std::string("open");
        });
        EXPECT_EQ(out, row.refused ? std::to_string(EBUSY) + " is the terminal of this session" : "open");
        if (!row.refused) continue;
        const termios after = terminal.slave_termios();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_cflag, before.c_cflag);
    }
    if (!unchecked.empty()) GTEST_SKIP() << untold << ": not checked: " << unchecked;
}

// A developer's shell may name a device of theirs in PUXADOR_COM1: the
// tests' build never opens it, nor changes its settings, and opens its own
// test port instead.
TEST_F(SerialPort, ADeviceTheEnvironmentNamesIsNeverOpened) {
    support::Pty theirs;  // stands for the developer's USB adapter
    support::Pty port;
    port.link_as("ports/com1");
    const termios before = theirs.slave_termios();
    const std::string out = run_child([&](const Child::Side&) {
        posix_test::use_silent_stdin();
        // The descriptors that lead to their device: the test's own, until the init.
        const auto leading_there = [&] {
            int count = 0;
            for (int fd = 0; fd < 1024; ++fd) {
                char target[256] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(fd);
                if (readlink(link.c_str(), target, sizeof target - 1) > 0 && theirs.slave_path() == target)
                    ++count;
            }
            return count;
        };
        const int own = leading_there();
        setenv("PUXADOR_COM1", theirs.slave_path().c_str(), 1);
        setenv("PUXADOR_COM2", theirs.slave_path().c_str(), 1);
        if (!serial_init(0, LINE_9600_8N1)) return "init failed: " + posix_test::port_failure(0);
        const termios configured = port.slave_termios();
        return std::string(leading_there() == own ? "not opened" : "opened") +
               (cfgetispeed(&configured) == B9600 ? ", the test port at 9600 "
                                                  : ", the test port untouched ") +
               serial_device(0) + " " + serial_device(1);
    });
    EXPECT_EQ(out, "not opened, the test port at 9600 ports/com1 ports/com2");
    const termios after = theirs.slave_termios();
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before)) << "their device's speed was changed";
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
}

}  // namespace
