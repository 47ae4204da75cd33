// The POSIX platform's choice of device for each port, and its search for
// other processes that have the device open. Nothing here opens a port.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "posix_test_helpers.h"
#include "support/process.h"
#include "support/pty.h"
#include "support/session.h"

namespace {

// A whole search, in order of process id.
std::vector<DeviceHolder> holders_of(std::uint8_t port) {
    std::vector<DeviceHolder> holders;
    while (!serial_holders_search(port, 1000, holders)) {
    }
    std::sort(holders.begin(), holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return holders;
}

class PortsTest : public ::testing::Test {
protected:
    void SetUp() override { clear_ports(); }
    void TearDown() override { clear_ports(); }

    // Neither port named by the environment: before and after each test,
    // and before each case of a table.
    static void clear_ports() {
        unsetenv("PUXADOR_COM1");
        unsetenv("PUXADOR_COM2");
    }

    // Port 1, the test port ports/com1, as a link to device.
    static void link_port1(const std::string& device) {
        std::filesystem::create_directories("ports");
        std::filesystem::remove("ports/com1");
        std::filesystem::create_symlink(device, "ports/com1");
    }

    posix_test::TempCwd cwd;
};

// The tests' build keeps to its test ports whatever the environment names:
// a developer's shell that names a USB adapter (as the guide advises in
// ~/.profile) never leads a test to it. The program's own build takes the
// environment's names (e2e_operator_test shows it).
TEST_F(PortsTest, TheTestPortsStandWhateverTheEnvironmentNames) {
    struct Case {
        const char* name;
        const char* com1;  // nullptr: not set
        const char* com2;
    };
    const Case cases[] = {
        {"neither set", nullptr, nullptr},
        {"a USB adapter on port 1", "/dev/ttyUSB0", nullptr},
        {"a by-id name on port 2", nullptr, "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"},
        {"empty", "", ""},
        {"both", "/dev/ttyACM0", "ports/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_ports();
        if (c.com1 != nullptr) setenv("PUXADOR_COM1", c.com1, 1);
        if (c.com2 != nullptr) setenv("PUXADOR_COM2", c.com2, 1);
        EXPECT_EQ(serial_device(0), "ports/com1");
        EXPECT_EQ(serial_device(1), "ports/com2");
        EXPECT_EQ(serial_device(2), "");
    }
}

// --device names its port's device alone, over the built-in one; a name no
// open could take is refused, naming the option, never replaced by the
// built-in device. (The same for a variable is a whole run's test: this
// build reads none.)
TEST_F(PortsTest, TheChosenDeviceWinsAndAnOverlongNameIsRefused) {
    serial_device_choose(0, "ports/chosen");
    EXPECT_EQ(serial_device(0), "ports/chosen");
    EXPECT_EQ(serial_device(1), "ports/com2");
    serial_device_choose(0, "");
    EXPECT_EQ(serial_device(0), "ports/com1");

    serial_device_choose(0, std::string(PATH_MAX, 'x'));
    platform_error_clear();
    EXPECT_EQ(serial_device(0), "");
    EXPECT_EQ(platform_last_error().code, ENAMETOOLONG);
    EXPECT_EQ(platform_last_error().message, "--device holds " + std::to_string(PATH_MAX) +
                                                 " bytes, more than a device name may have (" +
                                                 std::to_string(PATH_MAX - 1) + ")");
    platform_error_clear();
    EXPECT_FALSE(serial_init(0, 0xE3)) << "opened ports/com1 instead";
    EXPECT_EQ(platform_last_error().code, ENAMETOOLONG);
    // One byte less is a name like any other.
    serial_device_choose(0, std::string(PATH_MAX - 1, 'x'));
    EXPECT_EQ(serial_device(0).size(), std::size_t{PATH_MAX - 1});
    serial_device_choose(0, "");
}

TEST_F(PortsTest, HoldersAreTheOtherProcessesWithTheDeviceOpen) {
    support::Pty pty;  // this test holds its slave: it is not counted
    link_port1(pty.slave_path());
    EXPECT_TRUE(holders_of(0).empty());

    support::ProcessOptions options;
    options.argv = {"/bin/sleep", "60"};
    options.input = support::Input::Terminal;
    options.terminal = &pty;
    support::Process holder(options);
    ASSERT_TRUE(support::wait_until(
        [&] {
            const std::vector<DeviceHolder> holders = holders_of(0);
            return holders.size() == 1 && holders[0].name == "sleep";
        },
        support::RUN_TIMEOUT_MS));
    EXPECT_EQ(holders_of(0)[0].pid, holder.pid());
    EXPECT_TRUE(holders_of(1).empty()) << "port 2 is another device";

    holder.send_signal(SIGKILL);
    (void)holder.wait(support::RUN_TIMEOUT_MS);
    EXPECT_TRUE(holders_of(0).empty());

    // A process names itself (its program's file name): control bytes of
    // that name never reach the operator's terminal.
    support::TempDir dir;
    const std::string forged = dir.file("x\x1b[2J\ny");
    ASSERT_EQ(symlink("/bin/sleep", forged.c_str()), 0);
    options.argv = {forged, "60"};
    support::Process namer(options);
    ASSERT_TRUE(support::wait_until(
        [&] {
            const std::vector<DeviceHolder> holders = holders_of(0);
            return holders.size() == 1 && holders[0].name == "x?[2J?y";
        },
        support::RUN_TIMEOUT_MS));
    namer.send_signal(SIGKILL);
    (void)namer.wait(support::RUN_TIMEOUT_MS);

    // Not a character device, or not there: no one to name.
    std::ofstream(dir.file("plain")) << "x";
    for (const std::string& device : {dir.file("plain"), dir.file("missing")}) {
        link_port1(device);
        EXPECT_TRUE(holders_of(0).empty()) << device;
    }
}

// Each open of the pseudo-terminal multiplexer makes a terminal of its own:
// a process with /dev/ptmx open (a terminal emulator, an ssh server) holds
// none of ours.
TEST_F(PortsTest, TheMultiplexerOfPseudoTerminalsHasNoOtherHolder) {
    support::ProcessOptions options;
    options.argv = {"/bin/sh", "-c", "exec 3<>/dev/ptmx; exec /bin/sleep 60"};
    support::Process opener(options);
    const std::string fd3 = "/proc/" + std::to_string(opener.pid()) + "/fd/3";
    // In a container or chroot /dev/ptmx is often a link to pts/ptmx.
    ASSERT_TRUE(support::wait_until(
        [&] {
            char target[64] = {};
            if (readlink(fd3.c_str(), target, sizeof target - 1) <= 0) return false;
            return std::string(target) == "/dev/ptmx" || std::string(target) == "/dev/pts/ptmx";
        },
        support::RUN_TIMEOUT_MS));
    for (const char* device : {"/dev/ptmx", "/dev/pts/ptmx"}) {
        link_port1(device);
        EXPECT_TRUE(holders_of(0).empty()) << device;
    }
    opener.send_signal(SIGKILL);
    (void)opener.wait(support::RUN_TIMEOUT_MS);
}

// A pseudo-terminal of another devpts instance (a container's) with the
// same number as the port is another device: its holder is not named.
TEST_F(PortsTest, APseudoTerminalOfAnotherInstanceWithTheSameNumberIsNotThePort) {
    support::Pty pty;
    const std::string ours = pty.slave_path();
    const unsigned wanted = static_cast<unsigned>(std::stoul(ours.substr(ours.rfind('/') + 1)));
    posix_test::Child other([&](const posix_test::Child::Side& side) {
        // What the fork brought along of our pseudo-terminal is let go: this
        // process must hold only the other instance's.
        for (int fd = 3; fd < 1024; ++fd) {
            char target[64] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
                (ours == target || std::string(target) == "/dev/ptmx"))
                close(fd);
        }
        // A mount namespace of its own, with a fresh devpts instance on
        // /dev/pts: its pseudo-terminals are numbered from 0 again.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666") != 0)
            return std::string("skip: ") + strerror(errno);
        int slave = -1;
        for (int i = 0; i <= static_cast<int>(wanted) && slave < 0; ++i) {
            const int master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);  // kept open to the end
            unsigned number = 0;
            if (master < 0 || ioctl(master, TIOCGPTN, &number) != 0) return std::string("skip: no ptmx");
            if (number != wanted) continue;
            int unlock = 0;
            (void)ioctl(master, TIOCSPTLCK, &unlock);
            slave = open(ours.c_str(), O_RDWR | O_NOCTTY);  // the same name, in this instance
        }
        if (slave < 0) return std::string("skip: no pseudo-terminal ") + std::to_string(wanted);
        side.say("holding");
        side.wait_go();
        return std::string("done");
    });
    const std::string said = other.next();
    if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << "no devpts instance of our own here (" << said << ")";
    ASSERT_EQ(said, "holding");
    link_port1(ours);
    for (const DeviceHolder& h : holders_of(0))
        EXPECT_NE(h.pid, static_cast<long>(other.pid()))
            << "the other instance's terminal was taken for ours";
    other.go();
    EXPECT_EQ(other.next(), "done");
    other.wait();
}

std::int64_t cpu_ns() {
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return static_cast<std::int64_t>(used.tv_sec) * 1'000'000'000 + used.tv_nsec;
}

// However many descriptors the machine holds, the search keeps each call to
// its slice, resumes where it stopped and ends once it has cost its budget
// of CPU time: a holder that comes before a crowd of 190,000 descriptors is
// found once, and the crowd is not looked through to its end. The search
// after that starts afresh.
TEST_F(PortsTest, TheSearchKeepsToItsSlicesAndItsBudget) {
    support::Pty pty;
    link_port1(pty.slave_path());
    std::vector<pid_t> started;
    auto spawn = [&](int descriptors, bool onThePort) {
        const pid_t pid = fork();
        if (pid == 0) {
            // Descriptors that outlive the exec: a sleeping program holding them.
            for (int n = 0; n < descriptors; ++n)
                if (open("/dev/null", O_RDONLY) < 0) _exit(1);
            if (onThePort && open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY) < 0) _exit(1);
            execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(1);
        }
        started.push_back(pid);
        return pid;
    };
    const pid_t holder = spawn(0, true);  // first: in order of process id it comes before the crowd
    for (int i = 0; i < 10; ++i) spawn(19000, false);
    ASSERT_TRUE(support::wait_until(
        [&] {
            for (const pid_t pid : started) {
                std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
                std::string name;
                std::getline(in, name);
                if (name != "sleep") return false;
            }
            return true;
        },
        support::RUN_TIMEOUT_MS));
    std::vector<DeviceHolder> found;
    int calls = 1;
    const std::int64_t cpuBefore = cpu_ns();
    const bool doneAtOnce = serial_holders_search(0, 250, found);
    while (!serial_holders_search(0, 250, found) && calls < 1'000'000) ++calls;
    const std::int64_t cpuUsed = cpu_ns() - cpuBefore;
    std::vector<DeviceHolder> again;
    while (!serial_holders_search(0, 250, again)) {
    }
    for (const pid_t pid : started) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_FALSE(doneAtOnce) << "190,000 descriptors looked at within one slice";
    EXPECT_GT(calls, 100) << "slices of 250 us within a budget of " << HOLDER_SEARCH_BUDGET_MS << " ms";
    EXPECT_LT(calls, 1'000'000) << "the search never ends";
    // The budget and the last slice, with room for the calls between them.
    EXPECT_LT(cpuUsed, (HOLDER_SEARCH_BUDGET_MS + 50) * std::int64_t{1'000'000});
    auto times_found = [&](const std::vector<DeviceHolder>& in) {
        return std::count_if(in.begin(), in.end(), [&](const DeviceHolder& h) { return h.pid == holder; });
    };
    // Process ids wrap (at 32,768 here): a crowd that got lower ones than
    // the holder comes first, and the budget may end the search before it.
    if (std::all_of(started.begin() + 1, started.end(), [&](pid_t pid) { return pid > holder; })) {
        EXPECT_EQ(times_found(found), 1);
        EXPECT_EQ(times_found(again), 1) << "the search after the end starts afresh";
    } else {
        EXPECT_LE(times_found(found), 1);
    }
}

}  // namespace
