// The turns of the two waits (platform/wait_turns.h) over a scripted
// backend: what each wait of the port and the keyboard finds, and how much
// time is left before each, are the test's, so that a stop of the process
// (Ctrl-Z, SIGSTOP) that eats the whole time-out, or a key that waits
// through a receive, are shown exactly, with no timing.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/wait_turns.h"

namespace {

using wait_turns::Woke;

// One wait as the backend was asked for it.
struct Asked {
    int timeoutMs;
    bool watchKeys;
};

struct Script {
    std::deque<int> remaining;     // what remaining_ms answers, in turn; the last repeats
    std::deque<Woke> woke;         // what each await finds, in turn; then nothing
    std::deque<std::uint16_t> on;  // the word a wait that wakes for the port brings
    std::vector<std::uint16_t> buffered;
    bool keyHeld = false;
    std::vector<Asked> asked;
    int sleptOut = 0;
    // Instead of the lists above: a key waits all along, a wait that
    // watches the keyboard returns at once, and one that does not takes
    // the whole time it was given.
    bool keyAllAlong = false;
    int left = 0;
};
Script script;

constexpr Woke NOTHING{};
constexpr Woke PORT{false, true, false};
constexpr Woke KEY{false, false, true};

struct Scripted {
    struct Deadline {
        explicit Deadline(int) {}
        int remaining_ms() const {
            if (script.keyAllAlong) return script.left;
            const int left = script.remaining.front();
            if (script.remaining.size() > 1) script.remaining.pop_front();
            return left;
        }
        void sleep_out() const { ++script.sleptOut; }
    };
    static constexpr bool RECEIVE_WATCHES_KEYS = true;

    static Woke await(std::uint8_t, int timeoutMs, bool watchKeys) {
        script.asked.push_back({timeoutMs, watchKeys});
        // A runaway loop would ask for ever.
        if (script.asked.size() > 1000) return Woke{true, false, false};
        if (script.keyAllAlong) {
            if (watchKeys) return KEY;
            script.left = 0;
            return Woke{};
        }
        if (script.woke.empty()) return Woke{};
        Woke woke = script.woke.front();
        script.woke.pop_front();
        if (woke.port && !script.on.empty()) {
            script.buffered.push_back(script.on.front());
            script.on.pop_front();
        }
        woke.key = woke.key && watchKeys;  // a key is seen only where the keyboard is watched
        return woke;
    }
    static bool port_open(std::uint8_t) { return true; }
    static bool port_gone(std::uint8_t) { return false; }
    static bool port_buffered(std::uint8_t) { return !script.buffered.empty(); }
    static std::uint16_t port_take(std::uint8_t) {
        if (script.buffered.empty()) return 0;
        const std::uint16_t word = script.buffered.front();
        script.buffered.erase(script.buffered.begin());
        return word;
    }
    static bool kbd_key_held() { return script.keyHeld; }
};

class WaitTurns : public ::testing::Test {
protected:
    void SetUp() override { script = Script{}; }
};

// The time runs on while the process is stopped: a wait that finds its time
// gone when it looks again takes one more look that never waits, and what
// the line brought meanwhile is received, not called a time-out.
TEST_F(WaitTurns, ATimeOutComesOnlyAfterALookThatFindsNothing) {
    struct Row {
        const char* name;
        std::deque<int> remaining;
        std::deque<Woke> woke;
        std::uint16_t word;  // serial_receive's answer
        std::vector<int> looks;
    };
    const Row rows[] = {
        {"stopped before the first look: the look finds the byte", {0}, {PORT}, 0x6141, {0}},
        {"stopped in the middle: the last look finds it", {400, 0}, {NOTHING, PORT}, 0x6141, {400, 0}},
        {"a silent line: the last look finds nothing",
         {400, 0},
         {NOTHING, NOTHING},
         SERIAL_TIME_OUT,
         {400, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        script = Script{};
        script.remaining = row.remaining;
        script.woke = row.woke;
        script.on = {0x6141};
        EXPECT_EQ(wait_turns::serial_receive<Scripted>(0), row.word);
        std::vector<int> looks;
        for (const Asked& a : script.asked) looks.push_back(a.timeoutMs);
        EXPECT_EQ(looks, row.looks);
    }
    // The idle wait alike.
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("wait_for_input: ") + row.name);
        script = Script{};
        script.remaining = row.remaining;
        script.woke = row.woke;
        EXPECT_EQ(wait_turns::wait_for_input<Scripted>(0, 500), row.word != SERIAL_TIME_OUT);
        EXPECT_EQ(script.asked.size(), row.looks.size());
    }
}

// A key seen waiting during a receive is left for the caller's key test;
// from then on the receive watches the port alone. Watching a keyboard
// that stays readable would make every wait return at once: a busy loop
// for the rest of the time-out.
TEST_F(WaitTurns, AReceiveStopsWatchingTheKeyboardOnceAKeyWaits) {
    script.remaining = {1000, 900, 800, 0};
    script.woke = {KEY, NOTHING, NOTHING, PORT};
    script.on = {0x6142};
    EXPECT_EQ(wait_turns::serial_receive<Scripted>(0), 0x6142);
    ASSERT_EQ(script.asked.size(), 4u);
    EXPECT_TRUE(script.asked[0].watchKeys);
    for (std::size_t i = 1; i < script.asked.size(); ++i) {
        SCOPED_TRACE("wait " + std::to_string(i + 1));
        EXPECT_FALSE(script.asked[i].watchKeys) << "the waiting key is watched again";
    }

    // A key that stays there through a whole time-out on a silent line:
    // one wait sees it, the next waits out the time for the port, and the
    // last look finds nothing.
    script = Script{};
    script.keyAllAlong = true;
    script.left = 1000;
    EXPECT_EQ(wait_turns::serial_receive<Scripted>(0), SERIAL_TIME_OUT);
    EXPECT_EQ(script.asked.size(), 3u) << "the receive spun while a key waited";
}

// A wait that fails is never turned into a busy loop: the time is slept out.
TEST_F(WaitTurns, AFailedWaitSleepsOutTheTime) {
    script.remaining = {1000};
    script.woke = {Woke{true, false, false}};
    EXPECT_EQ(wait_turns::serial_receive<Scripted>(0), SERIAL_TIME_OUT);
    EXPECT_EQ(script.sleptOut, 1);
    script = Script{};
    script.remaining = {500};
    script.woke = {Woke{true, false, false}};
    EXPECT_FALSE(wait_turns::wait_for_input<Scripted>(0, 500));
    EXPECT_EQ(script.sleptOut, 1);
}

}  // namespace
