// The POSIX files, heap, date, free space, pause and console on a real file
// system, in a fresh directory per test.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "posix_test_helpers.h"

// Under the address sanitizer its runtime counts the heap's bytes.
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_BYTES_COUNTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_BYTES_COUNTED 1
#endif
#endif
#ifdef HEAP_BYTES_COUNTED
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using posix_test::Child;
using posix_test::run_child;

std::string contents(const char* path) {
    std::string text;
    const int fd = file_open_rw(path);
    if (fd < 0) return "<absent>";
    char buffer[256];
    for (std::int32_t n; (n = file_read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(file_close(fd), 0);
    return text;
}

class Files : public ::testing::Test {
protected:
    posix_test::TempCwd cwd;
};

TEST_F(Files, WriteSeekReadRoundTrip) {
    const int fd = file_create("t.dbf");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_write(fd, "0123456789", 10), 10);
    EXPECT_EQ(file_seek(fd, 4, SeekFrom::Start), 4);
    EXPECT_EQ(file_write(fd, "ab", 2), 2);
    EXPECT_EQ(file_seek(fd, -3, SeekFrom::Current), 3);
    EXPECT_EQ(file_seek(fd, 0, SeekFrom::Current), 3);
    char byte;
    EXPECT_EQ(file_read(fd, &byte, 1), -1) << "created write-only";
    EXPECT_EQ(file_sync(fd), 0);
    EXPECT_EQ(file_close(fd), 0);
    EXPECT_EQ(dir_sync("."), 0);
    EXPECT_EQ(contents("t.dbf"), "0123ab6789");

    const int rw = file_open_rw("t.dbf");
    ASSERT_GE(rw, 0);
    char buffer[16] = {};
    EXPECT_EQ(file_seek(rw, 8, SeekFrom::Start), 8);
    EXPECT_EQ(file_read(rw, buffer, 16), 2) << "short only at end of file";
    EXPECT_STREQ(buffer, "89");
    EXPECT_EQ(file_read(rw, buffer, 16), 0);
    EXPECT_EQ(file_seek(rw, 12, SeekFrom::Start), 12) << "past the end is allowed";
    EXPECT_EQ(file_write(rw, "Z", 1), 1);
    EXPECT_EQ(file_close(rw), 0);
    EXPECT_EQ(contents("t.dbf"), std::string("0123ab6789\0\0Z", 13));
}

TEST_F(Files, CreateTruncatesAndHonoursTheUmask) {
    const mode_t old = umask(022);
    int fd = file_create("t.dbf");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_write(fd, "long old contents", 17), 17);
    EXPECT_EQ(file_close(fd), 0);
    struct stat before {};
    ASSERT_EQ(stat("t.dbf", &before), 0);
    fd = file_create("t.dbf");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_close(fd), 0);
    umask(old);
    EXPECT_EQ(contents("t.dbf"), "");
    struct stat st {};
    ASSERT_EQ(stat("t.dbf", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(st.st_ino, before.st_ino) << "the file is emptied, not replaced";
}

// Names planted where a table goes: create neither follows nor empties
// them, open does not follow a symbolic link, and the file behind is left
// as it was. A FIFO never holds either call.
TEST_F(Files, PlantedNamesAreRefused) {
    const std::string victim = "victim keeps its bytes";
    const auto plant_victim = [&] {
        const int fd = file_create("victim");
        ASSERT_GE(fd, 0);
        ASSERT_EQ(file_write(fd, victim.data(), static_cast<std::int32_t>(victim.size())),
                  static_cast<std::int32_t>(victim.size()));
        ASSERT_EQ(file_close(fd), 0);
    };
    struct Case {
        const char* name;
        int (*plant)();  // makes t.dbf; 0 on success
        int createError;
        int openError;  // 0: open succeeds
    };
    const Case cases[] = {
        {"symbolic link", [] { return symlink("victim", "t.dbf"); }, ELOOP, ELOOP},
        {"dangling symbolic link", [] { return symlink("absent", "t.dbf"); }, ELOOP, ELOOP},
        {"hard link", [] { return link("victim", "t.dbf"); }, EMLINK, 0},
        {"FIFO without a reader", [] { return mkfifo("t.dbf", 0600); }, ENXIO, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plant_victim();
        ASSERT_EQ(c.plant(), 0);
        EXPECT_EQ(file_create("t.dbf"), -1);
        EXPECT_EQ(platform_last_error().message, strerror(c.createError));
        const int fd = file_open_rw("t.dbf");
        if (c.openError != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(platform_last_error().message, strerror(c.openError));
        } else {
            ASSERT_GE(fd, 0);
            EXPECT_EQ(file_close(fd), 0);
        }
        EXPECT_EQ(contents("victim"), victim);
        struct stat st {};
        EXPECT_EQ(lstat("absent", &st), -1) << "nothing created behind a link";
        ASSERT_EQ(unlink("t.dbf"), 0);
        ASSERT_EQ(unlink("victim"), 0);
    }

    // Another user's file, planted or left behind in a shared directory, is
    // not ours to empty. Only root can give a file away to make the case.
    if (geteuid() == 0) {
        SCOPED_TRACE("another user's file");
        plant_victim();
        ASSERT_EQ(chown("victim", 65534, 65534), 0);
        EXPECT_EQ(file_create("victim"), -1);
        EXPECT_EQ(platform_last_error().message, strerror(EPERM));
        EXPECT_EQ(contents("victim"), victim);
        ASSERT_EQ(unlink("victim"), 0);
    }

    // A FIFO with a reader opens for writing at once; it is still refused.
    ASSERT_EQ(mkfifo("t.dbf", 0600), 0);
    const int reader = open("t.dbf", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(file_create("t.dbf"), -1);
    EXPECT_EQ(platform_last_error().message, strerror(EPERM));
    // Opened for reading and writing, its empty read answers at once.
    const int fd = file_open_rw("t.dbf");
    ASSERT_GE(fd, 0);
    char buffer[16];
    EXPECT_EQ(file_read(fd, buffer, sizeof buffer), -1);
    EXPECT_EQ(file_close(fd), 0);
    close(reader);
}

// A new file only where nothing has the name, and a rename that replaces
// the name itself: what the companion is written and put in place with.
TEST_F(Files, NewFilesAndRenamesNeverGoThroughALink) {
    const int victim = file_create("victim");
    ASSERT_GE(victim, 0);
    ASSERT_EQ(file_write(victim, "kept", 4), 4);
    ASSERT_EQ(file_close(victim), 0);
    ASSERT_EQ(symlink("victim", "link"), 0);
    ASSERT_EQ(symlink("absent", "dangling"), 0);
    ASSERT_EQ(mkfifo("fifo", 0600), 0);
    for (const char* planted : {"victim", "link", "dangling", "fifo"}) {
        SCOPED_TRACE(planted);
        EXPECT_EQ(file_create_new(planted), -1);
        EXPECT_EQ(platform_last_error().message, strerror(EEXIST));
    }
    struct stat st {};
    EXPECT_EQ(lstat("absent", &st), -1) << "nothing created behind a link";

    const int fd = file_create_new("new");
    ASSERT_GE(fd, 0);
    char byte;
    EXPECT_EQ(file_read(fd, &byte, 1), -1) << "write-only";
    EXPECT_EQ(file_write(fd, "fresh", 5), 5);
    EXPECT_EQ(file_close(fd), 0);
    EXPECT_EQ(file_rename("new", "link"), 0);
    ASSERT_EQ(lstat("link", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself was replaced";
    EXPECT_EQ(contents("link"), "fresh");
    EXPECT_EQ(contents("victim"), "kept");
    EXPECT_EQ(lstat("new", &st), -1);

    EXPECT_EQ(file_rename("new", "other"), -1);
    EXPECT_EQ(platform_last_error().message, strerror(ENOENT));
}

TEST_F(Files, ErrorsAreReportedNotHidden) {
    EXPECT_EQ(file_open_rw("missing.dbf"), -1);
    EXPECT_EQ(file_delete("missing.dbf"), -1);
    EXPECT_EQ(file_create("no/such/dir/t.dbf"), -1);
    EXPECT_EQ(dir_sync("no/such/dir"), -1);

    const int fd = file_create("t.dbf");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_write(fd, "abc", 3), 3);
    EXPECT_EQ(file_seek(fd, -1, SeekFrom::Start), -1);
    EXPECT_EQ(file_seek(fd, -4, SeekFrom::Current), -1) << "would fall below 0";
    EXPECT_EQ(file_seek(fd, 0, SeekFrom::Current), 3) << "a refused seek leaves the position";
    EXPECT_EQ(file_close(fd), 0);
    EXPECT_EQ(file_delete("t.dbf"), 0);
    EXPECT_EQ(file_open_rw("t.dbf"), -1);

    char byte = 0;
    EXPECT_EQ(file_write(fd, "x", 1), -1) << "closed descriptor";
    EXPECT_EQ(file_read(fd, &byte, 1), -1);
    EXPECT_EQ(file_seek(fd, 0, SeekFrom::Start), -1);
    EXPECT_EQ(file_sync(fd), -1);
    EXPECT_EQ(file_close(fd), -1);
}

// The last error names the failure that happened, whatever succeeded after
// it, until it is cleared; a call on another part of the seam reports there.
TEST_F(Files, TheLastErrorIsTheLatestFailureUntilCleared) {
    platform_error_clear();
    EXPECT_EQ(platform_last_error().code, 0);
    EXPECT_EQ(platform_last_error().message, "");
    EXPECT_EQ(file_open_rw("missing.dbf"), -1);
    const int fd = file_create("t.dbf");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_close(fd), 0);
    EXPECT_EQ(platform_last_error().code, ENOENT) << "a success leaves the failure before it";
    EXPECT_EQ(platform_last_error().message, strerror(ENOENT));
    ASSERT_EQ(mkdir("qrdout.dbf", 0755), 0);
    EXPECT_FALSE(create_possible("qrdout.dbf"));
    EXPECT_EQ(platform_last_error().code, EISDIR) << "the latest failure stands";
    platform_error_clear();
    EXPECT_EQ(platform_last_error().code, 0);
    EXPECT_EQ(platform_last_error().message, "");
}

// A short read is the answer, not a reason to read again: a table opened
// costs one read. Each source holds "abc" for the first read and has
// something other than an end of file for a second one.
TEST_F(Files, AShortReadIsNotRepeated) {
    struct Row {
        const char* name;
        int (*make)(int ends[2]);
        const char* queued;  // written after "abc" before the read
    };
    const Row rows[] = {
        {"a non-blocking pipe: a second read fails with EAGAIN",
         [](int ends[2]) { return pipe2(ends, O_NONBLOCK); }, ""},
        {"a packet socket: a second read takes the next packet",
         [](int ends[2]) { return socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, ends); }, "def"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int ends[2];
        ASSERT_EQ(row.make(ends), 0);
        ASSERT_EQ(write(ends[1], "abc", 3), 3);
        const auto queued = static_cast<ssize_t>(std::strlen(row.queued));
        if (queued > 0) {
            ASSERT_EQ(write(ends[1], row.queued, static_cast<std::size_t>(queued)), queued);
        }
        char buffer[16] = {};
        EXPECT_EQ(file_read(ends[0], buffer, sizeof buffer), 3);
        EXPECT_STREQ(buffer, "abc");
        close(ends[0]);
        close(ends[1]);
    }
}

// /dev/full answers every write with ENOSPC: a full disk is a short count
// (here nothing written), not an error.
TEST_F(Files, FullDiskIsAShortWriteNotAnError) {
    const int fd = file_open_rw("/dev/full");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_write(fd, "abc", 3), 0);
    EXPECT_EQ(file_close(fd), 0);
}

// A disk that cannot take what the page cache holds: an ext4 image on a
// tmpfs too small for it, mounted through a loop device. The failed
// write-back is reported once to each open file, and a descriptor opened
// after another process's sync saw it hears nothing. The sync by name goes
// through the descriptor kept since the create, so it still fails.
TEST_F(Files, AWriteBackFailureSeenByAnotherProcessStillFailsTheSync) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a loop device needs root; run the tests as root (CI does)";
    int status = 0;
    const std::string said = run_child(
        [](const Child::Side&) -> std::string {
            // A mount namespace of its own: every mount goes with the child.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string("skip: no mount namespace (") + std::strerror(errno) + ")";
            if (mkdir("small", 0700) != 0 || mkdir("disk", 0700) != 0) return "skip: mkdir";
            if (mount("tmpfs", "small", "tmpfs", 0, "size=3M") != 0)
                return std::string("skip: cannot mount a tmpfs (") + std::strerror(errno) + ")";
            if (std::system("truncate -s 64M small/image && mkfs.ext4 -q -F -O ^has_journal "
                            "-E lazy_itable_init=1,lazy_journal_init=1 small/image >/dev/null 2>&1 && "
                            "mount -o loop small/image disk >/dev/null 2>&1") != 0)
                return "skip: cannot make and mount an ext4 image on a loop device (mkfs.ext4, losetup)";
            if (chdir("disk") != 0) return "skip: chdir";
            const int fd = file_create("t.dbf");
            if (fd < 0) return "create failed";
            const std::string block(1 << 20, 'x');
            for (int i = 0; i < 8; ++i) {
                if (file_write(fd, block.data(), static_cast<std::int32_t>(block.size())) !=
                    static_cast<std::int32_t>(block.size()))
                    return "write failed";
            }
            if (file_close(fd) != 0) return "close failed";
            // Another process opens the table and syncs it: it hears of the failure first.
            const int other = open("t.dbf", O_RDONLY);
            const int otherSync = fsync(other);
            const int laterSync = fsync(open("t.dbf", O_RDONLY));
            platform_error_clear();
            const int ours = file_sync_path("t.dbf");
            return "other " + std::to_string(otherSync) + ", later " + std::to_string(laterSync) + ", ours " +
                   std::to_string(ours) + " (" + platform_last_error().message + ")";
        },
        &status);
    if (said.rfind("skip: ", 0) == 0) GTEST_SKIP() << said.substr(6);
    EXPECT_EQ(said, "other -1, later 0, ours -1 (No space left on device)");
}

// The bytes the heap holds for the program now; -1 where it cannot be
// asked (a build without the address sanitizer).
long heap_bytes_in_use() {
#ifdef HEAP_BYTES_COUNTED
    return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
    return -1;
#endif
}

// A block has the size asked for, a zero-size one is a block of its own,
// and heap_free gives every byte back.
TEST(Heap, BlocksAreUsableAndFreed) {
    const long before = heap_bytes_in_use();
    {
        HeapPtr<char> block(static_cast<char*>(heap_alloc(8192)));
        ASSERT_NE(block, nullptr);
        EXPECT_GE(malloc_usable_size(block.get()), 8192u);
        std::memset(block.get(), 0x5A, 8192);
        HeapPtr<char> empty(static_cast<char*>(heap_alloc(0)));
        HeapPtr<char> other(static_cast<char*>(heap_alloc(0)));
        EXPECT_NE(empty, nullptr) << "a zero-size block is still a block";
        EXPECT_NE(empty, other);
        heap_free(nullptr);
        if (before >= 0) {
            EXPECT_GE(heap_bytes_in_use() - before, 8192);
        }
    }
    if (before >= 0) {
        EXPECT_EQ(heap_bytes_in_use(), before) << "bytes not given back";
    }
}

// The table's date is the local one: in Brazil a report after 21:00 is
// still today's. Of the zones 14 hours ahead of UTC and 12 behind, one is
// on another date than UTC at any moment, so the UTC date cannot pass.
TEST(Misc, DateIsTodaysLocalDate) {
    const char* const before = std::getenv("TZ");
    const std::string saved = before != nullptr ? before : "";
    bool anotherDateThanUtc = false;
    for (const char* zone : {"<+14>-14", "<-12>+12", "America/Sao_Paulo"}) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        tzset();
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        std::tm utc{};
        localtime_r(&now, &local);
        gmtime_r(&now, &utc);
        const SystemDate d = date_today();
        EXPECT_EQ(d.year, local.tm_year + 1900);
        EXPECT_EQ(d.month, local.tm_mon + 1);
        EXPECT_EQ(d.day, local.tm_mday);
        anotherDateThanUtc |= local.tm_mday != utc.tm_mday;
    }
    if (before != nullptr) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_TRUE(anotherDateThanUtc) << "no zone here was on another date than UTC";
}

// What is still free where the run is, not the file system's size: on a
// tmpfs of 64 pages (its unit) holding a file of 16 pages, 48.
TEST_F(Files, FreeUnitsOfTheCurrentDirectory) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root; run the tests as root (CI does)";
    const long page = sysconf(_SC_PAGESIZE);
    const std::filesystem::path disk = cwd.path() / "disk";
    std::filesystem::create_directory(disk);
    const std::string size = "size=" + std::to_string(64 * page);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    }
    struct Unmount {
        const std::filesystem::path& at;
        ~Unmount() {
            std::error_code ec;
            std::filesystem::current_path(at.parent_path(), ec);
            (void)umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{disk};
    std::filesystem::current_path(disk);
    const int fd = file_create("sixteen");
    ASSERT_GE(fd, 0);
    const std::string bytes(static_cast<std::size_t>(16 * page), 'x');
    ASSERT_EQ(file_write(fd, bytes.data(), static_cast<std::int32_t>(bytes.size())),
              static_cast<std::int32_t>(bytes.size()));
    ASSERT_EQ(file_close(fd), 0);
    const std::optional<DiskFree> free = disk_free_units();
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(free->units, 48u);
    EXPECT_EQ(free->unitBytes, static_cast<std::uint64_t>(page));
}

// The blocks a file system keeps for root are no room for the operator:
// counted in, an ordinary user would meet "Erro: escrita" where "Erro: disco
// cheio" and the warning before the prompt belong. Where the run is (a
// temporary directory), free space is what anyone may use.
TEST_F(Files, FreeUnitsLeaveOutTheBlocksKeptForRoot) {
    struct statvfs fs {};
    ASSERT_EQ(statvfs(".", &fs), 0);
    const std::uint64_t reserved = fs.f_bfree - fs.f_bavail;
    if (reserved == 0) GTEST_SKIP() << "this file system keeps no blocks for root (tune2fs -m)";
    const std::optional<DiskFree> free = disk_free_units();
    ASSERT_TRUE(free.has_value());
    EXPECT_EQ(free->unitBytes, static_cast<std::uint64_t>(fs.f_frsize));
    // Others write meanwhile: the count is near what anyone may use, far
    // from what root may.
    const auto distance = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
    EXPECT_LT(distance(free->units, fs.f_bavail), reserved / 2)
        << free->units << " units free; anyone may use " << fs.f_bavail << ", root " << fs.f_bfree;
}

// A signal in the middle of a pause does not cut it short.
TEST(Misc, PauseSleepsThroughSignals) {
    struct sigaction act {};
    act.sa_handler = [](int) {};
    sigemptyset(&act.sa_mask);
    struct sigaction old {};
    sigaction(SIGALRM, &act, &old);
    itimerval every{{0, 20000}, {0, 20000}};
    itimerval off{};
    setitimer(ITIMER_REAL, &every, nullptr);
    const auto start = std::chrono::steady_clock::now();
    pause_ms(150);
    const double ms = posix_test::ms_since(start);
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_GE(ms, 150.0);
}

// Through a pipe that the test drains slowly, with a timer signal (not
// restarting) interrupting the writer, so that writes come back short or
// with EINTR: the whole text still arrives, in order.
TEST(Console, LongTextArrivesWhole) {
    std::string text;
    for (int i = 0; i < 200000; ++i) text += static_cast<char>('a' + i % 26);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Child child([&](const Child::Side&) {
        dup2(p[1], STDOUT_FILENO);
        close(p[0]);
        close(p[1]);
        struct sigaction act {};
        act.sa_handler = [](int) {};
        sigemptyset(&act.sa_mask);
        sigaction(SIGALRM, &act, nullptr);
        itimerval every{{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every, nullptr);
        console_write(text);
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        return std::string("written");
    });
    close(p[1]);
    std::string got;
    char buffer[1000];
    for (ssize_t n; (n = read(p[0], buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
        usleep(50);
    }
    close(p[0]);
    EXPECT_EQ(child.next(), "written");
    child.wait();
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
}

}  // namespace
