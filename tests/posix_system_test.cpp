// What the POSIX backend asks of the system it is built for
// (platform/posix/posix_system.h), answered for a pseudo-terminal, the
// multiplexer and a file: a port to another system runs these against its
// own answers. Marks on files and the holder walk are shown through the
// platform's own calls (posix_process_test, posix_ports_test).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/posix/posix_system.h"
#include "posix_test_helpers.h"
#include "support/pty.h"

namespace {

TEST(PosixSystemTest, APseudoTerminalIsKnownByItsNumbersAndHasNoLineCounters) {
    support::Pty pty;
    const int fd = open(pty.slave_path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_TRUE(posix_system::pseudo_terminal_slave(st.st_rdev));
    EXPECT_FALSE(posix_system::pseudo_terminal_multiplexer(st.st_rdev));
    dev_t device = 0;
    // A system that cannot tell answers false; one that can, the node itself.
    if (posix_system::terminal_device(fd, device)) {
        EXPECT_EQ(device, st.st_rdev);
    }
    posix_system::LineCounts counts;
    EXPECT_FALSE(posix_system::line_counts(fd, counts)) << "a pseudo-terminal has no UART";
    close(fd);
}

TEST(PosixSystemTest, TheMultiplexerIsNoSlaveAndNothingElseIsTheMultiplexer) {
    struct stat ptmx {};
    ASSERT_EQ(stat("/dev/ptmx", &ptmx), 0);
    EXPECT_TRUE(posix_system::pseudo_terminal_multiplexer(ptmx.st_rdev));
    EXPECT_FALSE(posix_system::pseudo_terminal_slave(ptmx.st_rdev));
    struct stat null {};
    ASSERT_EQ(stat("/dev/null", &null), 0);
    EXPECT_FALSE(posix_system::pseudo_terminal_multiplexer(null.st_rdev));
    EXPECT_FALSE(posix_system::pseudo_terminal_slave(null.st_rdev));
}

TEST(PosixSystemTest, APlainFileHasNoMarksAndALinkIsNotFollowed) {
    posix_test::TempCwd cwd;
    ASSERT_EQ(close(open("plain", O_WRONLY | O_CREAT | O_CLOEXEC, 0644)), 0);
    ASSERT_EQ(symlink("plain", "link"), 0);
    for (const char* name : {"plain", "link", "missing"}) {
        SCOPED_TRACE(name);
        const posix_system::FileMarks marks = posix_system::file_marks(name, 0);
        EXPECT_FALSE(marks.immutable);
        EXPECT_FALSE(marks.appendOnly);
    }
    EXPECT_STRNE(posix_system::log_socket_path(), "");
}

TEST(PosixSystemTest, AWalkForWhatIsNoCharacterDeviceIsDoneAtOnce) {
    struct stat dir {};
    ASSERT_EQ(stat("/", &dir), 0);
    posix_system::holders_walk_start("/", dir);
    DeviceHolder found{};
    EXPECT_EQ(posix_system::holders_walk_step(found), posix_system::WalkStep::Done);
}

}  // namespace
