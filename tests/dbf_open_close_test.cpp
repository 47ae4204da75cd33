// Opening and closing tables: what a handle holds, how its buffer is sized,
// every failure of open and close, and what each leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf_test_helpers.h"

namespace {

using dbftest::Bytes;
using dbftest::field;
using dbftest::raw_table;
using dbftest::same_bytes;

class OpenCloseTest : public dbftest::TableTest {};

std::vector<FieldSpec> widths_totalling(unsigned total) {
    std::vector<FieldSpec> fields;
    for (int i = 0; total > 0; ++i) {
        const unsigned w = total > 250 ? 250 : total;
        std::string name = "F";
        name += std::to_string(i);
        fields.push_back(field(name.c_str(), 'C', static_cast<std::uint8_t>(w)));
        total -= w;
    }
    return fields;
}

TEST_F(OpenCloseTest, OpensTheChequeTable) {
    fake::set_today(2025, 3, 9);
    const auto specs = dbftest::cheque_fields();
    TableHandle* handle = create_open("qrdout.dbf", specs);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle, &HandleTable[0]);
    EXPECT_EQ(handle->state, DBF_STATE_OPEN);
    EXPECT_EQ(handle->fieldCount, 21);
    EXPECT_EQ(handle->recordLength, 826);
    EXPECT_EQ(handle->headerLength, 706);
    EXPECT_EQ(handle->recordCount, 0);
    EXPECT_EQ(handle->headerDirty, 0);
    EXPECT_EQ(handle->bufferSize, 8192);
    EXPECT_EQ(handle->bufferRecords, 9);
    EXPECT_EQ(handle->bufferFirst, 0);
    EXPECT_EQ(handle->bufferCount, 0);
    EXPECT_EQ(handle->hdrYear, 125);
    EXPECT_EQ(handle->hdrMonth, 3);
    EXPECT_EQ(handle->hdrDay, 9);
    for (int i = 0; i < 21; ++i) {
        SCOPED_TRACE(specs[static_cast<std::size_t>(i)].name);
        EXPECT_STREQ(handle->fields[i].name, specs[static_cast<std::size_t>(i)].name);
        EXPECT_EQ(handle->fields[i].type, specs[static_cast<std::size_t>(i)].type);
        EXPECT_EQ(handle->fields[i].width, specs[static_cast<std::size_t>(i)].width);
        EXPECT_EQ(handle->fields[i].decimals, specs[static_cast<std::size_t>(i)].decimals);
    }
    EXPECT_EQ(fake::live_blocks(), blocksBefore_ + 2) << "record buffer and field table only";
    EXPECT_EQ(fake::calls(fake::Op::Read), 1) << "the header in one read";
    EXPECT_EQ(fake::io_log().back().count, 4200);
    EXPECT_EQ(dbf_close(handle), DBF_OK);
}

TEST_F(OpenCloseTest, BufferSizeFollowsTheRecordLength) {
    struct Case {
        unsigned widths;
        std::uint16_t bufferSize;
        std::uint16_t bufferRecords;
    };
    for (const Case& c :
         {Case{1, 512, 255}, Case{64, 512, 7}, Case{65, 1024, 15}, Case{128, 1024, 7}, Case{129, 2048, 15},
          Case{256, 2048, 7}, Case{257, 4096, 15}, Case{512, 4096, 7}, Case{513, 8192, 15},
          Case{825, 8192, 9}, Case{1024, 8192, 7}, Case{1025, 16384, 15}, Case{4000, 16384, 4},
          // Records of 16384 bytes or more get one record a window.
          Case{16382, 16384, 1}, Case{16383, 16385, 1}, Case{128 * 255, 32642, 1}}) {
        SCOPED_TRACE("widths " + std::to_string(c.widths));
        std::vector<FieldSpec> fields = c.widths == 128 * 255
                                            ? std::vector<FieldSpec>(128, field("W", 'C', 255))
                                            : widths_totalling(c.widths);
        fake::set_file("t.dbf", raw_table(fields));
        TableHandle* handle = nullptr;
        ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
        EXPECT_EQ(handle->recordLength, c.widths + 1);
        EXPECT_EQ(handle->bufferSize, c.bufferSize);
        EXPECT_EQ(handle->bufferRecords, c.bufferRecords);
        EXPECT_EQ(dbf_close(handle), DBF_OK);
    }
}

TEST_F(OpenCloseTest, OneRecordWindowsOfAHugeRecordAreWritten) {
    fake::set_file("t.dbf", raw_table(std::vector<FieldSpec>(128, field("W", 'C', 255))));
    TableHandle* handle = nullptr;
    ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
    const std::string image(128 * 255, 'x');
    ASSERT_EQ(dbf_put_record(handle, 1, image.c_str()), DBF_OK);
    EXPECT_EQ(handle->recordCount, 1) << "the one-record window was written at once";
    ASSERT_EQ(dbf_put_record(handle, 2, image.c_str()), DBF_OK);
    EXPECT_EQ(dbf_close(handle), DBF_OK);
    const Bytes file = fake::file_bytes("t.dbf");
    ASSERT_EQ(file.size(), 34u + 32 * 128 + 2 * 32641 + 1);
    EXPECT_EQ(file[4], 2);
    EXPECT_EQ(file.back(), 0x1A);
}

// Every failure of open: the answer, and that nothing stays claimed, open
// or obtained, and nothing is written.
TEST_F(OpenCloseTest, OpenFailures) {
    Bytes tooShort = raw_table({field("A", 'L')});
    tooShort.resize(65);
    Bytes badVersion = raw_table({field("A", 'L')});
    badVersion[0] = 0x04;
    Bytes noFields(70, 0);
    noFields[0] = 0x03;
    noFields[32] = 0x0D;
    Bytes wrongLength = create("c.dbf", dbftest::cheque_fields());
    dbftest::put_u16(wrongLength, 10, 827);
    Bytes cutShort = raw_table(dbftest::cheque_fields());
    cutShort.resize(400);  // 11 descriptors and a piece of the 12th
    Bytes cutAtTerminator = raw_table(dbftest::cheque_fields());
    cutAtTerminator.resize(32 + 32 * 21);  // all descriptors, but not the byte that ends them
    struct Case {
        const char* name;
        const Bytes* file;  // nullptr: absent
        std::int16_t result;
        std::int16_t code;
    };
    for (const Case& c :
         {Case{"absent", nullptr, DBF_FAILED, DBF_OPEN_CANNOT_OPEN},
          Case{"65 bytes", &tooShort, DBF_FAILED, DBF_OPEN_HEADER_SHORT},
          Case{"byte 0 is 0x04", &badVersion, DBF_NOT_A_TABLE, DBF_OPEN_BAD_VERSION},
          Case{"no descriptor", &noFields, DBF_FAILED, DBF_NO_FIELD_TABLE},
          Case{"record length 827 for widths 825", &wrongLength, DBF_NOT_A_TABLE, DBF_OPEN_BAD_RECORD_LENGTH},
          Case{"descriptors cut short", &cutShort, DBF_FAILED, DBF_OPEN_HEADER_SHORT},
          Case{"cut before the 0x0D", &cutAtTerminator, DBF_FAILED, DBF_OPEN_HEADER_SHORT}}) {
        SCOPED_TRACE(c.name);
        fake::reset();
        if (c.file != nullptr) fake::set_file("t.dbf", *c.file);
        TableHandle* out = reinterpret_cast<TableHandle*>(0x1);
        dbf_errno = 0;
        EXPECT_EQ(dbf_open("t.dbf", &out), c.result);
        EXPECT_EQ(dbf_errno, c.code);
        EXPECT_EQ(out, reinterpret_cast<TableHandle*>(0x1));
        EXPECT_TRUE(dbftest::all_slots_free());
        EXPECT_EQ(fake::open_files(), 0);
        EXPECT_EQ(fake::live_blocks(), blocksBefore_);
        EXPECT_EQ(fake::calls(fake::Op::Write), 0);
        if (c.file != nullptr) {
            EXPECT_EQ(fake::file_bytes("t.dbf"), *c.file);
        }
    }
}

// Header lengths and record counts that other software may write, or an
// attacker may craft, on a table of one C field of 3 (H 66, R 4). A header
// shorter than its descriptors would let every put overwrite them; a count
// whose records pass 2^31 - 1 would make the record count negative.
TEST_F(OpenCloseTest, CraftedHeaderLengthsAndCounts) {
    constexpr std::uint32_t MAX_COUNT = (0x7FFFFFFFu - 66) / 4;  // H + count x R = 2^31 - 2
    struct Case {
        const char* name;
        unsigned headerLength;
        std::uint32_t count;
        bool opens;
    };
    for (const Case& c :
         {Case{"0x0D and 0x00", 66, 0, true}, Case{"0x0D alone", 65, 0, true},
          Case{"one byte into the 0x0D", 64, 0, false}, Case{"inside the descriptor", 40, 0, false},
          Case{"zero", 0, 0, false}, Case{"longer than the file", 4000, 0, true},
          Case{"the most records that fit", 66, MAX_COUNT, true},
          Case{"one record more", 66, MAX_COUNT + 1, false}, Case{"a count of 2^31", 66, 0x80000000u, false},
          Case{"a count of 2^32 - 1", 66, 0xFFFFFFFFu, false},
          Case{"a long header pushes the records out", 65535, (0x7FFFFFFFu - 65535) / 4 + 1, false}}) {
        SCOPED_TRACE(c.name);
        fake::reset();
        Bytes file = raw_table({field("A", 'C', 3)});
        dbftest::put_u16(file, 8, c.headerLength);
        dbftest::put_u32(file, 4, c.count);
        fake::set_file("t.dbf", file);
        dbf_errno = 0;
        TableHandle* handle = nullptr;
        const std::int16_t result = dbf_open("t.dbf", &handle);
        if (c.opens) {
            ASSERT_EQ(result, DBF_OK);
            std::int32_t count = -1;
            EXPECT_EQ(dbf_record_count(handle, &count), DBF_OK);
            EXPECT_EQ(count, static_cast<std::int32_t>(c.count));
            EXPECT_EQ(dbf_close(handle), DBF_OK);
        } else {
            EXPECT_EQ(result, DBF_FAILED);
            EXPECT_EQ(dbf_errno, DBF_OPEN_HEADER_SHORT);
            EXPECT_EQ(handle, nullptr);
        }
        EXPECT_EQ(fake::calls(fake::Op::Write), 0);
        EXPECT_EQ(fake::file_bytes("t.dbf"), file);
        EXPECT_TRUE(dbftest::all_slots_free());
        EXPECT_EQ(fake::open_files(), 0);
        EXPECT_EQ(fake::live_blocks(), blocksBefore_);
    }
}

// Every prefix of a valid table: nothing is taken from bytes that were not
// read, and a prefix holding every descriptor and the 0x0D opens.
TEST_F(OpenCloseTest, EveryPrefixOfATable) {
    const Bytes whole = create("whole.dbf", dbftest::one_of_each_type());
    const std::size_t terminatorAt = 32 + 32 * 5;
    for (std::size_t length = 0; length <= whole.size(); ++length) {
        SCOPED_TRACE("prefix of " + std::to_string(length) + " bytes");
        fake::reset();
        fake::set_file("t.dbf", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        TableHandle* handle = nullptr;
        const std::int16_t result = dbf_open("t.dbf", &handle);
        if (length > terminatorAt) {
            ASSERT_EQ(result, DBF_OK);
            EXPECT_EQ(handle->fieldCount, 5);
            EXPECT_EQ(dbf_close(handle), DBF_OK);
        } else {
            EXPECT_EQ(result, DBF_FAILED);
            EXPECT_EQ(dbf_errno, DBF_OPEN_HEADER_SHORT);
        }
        EXPECT_EQ(fake::open_files(), 0);
        EXPECT_EQ(fake::live_blocks(), blocksBefore_);
    }
}

TEST_F(OpenCloseTest, DescriptorsAreTakenAsTheyStand) {
    Bytes file = raw_table({field("X", 'C', 4), field("Y", 'N', 3, 1)});
    std::memcpy(file.data() + 32, "ABCDEFGHIJK", 11);  // no 0x00 in bytes 0-10
    file[64 + 11] = 'Q';                               // type letters are not checked
    file[64 + 17] = 200;                               // nor decimals
    fake::set_file("t.dbf", file);
    TableHandle* handle = nullptr;
    ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
    EXPECT_STREQ(handle->fields[0].name, "ABCDEFGHIJ") << "cut to 10 characters";
    EXPECT_EQ(handle->fields[1].type, 'Q');
    EXPECT_EQ(handle->fields[1].decimals, 200);
    EXPECT_EQ(dbf_close(handle), DBF_OK);
}

TEST_F(OpenCloseTest, AtMost128DescriptorsAreCounted) {
    Bytes file = raw_table(std::vector<FieldSpec>(128, field("F", 'C', 1)));
    file[32 + 32 * 128] = 'Z';  // no 0x0D behind the 128th descriptor
    fake::set_file("t.dbf", file);
    TableHandle* handle = nullptr;
    ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
    EXPECT_EQ(handle->fieldCount, 128);
    EXPECT_EQ(dbf_close(handle), DBF_OK);
}

TEST_F(OpenCloseTest, MemoVersionAndOneByteTerminatorOpen) {
    // Written by other software: 0x0D alone ends the header, so H = 33 + 32n,
    // and records are found through the stored H.
    Bytes file = raw_table({field("A", 'C', 3)}, 2, 1);
    file[0] = 0x83;
    fake::set_file("t.dbf", file);
    TableHandle* handle = nullptr;
    ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
    EXPECT_EQ(handle->headerLength, 65);
    EXPECT_EQ(handle->recordCount, 2);
    ASSERT_EQ(dbf_put_record(handle, 3, "xyz"), DBF_OK);
    ASSERT_EQ(dbf_close(handle), DBF_OK);
    Bytes expected(file.begin(), file.end() - 1);
    expected[4] = 3;
    expected[1] = 126;
    expected[2] = 12;
    expected[3] = 22;
    expected.insert(expected.end(), {' ', 'x', 'y', 'z', 0x1A});
    EXPECT_TRUE(same_bytes(expected, fake::file_bytes("t.dbf")));
}

TEST_F(OpenCloseTest, SameFileTwiceGivesTwoHandles) {
    create("t.dbf", {field("A", 'L')});
    TableHandle* first = nullptr;
    TableHandle* second = nullptr;
    ASSERT_EQ(dbf_open("t.dbf", &first), DBF_OK);
    ASSERT_EQ(dbf_open("t.dbf", &second), DBF_OK);
    EXPECT_NE(first, second);
    EXPECT_NE(first->buffer, second->buffer);
    EXPECT_NE(first->fields, second->fields);
    EXPECT_EQ(dbf_close(first), DBF_OK);
    EXPECT_EQ(dbf_close(second), DBF_OK);
}

// Fails each call of each kind that open makes, N = 1, 2, ... until a run
// fires no fault.
TEST_F(OpenCloseTest, OpenFaultLoop) {
    const Bytes table = create("good.dbf", dbftest::cheque_fields());
    struct Kind {
        const char* name;
        fake::Op op;
        fake::Fault fault;
    };
    for (const Kind& k :
         {Kind{"open", fake::Op::Open, fake::Fault::Fail}, Kind{"alloc", fake::Op::Alloc, fake::Fault::Fail},
          Kind{"read", fake::Op::Read, fake::Fault::Fail},
          Kind{"short read", fake::Op::Read, fake::Fault::Short},
          Kind{"close", fake::Op::Close, fake::Fault::Fail}}) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(k.name) + " at call " + std::to_string(n));
            fake::reset();
            fake::set_file("t.dbf", table);
            fake::fail_nth(k.op, n, k.fault);
            dbf_errno = 0;
            TableHandle* handle = nullptr;
            const std::int16_t result = dbf_open("t.dbf", &handle);
            if (!fake::fault_fired() || k.op == fake::Op::Close) {
                ASSERT_EQ(result, DBF_OK);
                const std::int16_t closed = dbf_close(handle);
                ASSERT_EQ(closed, fake::fault_fired() ? DBF_FAILED : DBF_OK);
                if (fake::fault_fired()) {
                    EXPECT_EQ(dbf_errno, DBF_CLOSE_FAILED);
                }
            } else {
                EXPECT_EQ(handle, nullptr);
                // The scratch, the field table and the record buffer are obtained in turn.
                const std::int16_t allocCodes[] = {DBF_NO_BUFFER_MEMORY, DBF_NO_FIELD_TABLE,
                                                   DBF_NO_BUFFER_MEMORY};
                const std::int16_t code = k.op == fake::Op::Open    ? DBF_OPEN_CANNOT_OPEN
                                          : k.op == fake::Op::Alloc ? allocCodes[n - 1]
                                                                    : DBF_OPEN_HEADER_SHORT;
                EXPECT_EQ(result, DBF_FAILED);
                EXPECT_EQ(dbf_errno, code);
            }
            EXPECT_TRUE(dbftest::all_slots_free());
            EXPECT_EQ(fake::open_files(), 0);
            EXPECT_EQ(fake::live_blocks(), blocksBefore_);
            EXPECT_EQ(fake::file_bytes("t.dbf"), table);
            if (!fake::fault_fired()) break;
            ASSERT_LT(n, 10) << "the fault loop does not end";
        }
        EXPECT_GT(n, 1) << "no call of this kind failed";
    }
}

TEST_F(OpenCloseTest, CloseWithNothingPutLeavesTheFileAlone) {
    const Bytes before = raw_table({field("A", 'C', 3)}, 4);
    fake::set_file("t.dbf", before);
    TableHandle* handle = nullptr;
    ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
    fake::set_today(2030, 1, 1);
    EXPECT_EQ(dbf_close(handle), DBF_OK);
    EXPECT_EQ(fake::file_bytes("t.dbf"), before);
    EXPECT_EQ(fake::calls(fake::Op::Write), 0);
    EXPECT_EQ(fake::synced_files(), 0);

    EXPECT_EQ(dbf_close(handle), DBF_FAILED) << "closed twice";
    EXPECT_EQ(dbf_errno, DBF_BAD_HANDLE);
}

TEST_F(OpenCloseTest, CloseRewritesDateAndCountWithoutASync) {
    const Bytes created = create("t.dbf", {field("A", 'C', 3)});
    TableHandle* handle = nullptr;
    ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(dbf_put_record(handle, i, "abc"), DBF_OK);
    fake::set_today(1999, 12, 31);  // close writes today's date, not the creation's
    ASSERT_EQ(dbf_close(handle), DBF_OK);

    Bytes expected(created.begin(), created.end() - 1);
    expected[1] = 99;  // 1999 - 1900
    expected[2] = 12;
    expected[3] = 31;
    expected[4] = 3;  // record count 3
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {' ', 'a', 'b', 'c'});
    expected.push_back(0x1A);
    EXPECT_TRUE(same_bytes(expected, fake::file_bytes("t.dbf")));

    // The window, its count, then the 7 header bytes at offset 1, and
    // nothing after: syncing is the caller's choice.
    const auto& io = fake::io_log();
    ASSERT_GE(io.size(), 3u);
    const fake::IoRecord& window = io[io.size() - 3];
    const fake::IoRecord& count = io[io.size() - 2];
    const fake::IoRecord& header = io[io.size() - 1];
    EXPECT_EQ(window.op, fake::Op::Write);
    EXPECT_EQ(window.offset, 66);
    EXPECT_EQ(window.count, 3 * 4 + 1);
    EXPECT_EQ(count.op, fake::Op::Write);
    EXPECT_EQ(count.offset, 4);
    EXPECT_EQ(count.count, 4);
    EXPECT_EQ(header.op, fake::Op::Write);
    EXPECT_EQ(header.offset, 1);
    EXPECT_EQ(header.count, 7);
    EXPECT_EQ(fake::calls(fake::Op::Sync), 0);
}

// A table with 9 records written and 2 waiting, closed with each call of
// each kind failing in turn. The first failure decides result and code;
// the slot is freed, the file closed and the memory given back every time.
TEST_F(OpenCloseTest, CloseFaultLoop) {
    const auto specs = dbftest::cheque_fields();
    const Bytes created = create("t.dbf", specs);
    // The file with recordsInFile records and headerCount counted; the
    // date of the creation stays unless dated.
    const auto expected_file = [&](int recordsInFile, int headerCount, bool dated = true) {
        Bytes bytes(created.begin(), created.end() - 1);
        if (dated) {
            bytes[1] = 126;
            bytes[2] = 12;
            bytes[3] = 22;
        }
        dbftest::put_u32(bytes, 4, static_cast<std::uint32_t>(headerCount));
        for (int r = 1; r <= recordsInFile; ++r) {
            const Bytes rec = dbftest::record(825, r);
            bytes.insert(bytes.end(), rec.begin(), rec.end());
        }
        bytes.push_back(0x1A);
        return bytes;
    };
    struct Kind {
        const char* name;
        fake::Op op;
        fake::Fault fault;
    };
    for (const Kind& k :
         {Kind{"seek", fake::Op::Seek, fake::Fault::Fail}, Kind{"write", fake::Op::Write, fake::Fault::Fail},
          Kind{"short write", fake::Op::Write, fake::Fault::Short},
          Kind{"disk full", fake::Op::Write, fake::Fault::DiskFull},
          Kind{"close", fake::Op::Close, fake::Fault::Fail}}) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(k.name) + " at call " + std::to_string(n));
            fake::reset();
            fake::set_file("t.dbf", created);
            TableHandle* handle = nullptr;
            ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
            for (int r = 1; r <= 11; ++r) {
                ASSERT_EQ(dbf_put_record(handle, r, dbftest::image(825, r).c_str()), DBF_OK);
            }
            fake::fail_nth(k.op, n, k.fault);
            const bool firedBefore = fake::fault_fired();
            dbf_errno = 0;
            const std::int16_t result = dbf_close(handle);
            const bool fired = fake::fault_fired() != firedBefore;
            EXPECT_TRUE(dbftest::all_slots_free());
            EXPECT_EQ(fake::open_files(), 0);
            EXPECT_EQ(fake::live_blocks(), blocksBefore_);
            if (!fired) {
                EXPECT_EQ(result, DBF_OK);
                EXPECT_TRUE(same_bytes(expected_file(11, 11), fake::file_bytes("t.dbf")));
                break;
            }
            // Which step failed follows from the call: the window's seek and
            // write come first, then those of its count, then the header's.
            const bool seekOrWrite = k.op == fake::Op::Seek || k.op == fake::Op::Write;
            if (seekOrWrite && n == 2) {
                // The window is whole in the file; the close counts it.
                EXPECT_EQ(result, DBF_WRITE_FAILED);
                EXPECT_EQ(dbf_errno, DBF_FLUSH_COUNT_FAILED);
                EXPECT_TRUE(same_bytes(expected_file(11, 11), fake::file_bytes("t.dbf")));
            } else if (seekOrWrite && n == 1) {
                EXPECT_EQ(result, DBF_WRITE_FAILED);
                EXPECT_EQ(dbf_errno, k.op == fake::Op::Seek ? DBF_FLUSH_APPEND_SEEK : DBF_FLUSH_WRITE_SHORT);
                // The header is still rewritten, counting the 9 records written before.
                const Bytes file = fake::file_bytes("t.dbf");
                const Bytes nine = expected_file(9, 9);
                if (k.op == fake::Op::Seek) {
                    EXPECT_TRUE(same_bytes(nine, file));
                } else {
                    ASSERT_GE(file.size(), nine.size() - 1);
                    EXPECT_TRUE(same_bytes(
                        Bytes(nine.begin(), nine.end() - 1),
                        Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(nine.size()) - 1)));
                }
            } else if (k.op == fake::Op::Seek) {
                EXPECT_EQ(result, DBF_FAILED);
                EXPECT_EQ(dbf_errno, DBF_CLOSE_SEEK_FAILED);
                EXPECT_TRUE(same_bytes(expected_file(11, 11, false), fake::file_bytes("t.dbf")))
                    << "the count of the window stands, the date untouched";
            } else if (k.op == fake::Op::Write) {
                EXPECT_EQ(result, DBF_WRITE_FAILED);
                EXPECT_EQ(dbf_errno, DBF_CLOSE_HEADER_SHORT);
            } else {
                EXPECT_EQ(result, DBF_FAILED);
                EXPECT_EQ(dbf_errno, DBF_CLOSE_FAILED);
                EXPECT_TRUE(same_bytes(expected_file(11, 11), fake::file_bytes("t.dbf")));
            }
            ASSERT_LT(n, 10) << "the fault loop does not end";
        }
        EXPECT_GT(n, 1) << "no call of this kind failed";
    }
}

TEST_F(OpenCloseTest, AFailedWindowWriteStandsOverAFailedClose) {
    TableHandle* handle = create_open("t.dbf", {field("A", 'C', 3)});
    ASSERT_EQ(dbf_put_record(handle, 1, "abc"), DBF_OK);
    const std::size_t mark = fake::io_log().size();
    fake::fail_nth(fake::Op::Write, 1);
    fake::fail_nth(fake::Op::Close, 1);
    EXPECT_EQ(dbf_close(handle), DBF_WRITE_FAILED);
    EXPECT_EQ(dbf_errno, DBF_FLUSH_WRITE_SHORT);
    for (std::size_t i = mark; i < fake::io_log().size(); ++i) {
        EXPECT_FALSE(fake::io_log()[i].op == fake::Op::Write && fake::io_log()[i].offset < 32)
            << "no window was ever written, so the header is not rewritten";
    }
}

}  // namespace
