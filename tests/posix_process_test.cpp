// The POSIX process and directory calls, and the created file's identity,
// on a real file system in a fresh directory per test. What a process keeps
// for its whole life (the lock, the start-up step) is tried in forked
// children.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "posix_test_helpers.h"

namespace {

using posix_test::Child;
using posix_test::run_child;

class Process : public ::testing::Test {
protected:
    posix_test::TempCwd cwd;
};

void touch(const char* path) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
}

// The descriptor opened after the create is of the created file only while
// nothing took its name or gave it another one.
TEST_F(Process, CreatedFileIsKnownByItsIdentity) {
    struct Case {
        const char* name;
        std::function<void()> meddle;  // between the create and the open
        bool same;
    };
    const Case cases[] = {
        {"nothing happens", [] {}, true},
        {"another file renamed over it",
         [] {
             touch("other");
             ASSERT_EQ(rename("other", "t.dbf"), 0);
         },
         false},
        {"a second name given to it", [] { ASSERT_EQ(link("t.dbf", "copy"), 0); }, false},
        {"deleted and made anew",
         [] {
             ASSERT_EQ(unlink("t.dbf"), 0);
             touch("t.dbf");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)unlink("copy");
        (void)unlink("t.dbf");
        const int created = file_create("t.dbf");
        ASSERT_GE(created, 0);
        EXPECT_TRUE(file_is_created(created));
        EXPECT_EQ(file_close(created), 0);  // as dbf_create does before the table is opened again
        c.meddle();
        const int opened = file_open_rw("t.dbf");
        ASSERT_GE(opened, 0);
        EXPECT_EQ(file_is_created(opened), c.same);
        EXPECT_EQ(file_close(opened), 0);
    }

    // A create that fails leaves no file to be known by.
    const int earlier = file_open_rw("t.dbf");
    ASSERT_GE(earlier, 0);
    ASSERT_EQ(mkdir("d", 0755), 0);
    EXPECT_LT(file_create("d"), 0);
    EXPECT_FALSE(file_is_created(earlier));
    EXPECT_EQ(file_close(earlier), 0);
}

TEST_F(Process, SyncByNameOnlySyncsTheCreatedFileAndNeverFollowsALink) {
    const int created = file_create("t.dbf");
    ASSERT_GE(created, 0);
    EXPECT_EQ(file_close(created), 0);
    ASSERT_EQ(symlink("t.dbf", "link.dbf"), 0);
    EXPECT_EQ(file_sync_path("t.dbf"), 0);
    platform_error_clear();
    EXPECT_EQ(platform_last_error().message, "");
    EXPECT_EQ(file_sync_path("link.dbf"), -1);
    EXPECT_EQ(platform_last_error().message, "Too many levels of symbolic links");
    EXPECT_EQ(file_sync_path("missing.dbf"), -1);
    EXPECT_EQ(platform_last_error().message, "No such file or directory");
    // Another file put under the name, a FIFO among them, is refused at once.
    touch("other.dbf");
    EXPECT_EQ(file_sync_path("other.dbf"), -1);
    EXPECT_EQ(platform_last_error().message, strerror(ESTALE));
    ASSERT_EQ(unlink("t.dbf"), 0);
    ASSERT_EQ(mkfifo("t.dbf", 0600), 0);
    EXPECT_EQ(file_sync_path("t.dbf"), -1);
}

// One holder at a time, whichever process asks; the lock goes with its
// holder's end and leaves no file behind.
TEST_F(Process, DirectoryLockHasOneHolderUntilItEnds) {
    const auto try_lock = [](const Child::Side&) {
        switch (dir_lock(".")) {
            case DirLock::Held: return std::string("held");
            case DirLock::Busy: return std::string("busy");
            case DirLock::Unavailable: return "unavailable: " + platform_last_error().message;
        }
        return std::string("?");
    };
    Child holder([&](const Child::Side& side) {
        side.say(try_lock(side));
        side.wait_go();
        return std::string("done");
    });
    ASSERT_EQ(holder.next(), "held");
    EXPECT_EQ(run_child(try_lock), "busy");
    holder.go();
    EXPECT_EQ(holder.next(), "done");
    holder.wait();
    EXPECT_EQ(run_child(try_lock), "held");
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

// "" when the create is possible, else the reason the last error gives.
std::string create_refusal(const char* name) {
    platform_error_clear();
    return create_possible(name) ? std::string() : platform_last_error().message;
}

TEST_F(Process, CreateRefusalGivesTheSystemsReason) {
    EXPECT_EQ(create_refusal("qrdout.dbf"), "");
    ASSERT_EQ(mkdir("elsewhere", 0755), 0);
    ASSERT_EQ(symlink("elsewhere", "qrdout.dbf"), 0);
    EXPECT_EQ(create_refusal("qrdout.dbf"), "") << "a symbolic link is not followed";
    ASSERT_EQ(unlink("qrdout.dbf"), 0);
    ASSERT_EQ(mkdir("qrdout.dbf", 0755), 0);
    EXPECT_EQ(create_refusal("qrdout.dbf"), "Is a directory");
    ASSERT_EQ(rmdir("qrdout.dbf"), 0);
    // The shell's working directory was deleted under it: nothing can be
    // created there, and the report would be lost after it came.
    EXPECT_EQ(run_child([](const Child::Side&) {
                  if (mkdir("deleted", 0755) != 0 || chdir("deleted") != 0 || rmdir("../deleted") != 0)
                      return std::string("cannot work in a deleted directory");
                  return create_refusal("qrdout.dbf");
              }),
              "No such file or directory (the directory was deleted)");

    if (geteuid() != 0) GTEST_SKIP() << "a directory the run may not write needs another user than root";
    ASSERT_EQ(chmod(".", 0755), 0);
    const std::string asNobody = run_child([](const Child::Side&) {
        if (setgid(65534) != 0 || setuid(65534) != 0) return std::string("cannot become nobody");
        return create_refusal("qrdout.dbf");
    });
    // Root of a user namespace that maps no other id.
    if (asNobody == "cannot become nobody") GTEST_SKIP() << "cannot become nobody (65534) here";
    EXPECT_EQ(asNobody, "Permission denied");
}

// Sets or clears an inode flag (chattr +i, +a); false when the file system
// or the process cannot.
bool set_inode_flag(const char* path, int flag, bool on) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag : flags & ~flag;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return done;
}

// A table that no one may replace (immutable or append-only), or a
// directory no one may add a name to, is refused before the report is
// asked for, even for root, whom the permission bits do not stop.
TEST_F(Process, AFileOrDirectoryThatCannotChangeIsRefused) {
    struct Case {
        const char* name;
        const char* path;  // what gets the flag
        int flag;
        const char* reason;
    };
    const Case cases[] = {
        {"immutable table", "qrdout.dbf", FS_IMMUTABLE_FL,
         "Operation not permitted (the file is immutable: chattr +i)"},
        {"append-only table", "qrdout.dbf", FS_APPEND_FL,
         "Operation not permitted (the file is append-only: chattr +a)"},
        {"immutable directory", ".", FS_IMMUTABLE_FL,
         "Operation not permitted (the directory is immutable: chattr +i)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        touch("qrdout.dbf");
        if (!set_inode_flag(c.path, c.flag, true)) {
            GTEST_SKIP() << "cannot set the inode flag here (" << std::strerror(errno)
                         << "): it needs root and a file system that keeps it (ext4, xfs, btrfs)";
        }
        const std::string reason = create_refusal("qrdout.dbf");
        ASSERT_TRUE(set_inode_flag(c.path, c.flag, false)) << "the directory could not be removed";
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(create_refusal("qrdout.dbf"), "") << "once the flag is gone";
        ASSERT_EQ(unlink("qrdout.dbf"), 0);
    }
}

// Started with descriptors 0-2 closed, the next file opened takes none of
// them, and a write past the file-size limit fails instead of killing.
TEST_F(Process, PrepareMakesDescriptorsAndTheSizeLimitSafe) {
    EXPECT_EQ(run_child([](const Child::Side&) {
                  close(STDIN_FILENO);
                  close(STDOUT_FILENO);
                  if (!process_prepare()) return std::string("prepare failed");
                  std::string found;
                  for (int fd = 0; fd <= 2; ++fd) found += fcntl(fd, F_GETFD) == -1 ? "closed " : "open ";
                  const int table = file_create("t.dbf");
                  found += table > STDERR_FILENO ? "table above 2" : "table at " + std::to_string(table);
                  struct sigaction xfsz {};
                  sigaction(SIGXFSZ, nullptr, &xfsz);
                  found += xfsz.sa_handler == SIG_IGN ? " SIGXFSZ ignored" : " SIGXFSZ kills";
                  return found;
              }),
              "open open open table above 2 SIGXFSZ ignored");
}

}  // namespace
