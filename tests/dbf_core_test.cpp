// The shared core: handle check, buffer and field-table helpers, byte order,
// header date, and the last-error word.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dbf_test_helpers.h"

namespace {

using dbftest::TableTest;

class CoreTest : public TableTest {};

TEST_F(CoreTest, CheckHandleAcceptsOnlyOpenSlots) {
    TableHandle* handle = create_open("t.dbf", {dbftest::field("A", 'L')});
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(dbf_check_handle(handle), DBF_OK);

    TableHandle lookalike = *handle;  // open state, but not a slot
    TableHandle* freeSlot = handle == &HandleTable[0] ? &HandleTable[1] : &HandleTable[0];
    struct Case {
        const char* name;
        const TableHandle* handle;
    };
    for (const Case& c :
         {Case{"null", nullptr}, Case{"copy outside the table", &lookalike}, Case{"free slot", freeSlot}}) {
        SCOPED_TRACE(c.name);
        dbf_errno = 0;
        EXPECT_EQ(dbf_check_handle(c.handle), DBF_FAILED);
        EXPECT_EQ(dbf_errno, DBF_BAD_HANDLE);
    }
    EXPECT_EQ(dbf_close(handle), DBF_OK);
    EXPECT_EQ(dbf_check_handle(handle), DBF_FAILED) << "a closed table";
}

TEST_F(CoreTest, EveryHandleOperationChecksItsHandleFirst) {
    const dbftest::Bytes before = create("t.dbf", {dbftest::field("A", 'L')});
    TableHandle* handle = nullptr;
    ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
    ASSERT_EQ(dbf_close(handle), DBF_OK);  // handle now names a free slot
    const int callsBefore = fake::calls(fake::Op::Write) + fake::calls(fake::Op::Seek);

    std::int32_t count = 99;
    struct Case {
        const char* name;
        std::function<std::int16_t(TableHandle*)> call;
    };
    const std::vector<Case> cases = {
        {"close", [](TableHandle* h) { return dbf_close(h); }},
        {"put", [](TableHandle* h) { return dbf_put_record(h, 1, "T"); }},
        {"count", [&count](TableHandle* h) { return dbf_record_count(h, &count); }},
        {"flush", [](TableHandle* h) { return dbf_flush(h); }},
    };
    for (TableHandle* h : {static_cast<TableHandle*>(nullptr), handle}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (h ? " on a closed slot" : " on null"));
            dbf_errno = 0;
            EXPECT_EQ(c.call(h), DBF_FAILED);
            EXPECT_EQ(dbf_errno, DBF_BAD_HANDLE);
        }
    }
    EXPECT_EQ(count, 99);
    EXPECT_EQ(fake::calls(fake::Op::Write) + fake::calls(fake::Op::Seek), callsBefore);
    EXPECT_TRUE(dbftest::same_bytes(before, fake::file_bytes("t.dbf")));
}

// A failed allocation is told and leaves no buffer; a freed buffer holds no
// records any more, and freeing twice releases it once.
TEST_F(CoreTest, BufferHelpers) {
    TableHandle handle{};
    fake::fail_nth(fake::Op::Alloc, 1);
    EXPECT_EQ(dbf_alloc_buffer(512, &handle), DBF_FAILED);
    EXPECT_EQ(dbf_errno, DBF_NO_BUFFER_MEMORY);
    EXPECT_EQ(handle.buffer, nullptr);

    ASSERT_EQ(dbf_alloc_buffer(512, &handle), DBF_OK);
    EXPECT_NE(handle.buffer, nullptr);
    EXPECT_EQ(handle.bufferSize, 512);
    EXPECT_EQ(fake::live_blocks(), blocksBefore_ + 1);

    handle.bufferFirst = 3;
    handle.bufferCount = 2;
    EXPECT_EQ(dbf_free_buffer(&handle), DBF_OK);
    EXPECT_EQ(dbf_free_buffer(&handle), DBF_OK) << "twice releases once";
    EXPECT_EQ(handle.buffer, nullptr);
    EXPECT_EQ(handle.bufferFirst, 0);
    EXPECT_EQ(handle.bufferCount, 0);
}

// No field table for a table without fields or without memory; a freed one
// is gone with its count.
TEST_F(CoreTest, FieldTableHelpers) {
    TableHandle handle{};
    EXPECT_EQ(dbf_alloc_fields(&handle), DBF_FAILED) << "no fields";
    EXPECT_EQ(dbf_errno, DBF_NO_FIELD_TABLE);

    handle.fieldCount = 3;
    fake::fail_nth(fake::Op::Alloc, 1);
    EXPECT_EQ(dbf_alloc_fields(&handle), DBF_FAILED);
    EXPECT_EQ(dbf_errno, DBF_NO_FIELD_TABLE);
    EXPECT_EQ(handle.fields, nullptr);

    ASSERT_EQ(dbf_alloc_fields(&handle), DBF_OK);
    EXPECT_NE(handle.fields, nullptr);
    EXPECT_EQ(dbf_free_fields(&handle), DBF_OK);
    EXPECT_EQ(handle.fields, nullptr);
    EXPECT_EQ(handle.fieldCount, 0);
}

TEST(ByteOrder, LittleEndianLongs) {
    const std::uint8_t one[4] = {0x01, 0x00, 0x00, 0x00};
    const std::uint8_t high[4] = {0x00, 0x00, 0x00, 0x01};
    const std::uint8_t all[4] = {0xFF, 0xFE, 0xFD, 0xFC};
    EXPECT_EQ(dbf_get_long(one), 1u);
    EXPECT_EQ(dbf_get_long(high), 1u << 24);
    EXPECT_EQ(dbf_get_long(all), 0xFCFDFEFFu);

    std::uint8_t bytes[4] = {};
    dbf_put_long(706, bytes);
    EXPECT_EQ(bytes[0], 0xC2);
    EXPECT_EQ(bytes[1], 0x02);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x00);
    dbf_put_long(0xFCFDFEFFu, bytes);
    EXPECT_EQ(dbf_get_long(bytes), 0xFCFDFEFFu);
}

TEST(HeaderDate, YearByteIsYearSince1900Modulo256) {
    struct Case {
        std::int32_t year;
        std::uint8_t month, day, yearByte;
    };
    for (const Case& c : {Case{1999, 12, 31, 99}, Case{2000, 1, 1, 100}, Case{2026, 12, 22, 126},
                          Case{2155, 6, 30, 255}, Case{2156, 1, 2, 0}, Case{1900, 3, 4, 0}}) {
        SCOPED_TRACE(c.year);
        fake::reset();
        fake::set_today(c.year, c.month, c.day);
        const HeaderDate date = dbf_today();
        EXPECT_EQ(date.month, c.month);
        EXPECT_EQ(date.day, c.day);
        EXPECT_EQ(date.year, c.yearByte);
    }
}

TEST_F(CoreTest, TenSlotsAndTheFreedOneIsReused) {
    create("t.dbf", {dbftest::field("A", 'L')});
    TableHandle* handles[10] = {};
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(dbf_open("t.dbf", &handles[i]), DBF_OK) << i;
        EXPECT_EQ(handles[i], &HandleTable[i]) << "lowest free slot first";
    }
    EXPECT_NE(handles[0]->buffer, handles[1]->buffer) << "each open has its own buffer";
    EXPECT_NE(handles[0]->fields, handles[1]->fields);

    const int opensBefore = fake::calls(fake::Op::Open);
    TableHandle* eleventh = reinterpret_cast<TableHandle*>(0x1);
    EXPECT_EQ(dbf_open("t.dbf", &eleventh), DBF_FAILED);
    EXPECT_EQ(dbf_errno, DBF_OPEN_NO_SLOT);
    EXPECT_EQ(eleventh, reinterpret_cast<TableHandle*>(0x1)) << "out written on success only";
    EXPECT_EQ(fake::calls(fake::Op::Open), opensBefore) << "the file is not opened at all";

    ASSERT_EQ(dbf_close(handles[4]), DBF_OK);
    TableHandle* again = nullptr;
    ASSERT_EQ(dbf_open("t.dbf", &again), DBF_OK);
    EXPECT_EQ(again, &HandleTable[4]);
    handles[4] = again;
    for (TableHandle* h : handles) EXPECT_EQ(dbf_close(h), DBF_OK);
}

TEST_F(CoreTest, SuccessNeverClearsTheLastError) {
    EXPECT_EQ(dbf_close(nullptr), DBF_FAILED);
    ASSERT_EQ(dbf_errno, DBF_BAD_HANDLE);
    TableHandle* handle = create_open("t.dbf", {dbftest::field("A", 'L')});
    EXPECT_EQ(dbf_put_record(handle, 1, "T"), DBF_OK);
    EXPECT_EQ(dbf_close(handle), DBF_OK);
    EXPECT_EQ(dbf_errno, DBF_BAD_HANDLE);
}

}  // namespace
