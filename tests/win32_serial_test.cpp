// The Windows platform's serial port: the DCB made from each settings byte
// (no port needed), the device names, and, in a Wine session of the build,
// a real COM1 on a Linux pseudo-terminal that a peer on the Linux side
// writes to: bytes, time-outs, waits and a hang-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/win32_test_helpers.h"

namespace {

using win32_detail::settings_to_dcb;

// ---- The DCB from the settings byte ----

TEST(Win32SerialSettings, EachSettingsByteGivesItsLineAndNoFlowControl) {
    struct Case {
        std::uint8_t settings;
        DWORD baud;
        BYTE size;
        BYTE parity;
        BYTE stop;
    };
    // Bits 7-5 speed, 4-3 parity (x0 none, 01 odd, 11 even), 2 stop bits, 1-0 word.
    const Case cases[] = {
        {0xE3, 9600, 8, NOPARITY, ONESTOPBIT},  {0xC7, 4800, 8, NOPARITY, TWOSTOPBITS},
        {0xAB, 2400, 8, ODDPARITY, ONESTOPBIT}, {0x9E, 1200, 7, EVENPARITY, TWOSTOPBITS},
        {0x72, 600, 7, NOPARITY, ONESTOPBIT},   {0x53, 300, 8, NOPARITY, ONESTOPBIT},  // 10: none as well
        {0x3A, 150, 7, EVENPARITY, ONESTOPBIT}, {0x0F, 110, 8, ODDPARITY, TWOSTOPBITS},
        {0x04, 110, 5, NOPARITY, ONE5STOPBITS}, {0x01, 110, 6, NOPARITY, ONESTOPBIT},
    };
    // A previous user of the port left every kind of flow control on.
    DCB earlier{};
    earlier.DCBlength = sizeof earlier;
    earlier.fOutxCtsFlow = earlier.fOutxDsrFlow = earlier.fDsrSensitivity = TRUE;
    earlier.fOutX = earlier.fInX = earlier.fErrorChar = earlier.fNull = earlier.fAbortOnError = TRUE;
    earlier.fDtrControl = DTR_CONTROL_HANDSHAKE;
    earlier.fRtsControl = RTS_CONTROL_TOGGLE;
    earlier.XonChar = 0x11;
    earlier.XoffChar = 0x13;
    for (const Case& c : cases) {
        char name[8];
        std::snprintf(name, sizeof name, "0x%02X", c.settings);
        SCOPED_TRACE(name);
        const DCB d = settings_to_dcb(earlier, c.settings);
        EXPECT_EQ(d.DCBlength, sizeof(DCB));
        EXPECT_EQ(d.BaudRate, c.baud);
        EXPECT_EQ(d.ByteSize, c.size);
        EXPECT_EQ(d.Parity, c.parity);
        EXPECT_EQ(d.StopBits, c.stop);
        EXPECT_TRUE(d.fBinary);
        EXPECT_TRUE(d.fParity);  // checked, whatever the parity
        EXPECT_EQ(d.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
        EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
        EXPECT_FALSE(d.fOutxCtsFlow || d.fOutxDsrFlow || d.fDsrSensitivity || d.fOutX || d.fInX);
        // Bad characters are passed on as received, and errors stop nothing.
        EXPECT_FALSE(d.fErrorChar || d.fNull || d.fAbortOnError);
        EXPECT_EQ(d.XonChar, 0x11);  // what we do not set stays the device's
    }
}

TEST(Win32SerialSettings, PortNamesComeFromTheEnvironmentOrDefault) {
    struct Case {
        const char* com1;  // nullptr: unset
        std::string device;
        std::wstring opened;
    };
    const Case cases[] = {
        {nullptr, "COM1", L"\\\\.\\COM1"},
        {"", "COM1", L"\\\\.\\COM1"},  // empty means the default
        {"COM4", "COM4", L"\\\\.\\COM4"},
        {"\\\\.\\COM12", "\\\\.\\COM12", L"\\\\.\\COM12"},
        // The DOS habit: the colon is no part of the name.
        {"COM4:", "COM4", L"\\\\.\\COM4"},
        {"com12:", "com12", L"\\\\.\\com12"},
        {"COM:", "COM:", L"\\\\.\\COM:"},
        {"COM4::", "COM4::", L"\\\\.\\COM4::"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        SetEnvironmentVariableA("PUXADOR_COM1", c.com1);
        EXPECT_EQ(serial_device(0), c.device);
        EXPECT_EQ(win32_detail::device_path(serial_device(0)), c.opened);
    }
    SetEnvironmentVariableA("PUXADOR_COM1", nullptr);
    SetEnvironmentVariableA("PUXADOR_COM2", nullptr);
    EXPECT_EQ(serial_device(1), "COM2");
    EXPECT_EQ(serial_device(2), "");
    std::vector<DeviceHolder> holders;
    EXPECT_TRUE(serial_holders_search(0, 250, holders)) << "a held port does not open: nothing to search";
    EXPECT_TRUE(holders.empty());
}

// --device wins over the variable; a name longer than any device's is
// refused naming where it came from, and the port is not opened at all
// (before, a variable of 512 characters or more fell back to COM1).
TEST(Win32SerialSettings, TheChosenDeviceWinsAndAnOverlongNameIsRefusedByItsSource) {
    SetEnvironmentVariableA("PUXADOR_COM1", "COM7");
    serial_device_choose(0, "COM5:");
    EXPECT_EQ(serial_device(0), "COM5");
    serial_device_choose(0, "");
    EXPECT_EQ(serial_device(0), "COM7");

    struct Case {
        const char* name;
        std::size_t length;
        bool chosen;
        std::string refusal;  // empty: taken as it is
    };
    const Case cases[] = {
        {"the longest name", 255, false, ""},
        {"one more", 256, false, "PUXADOR_COM1 holds 256 characters, more than a device name may have (255)"},
        {"what fell back to COM1", 512, false,
         "PUXADOR_COM1 holds 512 characters, more than a device name may have (255)"},
        {"the longest value a variable holds", 32766, false,
         "PUXADOR_COM1 holds 32766 characters, more than a device name may have (255)"},
        {"by the option", 600, true, "--device holds 600 characters, more than a device name may have (255)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "COM" + std::string(c.length - 3, '9');
        if (c.chosen) serial_device_choose(0, name);
        else ASSERT_TRUE(SetEnvironmentVariableA("PUXADOR_COM1", name.c_str()));
        platform_error_clear();
        if (c.refusal.empty()) {
            EXPECT_EQ(serial_device(0), name);
        } else {
            EXPECT_EQ(serial_device(0), "");
            EXPECT_EQ(platform_last_error().message, c.refusal);
            platform_error_clear();
            EXPECT_FALSE(serial_init(0, 0xE3));
            EXPECT_EQ(platform_last_error().message, c.refusal);
        }
        serial_device_choose(0, "");
    }
    SetEnvironmentVariableA("PUXADOR_COM1", nullptr);
}

TEST(Win32SerialSettings, AMissingPortFailsWithTheSystemsReason) {
    SetEnvironmentVariableA("PUXADOR_COM2", "COM97");
    platform_error_clear();
    EXPECT_FALSE(serial_init(1, 0xE3));
    const PlatformError e = platform_last_error();
    EXPECT_NE(e.code, 0);
    ASSERT_FALSE(e.message.empty());
    EXPECT_NE(e.message.back(), '.');
    EXPECT_EQ(serial_status(1), SERIAL_TIME_OUT);
    SetEnvironmentVariableA("PUXADOR_COM2", nullptr);
}

// ---- COM1 on a pseudo-terminal ----

// The Linux side of the line: makes a pseudo-terminal, points the session's
// COM1 link at it, and then does what the test writes into its command
// FIFO, line by line. It removes the link and the FIFO however it ends.
constexpr char PEER[] = R"(import os, pty, signal, sys, time, tty
def leave(*_):
    sys.exit(1)
signal.signal(signal.SIGTERM, leave)
signal.signal(signal.SIGALRM, leave)
signal.alarm(60)  # a test that died before it opened the FIFO leaves no peer behind
link, ctl = sys.argv[1], sys.argv[2]
master, slave = pty.openpty()
tty.setraw(slave)
try:
    os.symlink(os.ttyname(slave), link + '.new')
    os.rename(link + '.new', link)
    os.mkfifo(ctl)
    with open(ctl) as commands:
        for line in commands:
            word, _, arg = line.strip().partition(' ')
            if word == 'send':
                os.write(master, bytes.fromhex(arg))
            elif word == 'sleep':
                time.sleep(int(arg) / 1000)
            elif word == 'hangup':
                os.close(master)
                master = -1
            elif word == 'quit':
                break
finally:
    for name in (link, ctl):
        try:
            os.unlink(name)
        except OSError:
            pass
)";

class Win32SerialLine : public ::testing::Test {
protected:
    void SetUp() override {
        char ports[MAX_PATH];
        const DWORD n = GetEnvironmentVariableA("PUXADOR_WINE_PORTS", ports, sizeof ports);
        if (!win32_test::under_wine() || n == 0 || n >= sizeof ports)
            GTEST_SKIP()
                << "needs a Wine session of the build (scripts/wine-session): COM1 on a pseudo-terminal";
        const std::string stem = "/tmp/puxador-win32-serial-" + std::to_string(GetCurrentProcessId());
        script_ = stem + ".py";
        control_ = stem + ".ctl";
        const std::string link = std::string(ports) + "/com1";
        FILE* f = std::fopen(windows_path(script_).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(PEER, f);
        std::fclose(f);
        // Wine starts a Linux program that CreateProcess is given.
        std::string command = "/usr/bin/python3 " + script_ + " " + link + " " + control_;
        ASSERT_TRUE(win32_test::start_detached(command));
        // The FIFO is made once the link is in place; opening it waits for the peer.
        for (int i = 0; i < 500 && control == INVALID_HANDLE_VALUE; ++i) {
            control = CreateFileA(windows_path(control_).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
            if (control == INVALID_HANDLE_VALUE) Sleep(10);
        }
        ASSERT_NE(control, INVALID_HANDLE_VALUE) << "the Linux peer did not start";
        SetEnvironmentVariableA("PUXADOR_COM1", nullptr);
    }
    void TearDown() override {
        if (control != INVALID_HANDLE_VALUE) {
            command("quit");
            CloseHandle(control);
        }
        if (!script_.empty()) DeleteFileA(windows_path(script_).c_str());
    }

    static std::string windows_path(const std::string& unix) {
        std::string path = "Z:" + unix;
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }
    void command(const std::string& line) {
        const std::string text = line + "\n";
        DWORD n = 0;
        WriteFile(control, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    }
    void send(const std::vector<std::uint8_t>& bytes) {
        std::string hex;
        char two[3];
        for (const std::uint8_t b : bytes) {
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        command("send " + hex);
    }

    HANDLE control = INVALID_HANDLE_VALUE;
    std::string script_;
    std::string control_;
};

TEST_F(Win32SerialLine, EveryByteValueArrivesInOrderWithAClearStatus) {
    ASSERT_TRUE(serial_init(0, 0xE3)) << platform_last_error().message;
    std::vector<std::uint8_t> all;
    for (int round = 0; round < 2; ++round)
        for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
    send(all);  // more than one read's worth at once
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::uint16_t word = serial_receive(0);
        ASSERT_EQ(word, SERIAL_TRANSMITTER_EMPTY | all[i]) << "byte " << i;
    }
    EXPECT_EQ(serial_status(0), SERIAL_TRANSMITTER_EMPTY);
}

TEST_F(Win32SerialLine, SevenBitWordsAreMasked) {
    ASSERT_TRUE(serial_init(0, 0xE2)) << platform_last_error().message;
    send({0xC1, 0x42});
    EXPECT_EQ(serial_receive(0), SERIAL_TRANSMITTER_EMPTY | 0x41);
    EXPECT_EQ(serial_receive(0), SERIAL_TRANSMITTER_EMPTY | 0x42);
}

TEST_F(Win32SerialLine, ASilentLineTimesOutAfterOneSecond) {
    ASSERT_TRUE(serial_init(0, 0xE3)) << platform_last_error().message;
    const std::uint64_t start = win32_test::now_ms();
    EXPECT_EQ(serial_receive(0), SERIAL_TIME_OUT);
    EXPECT_GE(win32_test::now_ms() - start, 1000u);
    // A byte after the time-out is not lost: the read stayed pending.
    send({0x55});
    EXPECT_EQ(serial_receive(0), SERIAL_TRANSMITTER_EMPTY | 0x55);
}

TEST_F(Win32SerialLine, AWaitEndsOnDataAndConsumesNothing) {
    ASSERT_TRUE(serial_init(0, 0xE3)) << platform_last_error().message;
    std::uint64_t start = win32_test::now_ms();
    EXPECT_FALSE(wait_for_input(0, 300));
    EXPECT_GE(win32_test::now_ms() - start, 300u);  // nothing came: the whole time
    command("sleep 200");
    send({0x7E});
    start = win32_test::now_ms();
    EXPECT_TRUE(wait_for_input(0, 5000));
    EXPECT_LT(win32_test::now_ms() - start, 2500u);  // woken by the byte, not by the end of the wait
    EXPECT_EQ(serial_status(0), SERIAL_TRANSMITTER_EMPTY | SERIAL_DATA_READY);
    EXPECT_EQ(serial_receive(0), SERIAL_TRANSMITTER_EMPTY | 0x7E);
}

TEST_F(Win32SerialLine, AHangUpMarksThePortGoneWithItsReason) {
    ASSERT_TRUE(serial_init(0, 0xE3)) << platform_last_error().message;
    send({0x01, 0x02});
    EXPECT_EQ(serial_receive(0), SERIAL_TRANSMITTER_EMPTY | 0x01);
    EXPECT_EQ(serial_receive(0), SERIAL_TRANSMITTER_EMPTY | 0x02);
    command("hangup");
    platform_error_clear();
    const std::uint64_t start = clock_ms();
    std::uint16_t status = 0;
    while ((status = serial_status(0)) != SERIAL_TIME_OUT && clock_ms() - start < 3000) wait_for_input(0, 50);
    EXPECT_EQ(status, SERIAL_TIME_OUT);
    const PlatformError e = platform_last_error();
    EXPECT_NE(e.code, 0);
    EXPECT_FALSE(e.message.empty());
    // Gone stays gone, and a receive sleeps its second out instead of spinning.
    const std::uint64_t before = win32_test::now_ms();
    EXPECT_EQ(serial_receive(0), SERIAL_TIME_OUT);
    EXPECT_GE(win32_test::now_ms() - before, 1000u);
}

// A run on COM1 that leaves by the way its environment names: "exit" (the
// normal end) or "event" (what an ending console event runs, then the
// process is killed, so that the exit's own restore cannot stand in).
// Under Wine it also says the speed the port had while it held it. "late":
// an ending console event came before the port was opened.
const win32_test::Role portUserRole("port-user", [] {
    char way[16] = {};
    GetEnvironmentVariableA("PUXADOR_TEST_WAY", way, sizeof way);
    if (std::string(way) == "late") {
        win32_detail::guard_run_restores(CTRL_C_EVENT);
        if (serial_init(0, 0xE3)) return 5;
        win32_test::say("refused: " + platform_last_error().message);
        return 4;
    }
    if (!serial_init(0, 0xE3)) {
        win32_test::say("no port: " + platform_last_error().message);
        return 2;
    }
    DCB now{};
    now.DCBlength = sizeof now;
    const HANDLE second = CreateFileW(L"\\\\.\\COM1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (second != INVALID_HANDLE_VALUE) {  // Wine only: Windows refuses a second open
        if (GetCommState(second, &now)) win32_test::say("held at " + std::to_string(now.BaudRate));
        CloseHandle(second);
    }
    if (std::string(way) == "event") {
        win32_detail::guard_run_restores(CTRL_BREAK_EVENT);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    std::exit(0);  // as main's return: the C runtime's exit, not the role's ExitProcess
});

// COM1's line settings as a handle of its own sees them.
DCB line_of_com1() {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const HANDLE h = CreateFileW(L"\\\\.\\COM1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) {
        EXPECT_TRUE(GetCommState(h, &dcb));
        CloseHandle(h);
    }
    return dcb;
}

// The port's line settings before a run are its settings after it, however
// the run ends, also when the way out had begun before the port was
// opened. (The time-outs are put back the same way, but Wine keeps
// them per handle, so a later handle cannot see them.)
TEST_F(Win32SerialLine, TheEarlierLineSettingsAreBackAfterARun) {
    const struct {
        const char* way;
        DWORD exitCode;
        const char* says;  // under Wine
    } ways[] = {
        {"exit", 0, "held at 9600"},
        {"event", 3, "held at 9600"},
        {"late", 4, "refused: the program is ending"},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        // The earlier user left 1200 baud and 2 stop bits. (A pseudo-terminal
        // keeps 8 bits without parity whatever is asked: the word and the
        // parity cannot be shown here.)
        const HANDLE h = CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb = settings_to_dcb(dcb, 0x87);
        ASSERT_TRUE(SetCommState(h, &dcb));
        CloseHandle(h);
        const DCB before = line_of_com1();
        ASSERT_EQ(before.BaudRate, 1200u);
        ASSERT_EQ(before.StopBits, TWOSTOPBITS);

        win32_test::Child child("port-user", std::string("PUXADOR_TEST_WAY=") + w.way);
        ASSERT_TRUE(child.started());
        child.close_input();
        const std::string said = child.read_all();
        EXPECT_EQ(child.exit_code(), w.exitCode) << said;
        if (win32_test::under_wine()) {
            EXPECT_NE(said.find(w.says), std::string::npos) << said;
        }

        const DCB back = line_of_com1();
        EXPECT_EQ(back.BaudRate, 1200u);
        EXPECT_EQ(back.StopBits, TWOSTOPBITS);
    }
}

TEST_F(Win32SerialLine, ASecondOpenOfThePortIsRefused) {
    SKIP_UNDER_WINE("exclusive opening of a port (a second CreateFileW succeeds)");
    ASSERT_TRUE(serial_init(0, 0xE3)) << platform_last_error().message;
    const HANDLE second = CreateFileW(L"\\\\.\\COM1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(second, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
}

TEST_F(Win32SerialLine, LineErrorsGoOnTheCharacterOfTheirRead) {
    SKIP_UNDER_WINE("line errors (ClearCommError reports none on a pseudo-terminal)");
}

TEST_F(Win32SerialLine, DtrAndRtsAreRaised) {
    SKIP_UNDER_WINE("the modem lines (EscapeCommFunction and GetCommModemStatus fail on a pseudo-terminal)");
}

}  // namespace
