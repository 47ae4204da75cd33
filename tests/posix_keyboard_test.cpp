// The POSIX console keyboard: on a pseudo-terminal that a forked child takes
// as its controlling terminal (as a shell's foreground job has it), and on
// standard input that is not a terminal. The test plays the person at the
// keyboard on the master side.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "posix_test_helpers.h"
#include "support/pty.h"

namespace {

using posix_test::Child;
using posix_test::run_child;
using posix_test::take_as_terminal;

std::string key_name(int key) {
    if (key >= 0x21 && key < 0x7F) return std::string(1, static_cast<char>(key));
    return std::to_string(key);
}

// Every key that is waiting now, as "x,27,0".
std::string read_waiting_keys() {
    std::string keys;
    while (kbd_key_waiting()) {
        if (!keys.empty()) keys += ',';
        keys += key_name(kbd_read_key());
    }
    return keys;
}

bool line_mode(const termios& t) { return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO); }
bool key_mode(const termios& t) {
    return (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_lflag & ISIG) != 0 && t.c_cc[VMIN] == 0 &&
           t.c_cc[VTIME] == 0;
}

// Polls the slave's settings until pred holds (the child changes them a
// moment after the event that makes it).
template <class Pred>
bool settles(const support::Pty& pty, Pred pred) {
    for (int i = 0; i < 200; ++i) {
        if (pred(pty.slave_termios())) return true;
        usleep(5000);
    }
    return false;
}

class TerminalKeys : public ::testing::Test {
protected:
    posix_test::TempCwd cwd;
};

TEST_F(TerminalKeys, KeysAsTypedWithOnlyEscGiving27) {
    struct Row {
        const char* name;
        std::vector<std::string> writes;  // each a separate burst of typing
        std::string keys;                 // what each burst read, joined by '|'
    };
    const std::vector<Row> rows = {
        {"x, then ESC", {"x", "\033"}, "x|27"},     {"x and ESC typed ahead together", {"x\033"}, "x,27"},
        {"cursor up is not ESC", {"\033[A"}, "0"},  {"F1 (ESC O P) is not ESC", {"\033OP"}, "0"},
        {"F5, then ESC", {"\033[15~\033"}, "0,27"}, {"console F1 (ESC [ [ A)", {"\033[[A"}, "0"},
        {"ESC ESC is ESC", {"\033\033"}, "27,27"},  {"ESC then a letter", {"\033q"}, "27,q"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        support::Pty pty;
        const termios before = pty.slave_termios();
        ASSERT_TRUE(line_mode(before));
        const std::string slave = pty.slave_path();
        const std::size_t bursts = row.writes.size();
        Child child([&](const Child::Side& side) {
            take_as_terminal(slave);
            side.say(kbd_key_waiting() ? "key on an idle keyboard" : "ready");
            for (std::size_t i = 0; i < bursts; ++i) {
                side.wait_go();
                wait_for_input(0, 2000);  // no port open: waits for the keyboard
                side.say(read_waiting_keys());
            }
            return std::string("end");
        });
        ASSERT_EQ(child.next(), "ready");
        EXPECT_TRUE(key_mode(pty.slave_termios()));
        std::string keys;
        for (const std::string& w : row.writes) {
            pty.write_master(w);
            child.go();
            if (!keys.empty()) keys += '|';
            keys += child.next();
        }
        EXPECT_EQ(keys, row.keys);
        EXPECT_EQ(child.next(), "end");
        const int status = child.wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(pty.read_master(100), "") << "keys were echoed";
        const termios after = pty.slave_termios();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    }
}

// A terminal on standard input that is not our controlling terminal (under
// setsid, a supervisor, a harness) cannot stop us for reading it: it is the
// keyboard all the same, without echo, and given back on every way out.
TEST_F(TerminalKeys, TerminalThatIsNotTheControllingOneIsTheKeyboard) {
    struct Row {
        const char* name;
        bool otherControlling;  // the process has a controlling terminal, another one
        int endBy;              // 0: a normal exit; else the signal sent
    };
    const Row rows[] = {
        {"no controlling terminal, exit", false, 0},
        {"no controlling terminal, SIGTERM", false, SIGTERM},
        {"another controlling terminal, exit", true, 0},
        {"another controlling terminal, SIGINT", true, SIGINT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        support::Pty pty;
        support::Pty other;
        const termios before = pty.slave_termios();
        const std::string slave = pty.slave_path();
        const std::string otherSlave = other.slave_path();
        Child child([&](const Child::Side& side) {
            if (row.otherControlling) {
                take_as_terminal(otherSlave);
            } else if (setsid() < 0) {
                throw std::runtime_error("setsid");
            }
            const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0) throw std::runtime_error("open slave");
            dup2(fd, STDIN_FILENO);
            close(fd);
            side.say(kbd_key_waiting() ? "key on an idle keyboard" : "ready");
            side.wait_go();
            wait_for_input(0, 2000);
            side.say(read_waiting_keys());
            side.wait_go();
            return std::string("end");
        });
        ASSERT_EQ(child.next(), "ready");
        EXPECT_TRUE(key_mode(pty.slave_termios()));
        pty.write_master("x");
        child.go();
        EXPECT_EQ(child.next(), "x,27");
        if (row.endBy == 0) {
            child.go();
            EXPECT_EQ(child.next(), "end");
            const int status = child.wait();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        } else {
            child.signal(row.endBy);
            const int status = child.wait();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.endBy) << status;
        }
        EXPECT_EQ(pty.read_master(100), "") << "keys were echoed";
        const termios after = pty.slave_termios();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    }
}

// Between the bytes of a report, a wait that found no key spares the next
// key test; an ESC that came before a byte must still be seen right after
// that byte, whether it comes from a terminal or a pipe.
TEST_F(TerminalKeys, EscIsSeenRightAfterTheByteItPrecedes) {
    struct Row {
        const char* name;
        bool terminal;
    };
    for (const Row& row : {Row{"terminal", true}, Row{"pipe", false}}) {
        SCOPED_TRACE(row.name);
        support::Pty keyboard;
        support::Pty line;
        line.link_as("ports/com1");
        int keys[2];
        ASSERT_EQ(pipe(keys), 0);
        const std::string slave = keyboard.slave_path();
        Child child([&](const Child::Side& side) {
            if (row.terminal) {
                take_as_terminal(slave);
            } else {
                dup2(keys[0], STDIN_FILENO);
            }
            close(keys[0]);
            if (!serial_init(0, 0xE3)) return "init failed: " + posix_test::port_failure(0);
            std::string seen;
            // Each step: receive one byte, then test for a key, as the
            // payload loop does.
            for (int step = 0; step < 3; ++step) {
                side.say("ready");
                side.wait_go();
                const std::uint16_t word = serial_receive(0);
                const bool esc = kbd_key_waiting() && kbd_read_key() == 27;
                seen += key_name(word & 0xFF) + (esc ? "+ESC " : " ");
            }
            if (row.terminal) return seen;
            // d and e come together; ESC and f come while e is handed out
            // from what was read with d. The ESC follows e, and a wait that
            // saw no key a moment ago must not hide it after f.
            side.say("ready");
            side.wait_go();
            for (int step = 0; step < 3; ++step) {
                const std::uint16_t word = serial_receive(0);
                const bool esc = kbd_key_waiting() && kbd_read_key() == 27;
                seen += key_name(word & 0xFF) + (esc ? "+ESC " : " ");
                if (step == 1) {
                    (void)!write(keys[1], "\033", 1);
                    (void)!write(line.master(), "f", 1);
                }
            }
            return seen;
        });
        close(keys[0]);
        auto press_esc = [&] {
            if (row.terminal) keyboard.write_master("\033");
            else ASSERT_EQ(write(keys[1], "\033", 1), 1);
        };
        // a: no key. b: ESC typed just before it, both there when the
        // receive looks. c: ESC typed while the receive waits for it.
        ASSERT_EQ(child.next(), "ready");
        line.write_master("a");
        child.go();
        ASSERT_EQ(child.next(), "ready");
        press_esc();
        line.write_master("b");
        usleep(20000);
        child.go();
        ASSERT_EQ(child.next(), "ready");
        child.go();
        usleep(20000);
        press_esc();
        usleep(20000);
        line.write_master("c");
        if (row.terminal) {
            EXPECT_EQ(child.next(), "a b+ESC c+ESC ");
        } else {
            ASSERT_EQ(child.next(), "ready");
            line.write_master("de");
            usleep(20000);
            child.go();
            EXPECT_EQ(child.next(), "a b+ESC c+ESC d e f+ESC ");
        }
        child.wait();
        close(keys[1]);
    }
}

// A wait that found no key spares the key test that follows at once, for
// a moment only: a key typed a few milliseconds after such a wait is seen
// by the next key test, from a terminal and from a pipe alike. Trusted for
// longer, ESC would be seen late, and lost in the last moments of a report.
TEST_F(TerminalKeys, AWaitThatSawNoKeyIsTrustedForAMomentOnly) {
    for (const bool terminal : {true, false}) {
        SCOPED_TRACE(terminal ? "terminal" : "pipe");
        support::Pty keyboard;
        support::Pty line;
        line.link_as("ports/com1");
        int keys[2];
        ASSERT_EQ(pipe(keys), 0);
        const std::string slave = keyboard.slave_path();
        Child child([&](const Child::Side& side) {
            if (terminal) {
                take_as_terminal(slave);
            } else {
                dup2(keys[0], STDIN_FILENO);
            }
            close(keys[0]);
            if (!serial_init(0, 0xE3)) return "init failed: " + posix_test::port_failure(0);
            if (kbd_key_waiting()) return std::string("a key before any was typed");
            std::string seen;
            for (int round = 0; round < 3; ++round) {
                if (wait_for_input(0, 20)) return std::string("the wait found something");
                side.say("waited");
                side.wait_go();  // the key is typed meanwhile
                usleep(5000);
                seen += kbd_key_waiting() && kbd_read_key() == 27 ? "ESC " : "nothing ";
            }
            return seen;
        });
        close(keys[0]);
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(child.next(), "waited");
            if (terminal) {
                keyboard.write_master("\033");
            } else {
                ASSERT_EQ(write(keys[1], "\033", 1), 1);
            }
            child.go();
        }
        EXPECT_EQ(child.next(), "ESC ESC ESC ");
        child.wait();
        close(keys[1]);
    }
}

// Interrupted, terminated or hung up: the terminal is back in line mode and
// the process ends by the signal itself.
TEST_F(TerminalKeys, TerminalRestoredWhenASignalEndsTheRun) {
    struct Row {
        const char* name;
        int sig;            // sent to the child, or 0
        const char* typed;  // typed at the terminal, or null
        int endsBy;
    };
    const Row rows[] = {
        {"SIGTERM", SIGTERM, nullptr, SIGTERM},
        {"SIGHUP", SIGHUP, nullptr, SIGHUP},
        {"SIGINT", SIGINT, nullptr, SIGINT},
        {"Ctrl-C typed", 0, "\x03", SIGINT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        support::Pty pty;
        const termios before = pty.slave_termios();
        const std::string slave = pty.slave_path();
        Child child([&](const Child::Side& side) {
            take_as_terminal(slave);
            (void)kbd_key_waiting();
            side.say("ready");
            for (;;) wait_for_input(0, 1000);
            return std::string();
        });
        ASSERT_EQ(child.next(), "ready");
        EXPECT_TRUE(key_mode(pty.slave_termios()));
        if (row.sig != 0) child.signal(row.sig);
        if (row.typed != nullptr) pty.write_master(row.typed);
        const int status = child.wait();
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.endsBy) << status;
        const termios after = pty.slave_termios();
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    }
}

// A reader of standard output that went away (puxador ... | head) makes the
// console's writes fail; it does not end the run with the keyboard taken.
TEST_F(TerminalKeys, ClosedStandardOutputEndsNothing) {
    support::Pty pty;
    const std::string slave = pty.slave_path();
    int status = 0;
    const std::string said = run_child(
        [&](const Child::Side& side) {
            take_as_terminal(slave);
            (void)kbd_key_waiting();
            int p[2];
            if (pipe(p) != 0) throw std::runtime_error("pipe");
            close(p[0]);
            dup2(p[1], STDOUT_FILENO);
            close(p[1]);
            console_write("Erro: checksum\n");
            side.say("alive");
            return std::string("end");
        },
        &status);
    EXPECT_EQ(said, "alive|end");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(line_mode(pty.slave_termios()));
}

// Ctrl-Z under a small job-control shell (which, unlike bash, repairs
// nothing itself): line mode while stopped, key mode again after fg, and
// ESC still read at once.
TEST_F(TerminalKeys, CtrlZLeavesKeyModeAndFgTakesItBack) {
    support::Pty pty;
    const termios before = pty.slave_termios();
    const std::string slave = pty.slave_path();
    Child shell([&](const Child::Side& side) {
        take_as_terminal(slave);
        signal(SIGTTOU, SIG_IGN);  // the shell hands the terminal around from the background
        int toJob[2];
        if (pipe(toJob) != 0) throw std::runtime_error("pipe");
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_DFL);
            char c;
            (void)!read(toJob[0], &c, 1);  // until it is the foreground job
            (void)kbd_key_waiting();
            side.say("raw");
            for (;;) {
                wait_for_input(0, 1000);
                if (kbd_key_waiting() && kbd_read_key() == 27) break;
            }
            side.say("esc");
            exit(0);
        }
        setpgid(job, job);
        tcsetpgrp(STDIN_FILENO, job);
        (void)!write(toJob[1], "g", 1);
        int status = 0;
        waitpid(job, &status, WUNTRACED);
        side.say(WIFSTOPPED(status) ? "stopped" : "not stopped");
        side.wait_go();
        tcsetpgrp(STDIN_FILENO, job);
        kill(-job, SIGCONT);
        waitpid(job, &status, 0);
        tcsetpgrp(STDIN_FILENO, getpgrp());
        return std::string(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "job ended" : "job failed");
    });
    ASSERT_EQ(shell.next(), "raw");
    EXPECT_TRUE(key_mode(pty.slave_termios()));
    pty.write_master("\x1a");  // Ctrl-Z
    ASSERT_EQ(shell.next(), "stopped");
    EXPECT_TRUE(line_mode(pty.slave_termios()));
    shell.go();
    EXPECT_TRUE(settles(pty, key_mode));
    pty.write_master("\033");
    EXPECT_EQ(shell.next(), "esc");
    EXPECT_EQ(shell.next(), "job ended");
    shell.wait();
    EXPECT_EQ(pty.slave_termios().c_lflag, before.c_lflag);
}

// With no shell around (an orphaned process group) the kernel discards the
// stop; the keyboard must come back in key mode by itself, or ESC would
// wait for Enter.
TEST_F(TerminalKeys, CtrlZWithoutAShellKeepsKeyMode) {
    support::Pty pty;
    const std::string slave = pty.slave_path();
    Child child([&](const Child::Side& side) {
        take_as_terminal(slave);
        (void)kbd_key_waiting();
        side.say("ready");
        side.wait_go();  // Ctrl-Z has been typed
        for (int i = 0; i < 100; ++i) {
            wait_for_input(0, 100);
            if (kbd_key_waiting()) return key_name(kbd_read_key());
        }
        return std::string("no key");
    });
    ASSERT_EQ(child.next(), "ready");
    pty.write_master("\x1a");
    usleep(100000);  // time for the stop signal to arrive and be handled
    child.go();
    pty.write_master("\033");
    EXPECT_EQ(child.next(), "27");
    EXPECT_TRUE(WIFEXITED(child.wait()));
}

// A background job neither reads nor waits on its terminal (it would be
// stopped for it) and leaves the settings alone; once in the foreground it
// takes the key typed meanwhile.
TEST_F(TerminalKeys, BackgroundJobLeavesTheTerminalAlone) {
    support::Pty pty;
    const termios before = pty.slave_termios();
    const std::string slave = pty.slave_path();
    Child shell([&](const Child::Side& side) {
        take_as_terminal(slave);
        signal(SIGTTOU, SIG_IGN);
        int toJob[2];
        if (pipe(toJob) != 0) throw std::runtime_error("pipe");
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            signal(SIGTTOU, SIG_DFL);
            char c;
            side.say("started");
            (void)!read(toJob[0], &c, 1);  // the key has been typed
            const bool key = kbd_key_waiting();
            const std::string waited = posix_test::how_it_waited(300, [] { wait_for_input(0, 300); });
            termios t{};
            tcgetattr(STDIN_FILENO, &t);
            side.say(std::string(key ? "key " : "no key ") + waited +
                     (line_mode(t) ? " line mode" : " changed"));
            (void)!read(toJob[0], &c, 1);  // now in the foreground
            for (int i = 0; i < 50 && !kbd_key_waiting(); ++i) wait_for_input(0, 100);
            side.say("fg " + read_waiting_keys());
            exit(0);
        }
        setpgid(job, job);
        side.wait_go();
        (void)!write(toJob[1], "g", 1);
        side.wait_go();
        tcsetpgrp(STDIN_FILENO, job);
        (void)!write(toJob[1], "g", 1);
        int status = 0;
        waitpid(job, &status, WUNTRACED);
        return std::string(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "job ended" : "job failed");
    });
    ASSERT_EQ(shell.next(), "started");
    pty.write_master("x");
    shell.go();
    EXPECT_EQ(shell.next(), "no key waited line mode");
    shell.go();
    EXPECT_EQ(shell.next(), "fg x");
    EXPECT_EQ(shell.next(), "job ended");
    shell.wait();
    EXPECT_EQ(pty.slave_termios().c_lflag, before.c_lflag);
}

// Standard input that is not a terminal: its bytes are keys; at its end it
// gives no key and a wait no longer watches it (it would wake at once).
TEST(StreamKeys, BytesAreKeysUntilEndOfFile) {
    struct Row {
        const char* name;
        const char* source;  // "pipe", "file" or "/dev/null"
        std::string bytes;
        const char* keys;
    };
    const Row rows[] = {
        {"pipe: x then ESC", "pipe", "x\033", "x,27"},
        {"pipe: two letters", "pipe", "ab", "a,b"},
        {"pipe: the bytes of F5 are keys too", "pipe", "\033[15~", "27,[,1,5,~"},
        {"pipe: ESC ESC", "pipe", "\033\033", "27,27"},
        {"file", "file", "q\033", "q,27"},
        {"/dev/null", "/dev/null", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        posix_test::TempCwd cwd;
        const std::string out = run_child([&](const Child::Side&) {
            const std::string source = row.source;
            if (source == "pipe") {
                int p[2];
                if (pipe(p) != 0) throw std::runtime_error("pipe");
                (void)!write(p[1], row.bytes.data(), row.bytes.size());
                close(p[1]);
                dup2(p[0], STDIN_FILENO);
                close(p[0]);
            } else {
                const std::string path = source == "file" ? "keys.txt" : source;
                if (source == "file") {
                    const int w = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                    (void)!write(w, row.bytes.data(), row.bytes.size());
                    close(w);
                }
                const int fd = open(path.c_str(), O_RDONLY);
                dup2(fd, STDIN_FILENO);
                close(fd);
            }
            std::string keys = read_waiting_keys();
            if (kbd_key_waiting() || kbd_read_key() != -1) keys += " key after the end";
            return keys + " " + posix_test::how_it_waited(300, [] { wait_for_input(0, 300); });
        });
        EXPECT_EQ(out, std::string(row.keys) + " waited");
    }
}

}  // namespace
