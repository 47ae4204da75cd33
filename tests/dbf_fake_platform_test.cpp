// The fake platform's files, faults, heap and small services: the ground
// every table test stands on, so its semantics are pinned down here.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fake/fake_platform.h"
#include "platform/platform.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class FakePlatformTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
};

TEST_F(FakePlatformTest, CreateTruncatesAndIsWriteOnly) {
    fake::set_file("f", {1, 2, 3});
    const int fd = file_create("f");
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fake::file_bytes("f").empty());
    std::uint8_t byte = 0;
    EXPECT_EQ(file_read(fd, &byte, 1), -1);
    EXPECT_EQ(file_write(fd, "ab", 2), 2);
    EXPECT_EQ(fake::open_files(), 1);
    EXPECT_EQ(file_close(fd), 0);
    EXPECT_EQ(fake::open_files(), 0);
    EXPECT_EQ(fake::file_bytes("f"), (Bytes{'a', 'b'}));
    EXPECT_EQ(file_close(fd), -1) << "already closed";
}

// A symbolic link and a second name behave as O_NOFOLLOW and the create's
// link check make them behave on POSIX: refused, the target left alone.
TEST_F(FakePlatformTest, PlantedNamesAreRefused) {
    fake::set_file("victim", {1, 2, 3});
    fake::set_symlink("sym", "victim");
    fake::set_symlink("dangling", "nowhere");
    EXPECT_EQ(file_create("sym"), -1);
    EXPECT_EQ(platform_last_error().message, "Too many levels of symbolic links");
    EXPECT_EQ(file_open_rw("sym"), -1);
    EXPECT_EQ(file_create("dangling"), -1);
    EXPECT_FALSE(fake::file_exists("nowhere")) << "a dangling link creates nothing";
    EXPECT_EQ(file_delete("sym"), 0) << "the link itself goes";
    EXPECT_EQ(fake::file_bytes("victim"), (Bytes{1, 2, 3}));

    fake::add_link("victim", "second");
    EXPECT_EQ(file_create("second"), -1);
    EXPECT_EQ(platform_last_error().message, "Too many links");
    EXPECT_EQ(file_create("victim"), -1) << "either name";
    EXPECT_EQ(fake::file_bytes("victim"), (Bytes{1, 2, 3}));
    const int reader = file_open_rw("second");
    ASSERT_GE(reader, 0) << "open does not refuse a second name";

    // With one name left, create empties that very file: the reader sees it.
    EXPECT_EQ(file_delete("second"), 0);
    const int fd = file_create("victim");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_write(fd, "z", 1), 1);
    char byte = 0;
    EXPECT_EQ(file_read(reader, &byte, 1), 1);
    EXPECT_EQ(byte, 'z');
    EXPECT_EQ(file_close(fd), 0);
    EXPECT_EQ(file_close(reader), 0);
}

TEST_F(FakePlatformTest, OpenSeekReadWrite) {
    EXPECT_EQ(file_open_rw("absent"), -1);
    fake::set_file("f", {'a', 'b', 'c', 'd'});
    const int fd = file_open_rw("f");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(file_seek(fd, 2, SeekFrom::Start), 2);
    EXPECT_EQ(file_seek(fd, -3, SeekFrom::Current), -1) << "below 0";
    EXPECT_EQ(file_seek(fd, 0, SeekFrom::Current), 2) << "a failed seek leaves the position";
    char text[8] = {};
    EXPECT_EQ(file_read(fd, text, 8), 2) << "fewer at the end of the file";
    EXPECT_EQ(file_seek(fd, 6, SeekFrom::Start), 6);
    EXPECT_EQ(file_write(fd, "z", 1), 1);
    EXPECT_EQ(fake::file_bytes("f"), (Bytes{'a', 'b', 'c', 'd', 0, 0, 'z'})) << "a hole reads as zeros";
    ASSERT_EQ(fake::io_log().size(), 2u);
    EXPECT_EQ(fake::io_log()[0].op, fake::Op::Read);
    EXPECT_EQ(fake::io_log()[0].offset, 2);
    EXPECT_EQ(fake::io_log()[1].offset, 6);
    EXPECT_EQ(file_delete("f"), 0);
    EXPECT_FALSE(fake::file_exists("f"));
    EXPECT_EQ(file_write(fd, "y", 1), 1) << "an open descriptor outlives the delete";
    EXPECT_EQ(file_close(fd), 0);
    EXPECT_EQ(file_delete("f"), -1);
}

TEST_F(FakePlatformTest, FaultsCountFromWhenTheyAreArmed) {
    fake::set_file("f", Bytes(10, 7));
    const int fd = file_open_rw("f");
    char buffer[10];
    EXPECT_EQ(file_read(fd, buffer, 1), 1);
    fake::fail_nth(fake::Op::Read, 2);
    fake::fail_nth(fake::Op::Read, 3, fake::Fault::Short);
    EXPECT_EQ(file_read(fd, buffer, 1), 1);
    EXPECT_FALSE(fake::fault_fired());
    EXPECT_EQ(file_read(fd, buffer, 1), -1);
    EXPECT_TRUE(fake::fault_fired());
    EXPECT_EQ(file_read(fd, buffer, 5), 2) << "half of the bytes, rounded down";
    EXPECT_EQ(file_read(fd, buffer, 1), 1) << "fired faults are gone";
    EXPECT_EQ(fake::calls(fake::Op::Read), 5);

    fake::fail_nth(fake::Op::Close, 1);
    EXPECT_EQ(file_close(fd), -1);
    EXPECT_EQ(fake::open_files(), 0) << "the descriptor is gone either way";

    fake::fail_nth(fake::Op::Seek, 1);
    fake::clear_faults();
    EXPECT_EQ(file_seek(-1, 0, SeekFrom::Start), -1) << "an unknown descriptor";
    EXPECT_EQ(fake::calls(fake::Op::Seek), 1);
}

TEST_F(FakePlatformTest, WritesShortenedByFaultsAndTheDiskLimit) {
    const int fd = file_create("f");
    fake::fail_nth(fake::Op::Write, 1, fake::Fault::Short);
    EXPECT_EQ(file_write(fd, "abcde", 5), 2);
    fake::fail_nth(fake::Op::Write, 1, fake::Fault::DiskFull);
    EXPECT_EQ(file_write(fd, "xyz", 3), 0) << "nothing beyond what the files hold fits";
    EXPECT_EQ(file_seek(fd, 0, SeekFrom::Start), 0);
    fake::fail_nth(fake::Op::Write, 1, fake::Fault::DiskFull);
    EXPECT_EQ(file_write(fd, "AB", 2), 1) << "overwriting fits, but the write is always short";
    fake::fail_nth(fake::Op::Write, 1, fake::Fault::Fail);
    EXPECT_EQ(file_write(fd, "AB", 2), -1);
    EXPECT_EQ(fake::file_bytes("f"), (Bytes{'A', 'b'}));

    fake::set_file("other", Bytes(3, 0));
    fake::set_disk_limit(8);  // 2 + 3 held: 3 more fit, in all files together
    EXPECT_EQ(file_seek(fd, 2, SeekFrom::Start), 2);
    EXPECT_EQ(file_write(fd, "12345", 5), 3);
    EXPECT_EQ(file_write(fd, "6", 1), 0);
    EXPECT_EQ(file_seek(fd, 0, SeekFrom::Start), 0);
    EXPECT_EQ(file_write(fd, "ab", 2), 2) << "overwriting needs no room";
    EXPECT_EQ(file_close(fd), 0);
}

TEST_F(FakePlatformTest, HeapDateFreeUnitsPausesConsole) {
    const int before = fake::live_blocks();
    void* block = heap_alloc(16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(fake::live_blocks(), before + 1);
    fake::fail_nth(fake::Op::Alloc, 1);
    EXPECT_EQ(heap_alloc(16), nullptr);
    heap_free(block);
    heap_free(nullptr);
    EXPECT_EQ(fake::live_blocks(), before);

    EXPECT_EQ(date_today().year, 2026);
    EXPECT_EQ(date_today().month, 12);
    EXPECT_EQ(date_today().day, 22);
    fake::set_today(1999, 1, 2);
    EXPECT_EQ(date_today().year, 1999);

    EXPECT_GE(disk_free_units()->units, 1000u) << "plenty by default";
    EXPECT_EQ(disk_free_units()->unitBytes, 4096u);
    fake::set_free_units({5, 1});
    EXPECT_EQ(disk_free_units()->units, 5u);
    EXPECT_EQ(disk_free_units()->units, 1u);
    EXPECT_EQ(disk_free_units()->units, 1u) << "the last answer repeats";
    fake::fail_nth(fake::Op::FreeUnits, 1);
    EXPECT_FALSE(disk_free_units().has_value());
    EXPECT_EQ(platform_last_error().message, "Input/output error");
    EXPECT_EQ(disk_free_units()->units, 1u);

    pause_ms(3000);
    EXPECT_EQ(fake::pauses(), (std::vector<std::uint32_t>{3000}));
    console_write("OK");
    console_write("\n");
    EXPECT_EQ(fake::console(), "OK\n");

    EXPECT_EQ(file_sync(-1), -1);
    const int fd = file_create("f");
    EXPECT_EQ(file_sync(fd), 0);
    EXPECT_EQ(dir_sync("."), 0);
    EXPECT_EQ(fake::synced_files(), 1);
    EXPECT_EQ(fake::dir_syncs(), 1);
    EXPECT_EQ(file_close(fd), 0);

    fake::reset();
    EXPECT_EQ(date_today().year, 2026);
    EXPECT_TRUE(fake::console().empty());
    EXPECT_TRUE(fake::pauses().empty());
    EXPECT_EQ(fake::calls(fake::Op::Alloc), 0);
}

}  // namespace
