// The Windows platform's files on a real file system (under Wine in the
// build): the table's create and open, the refusals, the syncs, free space,
// the directory's lock and the checks before the prompt.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/platform.h"
#include "tests/win32_test_helpers.h"

namespace {

using win32_test::TempDir;

// A second run in the same directory: tries the lock and says what it got.
const win32_test::Role lockRole("dir-lock", [] {
    const DirLock got = dir_lock(".");
    win32_test::say(got == DirLock::Held   ? "held"
                    : got == DirLock::Busy ? "busy"
                                           : "unavailable: " + platform_last_error().message);
    return 0;
});

// A table being written when the console is closed: its fix-up is carried
// out by what the control handler runs, and the file then says what it holds.
const win32_test::Role fixUpRole("fix-up", [] {
    const int fd = file_create("qrdout.dbf");
    if (fd < 0 || file_write(fd, "HEADER-0000-records-and-a-half", 30) != 30) return 1;
    FileFixUp fix;
    fix.fd = fd;
    fix.cutLength = 19;  // the whole records
    fix.patchCount = 1;
    fix.patches[0] = FilePatch{7, 4, {'0', '0', '0', '3'}};  // the count they make
    file_fix_up_on_fatal_end(fix);
    win32_detail::guard_run_restores(CTRL_CLOSE_EVENT);
    return 0;
});

// The companion being written under its part name when the console is
// closed: what the control handler runs deletes it, though the run still
// has it open.
const win32_test::Role partRole("part", [] {
    const int fd = file_create_new("qrdout.csv.part");
    if (fd < 0 || file_write(fd, "DATA;BANCO\r\n", 12) != 12) return 1;
    file_delete_on_fatal_end("qrdout.csv.part");
    win32_detail::guard_run_restores(CTRL_CLOSE_EVENT);
    return 0;
});

// Another program that holds a file open for reading, sharing what
// PUXADOR_HOLD says ("<sharing bits>:<name>"; FILE_SHARE_READ 1, WRITE 2,
// DELETE 4), until its standard input ends.
const win32_test::Role holdRole("hold", [] {
    char holding[MAX_PATH + 8];
    const DWORD n = GetEnvironmentVariableA("PUXADOR_HOLD", holding, sizeof holding);
    if (n == 0 || n >= sizeof holding) return 1;
    const std::string text(holding, n);
    const std::size_t colon = text.find(':');
    const std::wstring name = win32_detail::widen(text.substr(colon + 1));
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ,
                                 static_cast<DWORD>(std::stoul(text.substr(0, colon))), nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        win32_test::say("cannot open: " + win32_detail::system_text(GetLastError()));
        return 1;
    }
    win32_test::say("held");
    char c = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
    }
    CloseHandle(h);
    return 0;
});

bool write_file(const wchar_t* name, const std::string& bytes) {
    const HANDLE h = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) &&
                    n == bytes.size();
    CloseHandle(h);
    return ok;
}

std::string read_file(const wchar_t* name) {
    const HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes(4096, '\0');
    DWORD n = 0;
    ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    CloseHandle(h);
    bytes.resize(n);
    return bytes;
}

class Win32FilesTest : public ::testing::Test {
protected:
    void SetUp() override { platform_error_clear(); }
    TempDir dir;
};

TEST_F(Win32FilesTest, ATableIsCreatedWrittenReopenedAndSyncedByItsDescriptor) {
    const int fd = file_create("qrdout.dbf");
    ASSERT_GE(fd, 0) << platform_last_error().message;
    EXPECT_EQ(file_write(fd, "header\x1a", 7), 7);
    EXPECT_TRUE(file_is_created(fd));
    EXPECT_EQ(file_sync(fd), 0);
    EXPECT_EQ(file_close(fd), 0);

    const int rw = file_open_rw("qrdout.dbf");
    ASSERT_GE(rw, 0) << platform_last_error().message;
    EXPECT_TRUE(file_is_created(rw));
    EXPECT_EQ(file_seek(rw, 2, SeekFrom::Start), 2);
    char got[8] = {};
    EXPECT_EQ(file_read(rw, got, 8), 5);  // short only at the end of the file
    EXPECT_EQ(std::string(got, 5), "ader\x1a");
    EXPECT_EQ(file_read(rw, got, 8), 0);
    EXPECT_EQ(file_seek(rw, -3, SeekFrom::Current), 4);
    EXPECT_EQ(file_write(rw, "ER", 2), 2);
    EXPECT_EQ(file_close(rw), 0);
    EXPECT_EQ(file_sync_path("qrdout.dbf"), 0) << platform_last_error().message;
    EXPECT_EQ(read_file(L"qrdout.dbf"), "headER\x1a");
    EXPECT_EQ(platform_last_error().message, "");
}

// Only a new file is made: an old one under the name, a second name of
// someone's file, a directory are all refused and left as they were.
TEST_F(Win32FilesTest, ACreateMakesANewFileOnly) {
    ASSERT_TRUE(write_file(L"qrdout.dbf", "an old table"));
    EXPECT_EQ(file_create("qrdout.dbf"), -1);
    EXPECT_EQ(platform_last_error().code, static_cast<int>(ERROR_FILE_EXISTS));
    EXPECT_EQ(read_file(L"qrdout.dbf"), "an old table");
    ASSERT_EQ(file_delete("qrdout.dbf"), 0) << platform_last_error().message;
    const int fd = file_create("qrdout.dbf");
    ASSERT_GE(fd, 0) << platform_last_error().message;
    EXPECT_EQ(file_close(fd), 0);
    EXPECT_EQ(read_file(L"qrdout.dbf"), "");

    ASSERT_TRUE(write_file(L"elsewhere.dbf", "someone's data"));
    ASSERT_TRUE(CreateHardLinkW(L"linked.dbf", L"elsewhere.dbf", nullptr));
    platform_error_clear();
    EXPECT_EQ(file_create("linked.dbf"), -1);
    EXPECT_NE(platform_last_error().message, "");
    EXPECT_EQ(read_file(L"elsewhere.dbf"), "someone's data");

    // A directory of that name is never a table.
    ASSERT_TRUE(CreateDirectoryW(L"folder.dbf", nullptr));
    platform_error_clear();
    EXPECT_EQ(file_create("folder.dbf"), -1);
    EXPECT_NE(platform_last_error().message, "");
    platform_error_clear();
    EXPECT_EQ(file_open_rw("folder.dbf"), -1);
    EXPECT_NE(platform_last_error().message, "");
}

// Only the very file the latest create made counts as it: another file,
// of another name or put under its name, is not taken for it.
TEST_F(Win32FilesTest, AnotherFileIsNotTakenForTheCreatedOne) {
    const int fd = file_create("qrdout.dbf");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(file_close(fd), 0);
    ASSERT_TRUE(write_file(L"other.dbf", "planted"));

    const int rw = file_open_rw("other.dbf");
    ASSERT_GE(rw, 0);
    EXPECT_FALSE(file_is_created(rw));
    EXPECT_EQ(file_close(rw), 0);
    EXPECT_EQ(file_sync_path("other.dbf"), -1);
    EXPECT_EQ(platform_last_error().message, win32_detail::system_text(ERROR_FILE_INVALID));

    // A later create that fails leaves no file counted as created.
    const int again = file_open_rw("qrdout.dbf");
    ASSERT_GE(again, 0);
    ASSERT_TRUE(CreateDirectoryW(L"folder.dbf", nullptr));
    EXPECT_EQ(file_create("folder.dbf"), -1);
    EXPECT_FALSE(file_is_created(again));
    EXPECT_EQ(file_close(again), 0);
}

TEST_F(Win32FilesTest, FailuresAnswerMinusOneWithTheSystemsReason) {
    struct Case {
        const char* name;
        int (*call)();
        DWORD code;  // 0: any reason will do
    };
    const Case cases[] = {
        {"open of a missing file", [] { return file_open_rw("missing.dbf"); }, ERROR_FILE_NOT_FOUND},
        {"delete of a missing file", [] { return file_delete("missing.dbf"); }, ERROR_FILE_NOT_FOUND},
        {"seek below the start",
         [] {
             const int fd = file_create("t.dbf");
             const int at = file_seek(fd, -1, SeekFrom::Start);
             (void)file_close(fd);
             return at;
         },
         ERROR_NEGATIVE_SEEK},
        {"read of a closed descriptor",
         [] {
             const int fd = file_create("u.dbf");
             (void)file_close(fd);
             char c;
             return static_cast<int>(file_read(fd, &c, 1));
         },
         ERROR_INVALID_HANDLE},
        {"close twice",
         [] {
             const int fd = file_create("v.dbf");
             (void)file_close(fd);
             return file_close(fd);
         },
         ERROR_INVALID_HANDLE},
        {"sync of a name that is no file", [] { return file_sync_path("missing.dbf"); },
         ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform_error_clear();
        EXPECT_EQ(c.call(), -1);
        const std::string reason = platform_last_error().message;
        EXPECT_EQ(reason, win32_detail::system_text(c.code));
        // The system's text reads inside a sentence: no line end, no full stop.
        ASSERT_FALSE(reason.empty());
        EXPECT_NE(reason.back(), '.');
        EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos);
    }
    platform_error_clear();
    EXPECT_EQ(platform_last_error().message, "");
}

// The companion's way to its name: a new file that nothing had that name
// before, then one rename over whatever has the name now.
TEST_F(Win32FilesTest, ANewFileIsOnlyMadeWhereNothingIsAndARenameReplacesInOneStep) {
    const int fd = file_create_new("qrdout.csv.part");
    ASSERT_GE(fd, 0) << platform_last_error().message;
    EXPECT_EQ(file_write(fd, "new", 3), 3);
    EXPECT_EQ(file_close(fd), 0);
    platform_error_clear();
    EXPECT_EQ(file_create_new("qrdout.csv.part"), -1);
    EXPECT_EQ(platform_last_error().code, static_cast<int>(ERROR_FILE_EXISTS));
    EXPECT_EQ(read_file(L"qrdout.csv.part"), "new");

    ASSERT_TRUE(write_file(L"qrdout.csv", "old"));
    EXPECT_EQ(file_rename("qrdout.csv.part", "qrdout.csv"), 0) << platform_last_error().message;
    EXPECT_EQ(read_file(L"qrdout.csv"), "new");
    EXPECT_EQ(read_file(L"qrdout.csv.part"), "<missing>");

    // A companion open in a program that does not share it for deleting
    // cannot be replaced, and stays as it was.
    ASSERT_TRUE(write_file(L"qrdout.csv.part", "newer"));
    const HANDLE held = CreateFileW(L"qrdout.csv", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    platform_error_clear();
    EXPECT_EQ(file_rename("qrdout.csv.part", "qrdout.csv"), -1);
    EXPECT_NE(platform_last_error().code, 0);
    CloseHandle(held);
    EXPECT_EQ(read_file(L"qrdout.csv"), "new");
}

TEST_F(Win32FilesTest, ATruncateCutsOrGrowsAndLeavesThePosition) {
    const int fd = file_create("t.dbf");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(file_write(fd, "abcdef", 6), 6);
    EXPECT_EQ(file_truncate(fd, 3), 0) << platform_last_error().message;
    EXPECT_EQ(file_seek(fd, 0, SeekFrom::Current), 6);
    EXPECT_EQ(read_file(L"t.dbf"), "abc");
    EXPECT_EQ(file_truncate(fd, 5), 0);
    EXPECT_EQ(read_file(L"t.dbf"), std::string("abc\0\0", 5));
    platform_error_clear();
    EXPECT_EQ(file_truncate(fd, -1), -1);
    EXPECT_NE(platform_last_error().code, 0);
    EXPECT_EQ(file_close(fd), 0);
}

TEST_F(Win32FilesTest, AnEndingConsoleEventLeavesTheTableAsItsFixUpSays) {
    win32_test::Child child("fix-up");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.exit_code(), 0u);
    EXPECT_EQ(read_file(L"qrdout.dbf"), "HEADER-0003-records");
}

TEST_F(Win32FilesTest, AnEndingEventRemovesTheCompanionsPartStillBeingWritten) {
    win32_test::Child child("part");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.exit_code(), 0u);
    EXPECT_EQ(read_file(L"qrdout.csv.part"), "<missing>");
}

TEST_F(Win32FilesTest, ThePlantedLinkIsRefusedNotFollowed) {
    SKIP_UNDER_WINE("reparse points (Wine follows Linux symbolic links even when asked not to)");
    ASSERT_TRUE(write_file(L"target.dbf", "not ours"));
    if (!CreateSymbolicLinkW(L"qrdout.dbf", L"target.dbf", SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "needs the right to make symbolic links (developer mode or an administrator)";
    EXPECT_EQ(file_create("qrdout.dbf"), -1);
    EXPECT_EQ(file_open_rw("qrdout.dbf"), -1);
    EXPECT_EQ(read_file(L"target.dbf"), "not ours");
    EXPECT_EQ(file_delete("qrdout.dbf"), 0);  // the link goes, never its target
    EXPECT_EQ(read_file(L"target.dbf"), "not ours");
}

TEST_F(Win32FilesTest, FreeSpaceIsCountedInClustersOfTheCurrentVolume) {
    ULARGE_INTEGER available{};
    ASSERT_TRUE(GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr));
    DWORD sectors = 0;
    DWORD bytes = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    ASSERT_TRUE(GetDiskFreeSpaceW(nullptr, &sectors, &bytes, &freeClusters, &clusters));
    const std::optional<DiskFree> free = disk_free_units();
    ASSERT_TRUE(free.has_value()) << platform_last_error().message;
    const std::uint64_t cluster = static_cast<std::uint64_t>(sectors) * bytes;
    EXPECT_EQ(free->unitBytes, cluster);
    EXPECT_GT(free->units, 0u);
    // Within what other programs may take or free in between: 1 %.
    const std::uint64_t expected = available.QuadPart / cluster;
    EXPECT_NEAR(static_cast<double>(free->units), static_cast<double>(expected), expected / 100.0 + 2);
}

TEST_F(Win32FilesTest, TheDirectoryLockKeepsASecondRunOutAndNoOneElse) {
    {
        win32_test::Child before("dir-lock");
        ASSERT_TRUE(before.started());
        EXPECT_EQ(before.read_line(), "held");  // and released when it ended
    }
    ASSERT_EQ(dir_lock("."), DirLock::Held);
    EXPECT_EQ(dir_lock("."), DirLock::Held);  // ours already
    win32_test::Child second("dir-lock");
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.read_line(), "busy");

    // The run itself, and anyone else, may still make, list and delete files here.
    EXPECT_TRUE(create_possible("qrdout.dbf")) << platform_last_error().message;
    const int fd = file_create("qrdout.dbf");
    EXPECT_GE(fd, 0) << platform_last_error().message;
    EXPECT_EQ(file_close(fd), 0);
    EXPECT_TRUE(write_file(L"other.txt", "x"));
    WIN32_FIND_DATAW found;
    const HANDLE list = FindFirstFileW(L"*", &found);
    EXPECT_NE(list, INVALID_HANDLE_VALUE);
    if (list != INVALID_HANDLE_VALUE) FindClose(list);
    EXPECT_TRUE(DeleteFileW(L"other.txt"));
}

TEST_F(Win32FilesTest, TheChecksBeforeThePromptFindADirectoryInTheTablesPlace) {
    EXPECT_TRUE(create_possible("qrdout.dbf")) << platform_last_error().message;
    ASSERT_TRUE(CreateDirectoryW(L"qrdout.dbf", nullptr));
    platform_error_clear();
    EXPECT_FALSE(create_possible("qrdout.dbf"));
    const std::string why = platform_last_error().message;
    EXPECT_NE(why, "");
    EXPECT_EQ(why.find("error "), std::string::npos) << why;  // a text, not a bare number
    // The trial file that answers whether the directory takes files is gone.
    WIN32_FIND_DATAW found;
    const HANDLE trial = FindFirstFileW(L".puxador-*", &found);
    EXPECT_EQ(trial, INVALID_HANDLE_VALUE);
    if (trial != INVALID_HANDLE_VALUE) FindClose(trial);
}

// An old table that the run could neither delete nor empty is reported
// before the prompt, not after the report came.
TEST_F(Win32FilesTest, TheChecksBeforeThePromptFindAnOldTableThatCannotBeReplaced) {
    ASSERT_TRUE(write_file(L"qrdout.dbf", "old"));
    EXPECT_TRUE(create_possible("qrdout.dbf")) << platform_last_error().message;

    ASSERT_TRUE(SetFileAttributesW(L"qrdout.dbf", FILE_ATTRIBUTE_READONLY));
    platform_error_clear();
    EXPECT_FALSE(create_possible("qrdout.dbf"));
    EXPECT_EQ(platform_last_error().code, static_cast<int>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(SetFileAttributesW(L"qrdout.dbf", FILE_ATTRIBUTE_NORMAL));

    // Open in a program that shares it for reading only, as a spreadsheet does.
    const HANDLE held = CreateFileW(L"qrdout.dbf", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    platform_error_clear();
    EXPECT_FALSE(create_possible("qrdout.dbf"));
    EXPECT_EQ(platform_last_error().code, static_cast<int>(ERROR_SHARING_VIOLATION));
    CloseHandle(held);
    EXPECT_TRUE(create_possible("qrdout.dbf")) << platform_last_error().message;
    EXPECT_EQ(read_file(L"qrdout.dbf"), "old");  // the check itself changes nothing
}

// Another program holding an old file, whatever it lets others do with
// it: an antivirus, an indexer or a backup agent shares even the delete,
// which then only marks the file. Each is refused before the prompt, and
// the check changes nothing.
TEST_F(Win32FilesTest, AnOldFileHeldOpenWithAnySharingIsRefusedBeforeThePrompt) {
    for (const wchar_t* name : {L"qrdout.dbf", L"qrdout.csv", L"qrdout.csv.part"}) {
        const std::string narrow = win32_detail::narrow(name);
        SCOPED_TRACE(narrow);
        ASSERT_TRUE(write_file(name, "old"));
        for (DWORD sharing = 0; sharing <= (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
             ++sharing) {
            SCOPED_TRACE(sharing);
            // Another process: sharing is enforced between them (and within one).
            win32_test::Child holder("hold", "PUXADOR_HOLD=" + std::to_string(sharing) + ":" + narrow);
            ASSERT_EQ(holder.read_line(), "held");
            platform_error_clear();
            EXPECT_FALSE(create_possible(narrow.c_str()));
            EXPECT_EQ(platform_last_error().code, static_cast<int>(ERROR_SHARING_VIOLATION));
        }
        EXPECT_TRUE(create_possible(narrow.c_str())) << platform_last_error().message;
        EXPECT_EQ(read_file(name), "old");
    }
}

// A delete that only marks the file is no delete: the name stays while the
// other program holds it, and a create would reopen it. Where the system
// offers POSIX deletes (NTFS on Windows 10 and later) the name goes at once.
TEST_F(Win32FilesTest, ADeleteThatLeavesTheNameIsAFailure) {
    ASSERT_TRUE(write_file(L"qrdout.dbf", "old"));
    {
        win32_test::Child holder("hold", "PUXADOR_HOLD=7:qrdout.dbf");
        ASSERT_EQ(holder.read_line(), "held");
        platform_error_clear();
        const int deleted = file_delete("qrdout.dbf");
        const bool there = GetFileAttributesW(L"qrdout.dbf") != INVALID_FILE_ATTRIBUTES;
        EXPECT_NE(deleted == 0, there) << "a delete must answer whether the name is gone";
        if (deleted != 0) {
            EXPECT_EQ(platform_last_error().code, static_cast<int>(ERROR_DELETE_PENDING));
            EXPECT_EQ(file_create("qrdout.dbf"), -1) << "the marked file was opened again";
        }
    }
    EXPECT_EQ(file_delete("missing.dbf"), -1);
    EXPECT_EQ(platform_last_error().code, static_cast<int>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Win32FilesTest, APosixDeleteTakesTheNameAtOnceWhateverHoldsTheFile) {
    SKIP_UNDER_WINE("POSIX deletes on NTFS (Wine refuses FileDispositionInfoEx: only the fallback is seen)");
    ASSERT_TRUE(write_file(L"qrdout.dbf", "old"));
    win32_test::Child holder("hold", "PUXADOR_HOLD=7:qrdout.dbf");
    ASSERT_EQ(holder.read_line(), "held");
    EXPECT_EQ(file_delete("qrdout.dbf"), 0) << platform_last_error().message;
    EXPECT_EQ(GetFileAttributesW(L"qrdout.dbf"), INVALID_FILE_ATTRIBUTES);
    const int fd = file_create("qrdout.dbf");
    EXPECT_GE(fd, 0) << platform_last_error().message;
    if (fd >= 0) {
        EXPECT_EQ(file_close(fd), 0);
    }
}

TEST_F(Win32FilesTest, ADirectoryThatTakesNoFilesIsReportedBeforeThePrompt) {
    SKIP_UNDER_WINE("access lists (Wine runs as the Linux user, here root)");
    // A directory whose access list denies adding files to this user.
    ASSERT_TRUE(CreateDirectoryW(L"locked", nullptr));
    const std::string cmd = "icacls locked /deny *S-1-1-0:(WD,AD) >NUL";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(SetCurrentDirectoryW(L"locked"));
    EXPECT_FALSE(create_possible("qrdout.dbf"));
    EXPECT_EQ(platform_last_error().code, static_cast<int>(ERROR_ACCESS_DENIED));
    SetCurrentDirectoryW(dir.path().c_str());
    (void)std::system("icacls locked /remove:d *S-1-1-0 >NUL");
}

}  // namespace
