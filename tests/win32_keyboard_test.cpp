// The Windows platform's keyboard and waits: keys from a pipe, ESC from a
// console by its virtual-key code, the console's other events drained, the
// console mode put back, and no busy wait.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/win32_test_helpers.h"

namespace {

using win32_test::say;

// CPU time of this process so far, in milliseconds.
std::uint64_t cpu_ms() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10000;
}

// Reads keys as the run does (an idle wait, then the key test) and says
// each, until its input ends; then how long its idle waits took and the
// CPU time they cost.
const win32_test::Role keysRole("keys", [] {
    for (int idle = 0; idle < 40;) {
        wait_for_input(0, 2000);
        if (!kbd_key_waiting()) {
            ++idle;
            if (win32_detail::kbd_wait_handle() == nullptr) break;  // the input ended
            continue;
        }
        say(std::to_string(kbd_read_key()));
    }
    say("end");
    const std::uint64_t start = win32_test::now_ms();
    const std::uint64_t cpu = cpu_ms();
    for (int i = 0; i < 20; ++i) wait_for_input(0, 50);
    say("waited " + std::to_string(win32_test::now_ms() - start) + " cpu " + std::to_string(cpu_ms() - cpu));
    return 0;
});

TEST(Win32Keyboard, EveryByteOfAPipeIsAKeyAndItsEndMeansNoneAfter) {
    win32_test::Child child("keys");
    ASSERT_TRUE(child.started());
    child.write("a");
    EXPECT_EQ(child.read_line(), "97");
    const std::uint64_t sent = clock_ms();
    child.write("\x1b");
    EXPECT_EQ(child.read_line(), "27");
    // Woken by the key, not by the end of the child's 2 s wait.
    EXPECT_LT(clock_ms() - sent, 1500u);
    child.write("[A\r");  // bytes, not a terminal's sequences
    EXPECT_EQ(child.read_line(), "91");
    EXPECT_EQ(child.read_line(), "65");
    EXPECT_EQ(child.read_line(), "13");
    child.close_input();
    EXPECT_EQ(child.read_line(), "end");
    // After the end the waits sleep their time out, and spin on nothing.
    const std::string idle = child.read_line();
    unsigned waited = 0;
    unsigned cpu = 0;
    ASSERT_EQ(std::sscanf(idle.c_str(), "waited %u cpu %u", &waited, &cpu), 2) << idle;
    EXPECT_GE(waited, 1000u);
    EXPECT_LT(cpu, waited / 10) << idle;
    EXPECT_EQ(child.exit_code(), 0u);
}

// Key events written into the input of a console: the process's own, or
// one it makes. Under Wine a working console comes only from a terminal on
// standard input; without one, each test runs itself again in a terminal
// of tmux's and takes that run's outcome.
class Win32ConsoleKeys : public ::testing::Test {
protected:
    void SetUp() override {
        input = GetStdHandle(STD_INPUT_HANDLE);
        if (GetConsoleMode(input, &before)) return;  // standard input is a console already
        if (win32_test::under_wine()) {
            input = INVALID_HANDLE_VALUE;
            if (GetEnvironmentVariableA("PUXADOR_CONSOLE_RUN", nullptr, 0) != 0)
                FAIL() << "the terminal's run has no console on standard input";
            return;
        }
        FreeConsole();
        if (!AllocConsole()) GTEST_SKIP() << "no console can be made here";
        input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(input, INVALID_HANDLE_VALUE);
        SetStdHandle(STD_INPUT_HANDLE, input);
        if (!GetConsoleMode(input, &before)) GTEST_SKIP() << "this process can have no console";
    }

    bool has_console() const { return input != INVALID_HANDLE_VALUE; }

    // Runs the test again in a terminal, under Wine without a console here;
    // its outcome is that run's. The run is a Linux tmux started from here,
    // so it stays in this process's mount namespace, where no real serial
    // device can be opened.
    void run_in_a_terminal() {
        using ToUnix = char*(CDECL*)(LPCWSTR);
        const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
        ASSERT_NE(found, nullptr) << "Wine without wine_get_unix_file_name";
        const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(found));
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        char* unixSelf = to_unix(self);
        const std::string program = unixSelf != nullptr ? unixSelf : "";
        HeapFree(GetProcessHeap(), 0, unixSelf);
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = std::string(test->test_suite_name()) + "." + test->name();
        const std::string tag = "puxador-console-" + std::to_string(GetCurrentProcessId());
        const std::string xml = "/tmp/" + tag + ".xml";
        DeleteFileA(("Z:" + xml).c_str());
        const std::string run = "PUXADOR_CONSOLE_RUN=1 setarch -R /usr/lib/wine/wine64 " + program +
                                " --gtest_filter=" + name + " --gtest_output=xml:Z:" + xml;
        const std::string socket = "/tmp/" + tag + ".tmux";
        ASSERT_TRUE(win32_test::start_detached("/usr/bin/tmux -S " + socket +
                                               " new-session -d -x 80 -y 24 \"" + run + "\""))
            << "tmux does not start";
        std::string outcome;
        for (int i = 0; i < 600 && outcome.find("</testsuites>") == std::string::npos; ++i) {
            Sleep(50);
            outcome = win32_test::read_text(("Z:" + xml).c_str());
        }
        // Its socket is no file Windows can delete.
        (void)win32_test::start_detached("/bin/sh -c \"/usr/bin/tmux -S " + socket + " kill-server; rm -f " +
                                         socket + "\"");
        DeleteFileA(("Z:" + xml).c_str());
        if (outcome.find("</testsuites>") == std::string::npos) {
            ADD_FAILURE() << "the run in a terminal gave no outcome within 30 s";
        } else if (outcome.find("result=\"skipped\"") != std::string::npos) {
            GTEST_SKIP() << "skipped in a terminal as well:\n" << outcome;
        } else {
            EXPECT_NE(outcome.find(" tests=\"1\" failures=\"0\""), std::string::npos) << outcome;
        }
    }

    static INPUT_RECORD key(WORD vk, wchar_t c, bool down) {
        INPUT_RECORD r{};
        r.EventType = KEY_EVENT;
        r.Event.KeyEvent.bKeyDown = down;
        r.Event.KeyEvent.wRepeatCount = 1;
        r.Event.KeyEvent.wVirtualKeyCode = vk;
        r.Event.KeyEvent.uChar.UnicodeChar = c;
        return r;
    }
    void put(std::initializer_list<INPUT_RECORD> records) {
        DWORD n = 0;
        ASSERT_TRUE(WriteConsoleInputW(input, records.begin(), static_cast<DWORD>(records.size()), &n));
        ASSERT_EQ(n, records.size());
    }
    HANDLE input = INVALID_HANDLE_VALUE;
    DWORD before = 0;
};

TEST_F(Win32ConsoleKeys, EscIsKnownByItsKeyCodeAndOtherEventsAreDropped) {
    if (!has_console()) return run_in_a_terminal();
    EXPECT_FALSE(kbd_key_waiting());
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(input, &mode));
    EXPECT_EQ(mode & (ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT), 0u);
    EXPECT_NE(mode & ENABLE_PROCESSED_INPUT, 0u);  // Ctrl-C still reaches the handler

    // Releases, a focus change and Shift alone are no keys: the wait takes
    // them and sleeps its time out instead of waking for them again and again.
    INPUT_RECORD focus{};
    focus.EventType = FOCUS_EVENT;
    focus.Event.FocusEvent.bSetFocus = TRUE;
    put({key('A', L'a', false), focus, key(VK_SHIFT, 0, true), key(VK_SHIFT, 0, false)});
    const std::uint64_t start = win32_test::now_ms();
    const std::uint64_t cpu = cpu_ms();
    wait_for_input(0, 300);
    EXPECT_GE(win32_test::now_ms() - start, 300u);
    EXPECT_LT(cpu_ms() - cpu, 100u);
    EXPECT_FALSE(kbd_key_waiting());

    const struct {
        const char* name;
        INPUT_RECORD down;
        int key;
    } cases[] = {
        {"ESC with no character", key(VK_ESCAPE, 0, true), KBD_ESC},
        {"ESC with its character", key(VK_ESCAPE, 0x1B, true), KBD_ESC},
        {"a letter", key('Q', L'q', true), 'q'},
        {"a cursor key", key(VK_UP, 0, true), 0},
        {"Ctrl+[ (ESC's character on another key)", key(VK_OEM_4, 0x1B, true), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put({c.down});
        wait_for_input(0, 2000);
        ASSERT_TRUE(kbd_key_waiting());
        EXPECT_EQ(kbd_read_key(), c.key);
        EXPECT_FALSE(kbd_key_waiting());
    }
}

TEST_F(Win32ConsoleKeys, TheConsoleModeIsPutBackOnTheWayOut) {
    if (!has_console()) return run_in_a_terminal();
    EXPECT_FALSE(kbd_key_waiting());  // takes the console over
    DWORD ours = 0;
    ASSERT_TRUE(GetConsoleMode(input, &ours));
    ASSERT_NE(ours, before);
    win32_detail::guard_run_restores(CTRL_C_EVENT);  // what a control event and the exit run
    DWORD after = 0;
    ASSERT_TRUE(GetConsoleMode(input, &after));
    EXPECT_EQ(after, before);
}

// A control event that came before the console was taken over leaves it
// as it is: nothing would put it back after the restores have run.
TEST_F(Win32ConsoleKeys, TheConsoleIsNotTakenOverOnceTheWayOutHasBegun) {
    if (!has_console()) return run_in_a_terminal();
    // The console is taken over once a process: after another test it
    // would stay as it is whatever the restores did.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1)
        GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
    win32_detail::guard_run_restores(CTRL_C_EVENT);
    EXPECT_FALSE(kbd_key_waiting());
    DWORD after = 0;
    ASSERT_TRUE(GetConsoleMode(input, &after));
    EXPECT_EQ(after, before);
}

}  // namespace
