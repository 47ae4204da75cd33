// Putting records: the write-behind window, appends with their end-of-file
// byte, inserts that move the tail of the file, and every failure of a write.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "dbf_test_helpers.h"

namespace {

using dbftest::Bytes;
using dbftest::field;
using dbftest::same_bytes;

constexpr int R = 826;  // record length of the cheque table
constexpr int H = 706;  // its header length
constexpr int IMAGE = R - 1;

class WriteTest : public dbftest::TableTest {
protected:
    // The file of a cheque table holding records (bytes of R each), with
    // headerCount in its header.
    Bytes table_file(const std::vector<Bytes>& records, std::uint32_t headerCount) {
        Bytes bytes(created_.begin(), created_.end() - 1);
        dbftest::put_u32(bytes, 4, headerCount);
        for (const Bytes& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
        bytes.push_back(0x1A);
        return bytes;
    }

    // Opens a cheque table already holding `count` old records ('o').
    TableHandle* open_with(int count) {
        created_ = create("seed.dbf", dbftest::cheque_fields());
        old_.clear();
        for (int i = 1; i <= count; ++i) old_.push_back(dbftest::record(IMAGE, i, 'o'));
        fake::set_file("t.dbf", table_file(old_, static_cast<std::uint32_t>(count)));
        TableHandle* handle = nullptr;
        EXPECT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
        return handle;
    }

    static std::int16_t put(TableHandle* handle, int number, char tag = 'n') {
        return dbf_put_record(handle, number, dbftest::image(IMAGE, number, tag).c_str());
    }

    static Bytes rec(int number, char tag = 'n') { return dbftest::record(IMAGE, number, tag); }

    static std::int32_t count_of(TableHandle* handle) {
        std::int32_t count = -1;
        EXPECT_EQ(dbf_record_count(handle, &count), DBF_OK);
        return count;
    }

    // The reads and writes made since mark, in order.
    static std::vector<fake::IoRecord> io_since(std::size_t mark) {
        const auto& io = fake::io_log();
        return {io.begin() + static_cast<std::ptrdiff_t>(mark), io.end()};
    }

    Bytes created_;
    std::vector<Bytes> old_;
};

TEST_F(WriteTest, AppendsNineRecordsInOneWrite) {
    TableHandle* handle = open_with(0);
    const int writes = fake::calls(fake::Op::Write);
    for (int i = 1; i <= 8; ++i) {
        ASSERT_EQ(put(handle, i), DBF_OK);
        EXPECT_EQ(count_of(handle), i);
    }
    EXPECT_EQ(fake::calls(fake::Op::Write), writes) << "puts 1 to 8 write nothing";
    EXPECT_EQ(handle->state, DBF_STATE_APPENDING);

    const std::size_t mark = fake::io_log().size();
    ASSERT_EQ(put(handle, 9), DBF_OK);
    const auto io = io_since(mark);
    ASSERT_EQ(io.size(), 2u);
    EXPECT_EQ(io[0].op, fake::Op::Write);
    EXPECT_EQ(io[0].offset, H);
    EXPECT_EQ(io[0].count, 9 * R + 1) << "nine records and the end-of-file byte";
    EXPECT_EQ(io[1].op, fake::Op::Write);
    EXPECT_EQ(io[1].offset, 4);
    EXPECT_EQ(io[1].count, 4) << "then the header's count of them";
    EXPECT_EQ(handle->recordCount, 9);
    EXPECT_EQ(handle->headerDirty, 1);
    EXPECT_EQ(handle->state, DBF_STATE_APPENDING);
    EXPECT_EQ(handle->bufferCount, 0);
    EXPECT_EQ(handle->bufferFirst, 0);

    std::vector<Bytes> records;
    for (int i = 1; i <= 9; ++i) records.push_back(rec(i));
    EXPECT_TRUE(same_bytes(table_file(records, 9), fake::file_bytes("t.dbf"))) << "the date not touched yet";

    // Two more, then close: one write of both over the old end-of-file byte.
    ASSERT_EQ(put(handle, 10), DBF_OK);
    ASSERT_EQ(put(handle, 11), DBF_OK);
    const std::size_t closeMark = fake::io_log().size();
    ASSERT_EQ(dbf_close(handle), DBF_OK);
    const auto closing = io_since(closeMark);
    ASSERT_GE(closing.size(), 1u);
    EXPECT_EQ(closing[0].offset, H + 9 * R);
    EXPECT_EQ(closing[0].count, 2 * R + 1);
    records.push_back(rec(10));
    records.push_back(rec(11));
    const Bytes file = fake::file_bytes("t.dbf");
    EXPECT_TRUE(same_bytes(table_file(records, 11), file));
    EXPECT_EQ(file.size(), static_cast<std::size_t>(H + 11 * R + 1));
}

TEST_F(WriteTest, AppendsCostOneWritePerWindow) {
    TableHandle* handle = open_with(0);
    const int writes = fake::calls(fake::Op::Write);
    for (int i = 1; i <= 100; ++i) ASSERT_EQ(put(handle, i), DBF_OK);
    EXPECT_EQ(fake::calls(fake::Op::Write) - writes, 22) << "100 records: 11 full windows, each counted";
    ASSERT_EQ(dbf_close(handle), DBF_OK);
    EXPECT_EQ(fake::calls(fake::Op::Write) - writes, 25) << "then the last window, its count and the header";
}

TEST_F(WriteTest, ClosingAfterAWrittenWindowWritesNoRecords) {
    TableHandle* handle = open_with(0);
    for (int i = 1; i <= 9; ++i) ASSERT_EQ(put(handle, i), DBF_OK);
    const std::size_t mark = fake::io_log().size();
    ASSERT_EQ(dbf_close(handle), DBF_OK);
    const auto io = io_since(mark);
    ASSERT_EQ(io.size(), 1u);
    EXPECT_EQ(io[0].op, fake::Op::Write);
    EXPECT_EQ(io[0].count, 7) << "the header only";
}

TEST_F(WriteTest, RecordNumbersOutOfRange) {
    TableHandle* handle = open_with(5);
    ASSERT_EQ(put(handle, 3), DBF_OK);  // an inserting window of one: count 6
    const int writes = fake::calls(fake::Op::Write);
    for (int number : {0, -1, 8, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(number);
        dbf_errno = 0;
        EXPECT_EQ(put(handle, number), DBF_BAD_RECORD_NUMBER);
        EXPECT_EQ(dbf_errno, DBF_PUT_BAD_NUMBER);
        EXPECT_EQ(handle->bufferFirst, 3);
        EXPECT_EQ(handle->bufferCount, 1);
        EXPECT_EQ(handle->state, DBF_STATE_INSERTING);
        EXPECT_EQ(count_of(handle), 6);
    }
    EXPECT_EQ(fake::calls(fake::Op::Write), writes);
    ASSERT_EQ(put(handle, 7), DBF_OK) << "count + 1 is taken";
    ASSERT_EQ(dbf_close(handle), DBF_OK);
}

TEST_F(WriteTest, RecordCountByState) {
    TableHandle* handle = open_with(30);
    EXPECT_EQ(count_of(handle), 30);
    ASSERT_EQ(put(handle, 3), DBF_OK);
    ASSERT_EQ(put(handle, 4), DBF_OK);
    EXPECT_EQ(handle->state, DBF_STATE_INSERTING);
    EXPECT_EQ(count_of(handle), 32);

    handle->state = 3;  // no operation sets it: the count refuses it
    std::int32_t count = -1;
    EXPECT_EQ(dbf_record_count(handle, &count), DBF_FAILED);
    EXPECT_EQ(dbf_errno, DBF_COUNT_BAD_STATE);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(put(handle, 1), DBF_FAILED) << "and so does a put";
    handle->state = DBF_STATE_INSERTING;
    ASSERT_EQ(dbf_close(handle), DBF_OK);
}

// On 30 records: 3 and 4 gather in one inserting window; 10 does not
// continue it, so they are written and 10 starts a window in front of the
// present record 10, the old record 8.
TEST_F(WriteTest, InsertWindowBrokenByANumberThatDoesNotContinueIt) {
    TableHandle* handle = open_with(30);
    const int writes = fake::calls(fake::Op::Write);
    ASSERT_EQ(put(handle, 3), DBF_OK);
    ASSERT_EQ(put(handle, 4), DBF_OK);
    EXPECT_EQ(fake::calls(fake::Op::Write), writes);
    EXPECT_EQ(handle->bufferFirst, 3);
    EXPECT_EQ(handle->bufferCount, 2);

    ASSERT_EQ(put(handle, 10), DBF_OK);
    EXPECT_EQ(handle->recordCount, 32);
    EXPECT_EQ(handle->state, DBF_STATE_INSERTING);
    EXPECT_EQ(handle->bufferFirst, 10);
    EXPECT_EQ(handle->bufferCount, 1);
    std::vector<Bytes> records = old_;
    records.insert(records.begin() + 2, {rec(3), rec(4)});
    EXPECT_TRUE(same_bytes(table_file(records, 32), fake::file_bytes("t.dbf")));

    ASSERT_EQ(dbf_close(handle), DBF_OK);
    records.insert(records.begin() + 9, rec(10));
    EXPECT_EQ(records[10], old_[7]);
    EXPECT_TRUE(same_bytes(table_file(records, 33), fake::file_bytes("t.dbf")));
}

TEST_F(WriteTest, InsertWindowContinued) {
    TableHandle* handle = open_with(30);
    ASSERT_EQ(put(handle, 3), DBF_OK);
    ASSERT_EQ(put(handle, 4), DBF_OK);
    ASSERT_EQ(put(handle, 5), DBF_OK);
    EXPECT_EQ(handle->bufferFirst, 3);
    EXPECT_EQ(handle->bufferCount, 3);
    ASSERT_EQ(dbf_close(handle), DBF_OK);
    std::vector<Bytes> records = old_;
    records.insert(records.begin() + 2, {rec(3), rec(4), rec(5)});
    EXPECT_EQ(records[5], old_[2]) << "the old record 3 is number 6";
    EXPECT_TRUE(same_bytes(table_file(records, 33), fake::file_bytes("t.dbf")));
}

TEST_F(WriteTest, AppendAfterAnInsertWindowWritesTheWindowFirst) {
    TableHandle* handle = open_with(3);
    ASSERT_EQ(put(handle, 2), DBF_OK);
    ASSERT_EQ(put(handle, 5), DBF_OK);  // count + 1 = 5: the insert goes to the file
    EXPECT_EQ(handle->recordCount, 4);
    EXPECT_EQ(handle->state, DBF_STATE_APPENDING);
    ASSERT_EQ(put(handle, 6), DBF_OK);
    ASSERT_EQ(dbf_close(handle), DBF_OK);
    const std::vector<Bytes> records = {old_[0], rec(2), old_[1], old_[2], rec(5), rec(6)};
    EXPECT_TRUE(same_bytes(table_file(records, 6), fake::file_bytes("t.dbf")));
}

// One record put in front of 30: the tail of 24781 bytes moves in four
// pieces, from the end toward the gap, then the record fills the gap.
TEST_F(WriteTest, TheTailMovesInPiecesFromTheEnd) {
    TableHandle* handle = open_with(30);
    ASSERT_EQ(fake::file_bytes("t.dbf").size(), 25487u);
    ASSERT_EQ(put(handle, 1), DBF_OK);
    const std::size_t mark = fake::io_log().size();
    const int allocs = fake::calls(fake::Op::Alloc);
    ASSERT_EQ(dbf_flush(handle), DBF_OK);
    struct Step {
        fake::Op op;
        std::int32_t offset, count;
    };
    const std::vector<Step> expected = {
        {fake::Op::Read, 17295, 8192}, {fake::Op::Write, 18121, 8192},
        {fake::Op::Read, 9103, 8192},  {fake::Op::Write, 9929, 8192},
        {fake::Op::Read, 911, 8192},   {fake::Op::Write, 1737, 8192},
        {fake::Op::Read, 706, 205},    {fake::Op::Write, 1532, 205},
        {fake::Op::Write, 706, 826},  // the record, into the gap
        {fake::Op::Write, 4, 4},      // the header's count
    };
    const auto io = io_since(mark);
    ASSERT_EQ(io.size(), expected.size());
    for (std::size_t i = 0; i < io.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        EXPECT_EQ(io[i].op, expected[i].op);
        EXPECT_EQ(io[i].offset, expected[i].offset);
        EXPECT_EQ(io[i].count, expected[i].count);
        EXPECT_EQ(io[i].result, expected[i].count);
    }
    EXPECT_EQ(fake::calls(fake::Op::Alloc) - allocs, 1) << "one move buffer";
    EXPECT_EQ(fake::live_blocks(), blocksBefore_ + 2) << "and it was given back";
    EXPECT_EQ(fake::file_bytes("t.dbf").size(), 26313u);
    EXPECT_EQ(handle->recordCount, 31);
    EXPECT_EQ(handle->state, DBF_STATE_INSERTING);
    std::vector<Bytes> records = old_;
    records.insert(records.begin(), rec(1));
    EXPECT_TRUE(same_bytes(table_file(records, 31), fake::file_bytes("t.dbf")));
    ASSERT_EQ(dbf_close(handle), DBF_OK);
}

// Tails of 8192 and 8193 bytes (record lengths 8191 and 256, from other
// software): one piece, or a full piece and then one byte.
TEST_F(WriteTest, TailsAtThePieceSize) {
    struct Case {
        const char* name;
        std::vector<FieldSpec> fields;
        std::uint32_t records;
        std::vector<std::int32_t> readCounts;
    };
    std::vector<FieldSpec> wide(33, field("W", 'C', 255));
    wide.back() = field("X", 'C', 30);  // widths 8190, R 8191
    for (const Case& c : {Case{"8192", wide, 1, {8192}},
                          Case{"8193", {field("A", 'C', 200), field("B", 'C', 55)}, 32, {8192, 1}}}) {
        SCOPED_TRACE(c.name);
        fake::reset();
        const Bytes original = dbftest::raw_table(c.fields, c.records);
        fake::set_file("t.dbf", original);
        TableHandle* handle = nullptr;
        ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
        const int length = handle->recordLength - 1;
        const std::int32_t base = handle->headerLength;
        ASSERT_EQ(dbf_put_record(handle, 1, dbftest::image(length, 1).c_str()), DBF_OK);
        const std::size_t mark = fake::io_log().size();
        ASSERT_EQ(dbf_flush(handle), DBF_OK);
        std::vector<std::int32_t> reads;
        std::vector<std::int32_t> readAt;
        for (const fake::IoRecord& r : io_since(mark)) {
            if (r.op == fake::Op::Read) {
                reads.push_back(r.count);
                readAt.push_back(r.offset);
            }
        }
        EXPECT_EQ(reads, c.readCounts);
        EXPECT_EQ(readAt.back(), base) << "the last piece starts at the gap";
        ASSERT_EQ(dbf_close(handle), DBF_OK);
        Bytes expected(original.begin(), original.begin() + base);
        expected[4] = static_cast<std::uint8_t>(c.records + 1);
        expected[1] = 126;
        expected[2] = 12;
        expected[3] = 22;
        const Bytes added = dbftest::record(length, 1);
        expected.insert(expected.end(), added.begin(), added.end());
        expected.insert(expected.end(), original.begin() + base, original.end());
        EXPECT_TRUE(same_bytes(expected, fake::file_bytes("t.dbf")));
    }
}

// Tables written by other software without the end-of-file byte take
// inserts too; a file cut by more than the gap is refused untouched.
TEST_F(WriteTest, InsertIntoAFileThatEndsEarly) {
    struct Case {
        const char* name;
        int records;
        int number;
        std::size_t cut;
        std::int16_t result;
    };
    for (const Case& c :
         {Case{"one piece, at the front", 3, 1, 1, DBF_OK},
          Case{"two pieces, in the middle", 12, 5, 1, DBF_OK}, Case{"cut by the gap", 3, 2, R, DBF_OK},
          Case{"cut by more than the gap", 3, 2, R + 1, DBF_FAILED},
          Case{"two pieces, cut by more than the gap", 12, 1, R + 1, DBF_FAILED}}) {
        SCOPED_TRACE(c.name);
        fake::reset();
        ASSERT_EQ(dbf_close(open_with(c.records)), DBF_OK);
        Bytes before = fake::file_bytes("t.dbf");
        before.resize(before.size() - c.cut);
        fake::set_file("t.dbf", before);
        TableHandle* handle = nullptr;
        ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
        ASSERT_EQ(put(handle, c.number), DBF_OK);
        dbf_errno = 0;
        EXPECT_EQ(dbf_flush(handle), c.result);
        if (c.result == DBF_OK) {
            std::vector<Bytes> records = old_;
            records.insert(records.begin() + (c.number - 1), rec(c.number));
            Bytes expected = table_file(records, static_cast<std::uint32_t>(c.records + 1));
            expected.resize(expected.size() - c.cut);  // what was missing stays missing
            EXPECT_TRUE(same_bytes(expected, fake::file_bytes("t.dbf")));
            EXPECT_EQ(handle->recordCount, c.records + 1);
        } else {
            EXPECT_EQ(dbf_errno, DBF_GAP_READ);
            EXPECT_TRUE(same_bytes(before, fake::file_bytes("t.dbf")));
            EXPECT_EQ(handle->recordCount, c.records);
        }
        EXPECT_EQ(dbf_close(handle), DBF_OK);
    }
}

// Open takes a count whose records end just inside the 32-bit offsets; the
// inserted window would carry the tail past them: refused before any
// position is computed.
TEST_F(WriteTest, InsertBeyondTheReachOfFileOffsets) {
    Bytes file = dbftest::raw_table({field("A", 'C', 10)});
    dbftest::put_u32(file, 4, 195219828);  // 65535 + 195219828 x 11 = 2^31 - 5: opens,
    dbftest::put_u16(file, 8, 65535);      // but the tail and 11 more bytes do not fit
    fake::set_file("t.dbf", file);
    TableHandle* handle = nullptr;
    ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
    ASSERT_EQ(dbf_put_record(handle, 1, "0123456789"), DBF_OK);
    dbf_errno = 0;
    EXPECT_EQ(dbf_flush(handle), DBF_FAILED);
    EXPECT_EQ(dbf_errno, DBF_GAP_SEEK_FIRST);
    EXPECT_TRUE(same_bytes(file, fake::file_bytes("t.dbf")));
    EXPECT_EQ(dbf_close(handle), DBF_OK);
}

TEST_F(WriteTest, FlushOfAnEmptyWindowWritesNothing) {
    TableHandle* handle = open_with(2);
    const int writes = fake::calls(fake::Op::Write);
    EXPECT_EQ(dbf_flush(handle), DBF_OK);
    ASSERT_EQ(put(handle, 3), DBF_OK);
    ASSERT_EQ(dbf_flush(handle), DBF_OK);
    EXPECT_EQ(dbf_flush(handle), DBF_OK);
    EXPECT_EQ(fake::calls(fake::Op::Write) - writes, 2) << "the window and its count, once";
    ASSERT_EQ(dbf_close(handle), DBF_OK);
}

// Other software may write a table whose only field is 0 bytes wide: a
// record is then its deletion flag alone, and a put has no text to read.
TEST_F(WriteTest, ARecordOfNoWidthTakesNoText) {
    fake::set_file("z.dbf", dbftest::raw_table({dbftest::field("EMPTY", 'C', 0)}));
    TableHandle* handle = nullptr;
    ASSERT_EQ(dbf_open("z.dbf", &handle), DBF_OK);
    ASSERT_EQ(handle->recordLength, 1);
    ASSERT_EQ(dbf_put_record(handle, 1, nullptr), DBF_OK);
    ASSERT_EQ(dbf_close(handle), DBF_OK);
    const Bytes file = fake::file_bytes("z.dbf");
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file[file.size() - 2], DBF_RECORD_IN_USE);
    EXPECT_EQ(file.back(), 0x1A);
}

// After a failed write of a window, the count is the file's, and the next
// put obtains a new buffer and starts again.
TEST_F(WriteTest, AFailedWindowIsDroppedAndTheTableStaysUsable) {
    TableHandle* handle = open_with(0);
    for (int i = 1; i <= 8; ++i) ASSERT_EQ(put(handle, i), DBF_OK);
    fake::fail_nth(fake::Op::Write, 1, fake::Fault::Short);
    EXPECT_EQ(put(handle, 9), DBF_WRITE_FAILED);
    EXPECT_EQ(dbf_errno, DBF_FLUSH_WRITE_SHORT);
    EXPECT_EQ(handle->buffer, nullptr);
    EXPECT_EQ(handle->bufferCount, 0);
    EXPECT_EQ(handle->bufferSize, 8192);
    EXPECT_EQ(handle->recordCount, 0);
    EXPECT_EQ(handle->headerDirty, 0);
    EXPECT_EQ(handle->state, DBF_STATE_APPENDING);
    EXPECT_EQ(count_of(handle), 0);
    EXPECT_EQ(fake::live_blocks(), blocksBefore_ + 1) << "only the field table";

    // No memory for a new buffer: the record is not taken.
    fake::fail_nth(fake::Op::Alloc, 1);
    EXPECT_EQ(put(handle, 1), DBF_FAILED);
    EXPECT_EQ(dbf_errno, DBF_NO_BUFFER_MEMORY);
    EXPECT_EQ(handle->buffer, nullptr);
    EXPECT_EQ(count_of(handle), 0);

    ASSERT_EQ(put(handle, 1, 'a'), DBF_OK);
    EXPECT_NE(handle->buffer, nullptr);
    EXPECT_EQ(handle->bufferSize, 8192);
    ASSERT_EQ(dbf_close(handle), DBF_OK);
    const Bytes file = fake::file_bytes("t.dbf");
    const Bytes expected = table_file({rec(1, 'a')}, 1);
    ASSERT_GE(file.size(), expected.size());
    EXPECT_TRUE(same_bytes(expected,
                           Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(expected.size()))))
        << "record 1 over the half-written window";
}

TEST_F(WriteTest, APutThatCausesAFailedWriteAnswers4) {
    TableHandle* handle = open_with(4);
    ASSERT_EQ(put(handle, 2), DBF_OK);
    fake::fail_nth(fake::Op::Seek, 1);  // the seek to the header length: 1202, result 1 of the flush
    EXPECT_EQ(put(handle, 5), DBF_WRITE_FAILED);
    EXPECT_EQ(dbf_errno, DBF_FLUSH_INSERT_SEEK);
    EXPECT_EQ(count_of(handle), 4) << "the window and the record put are lost";
    EXPECT_EQ(handle->state, DBF_STATE_INSERTING);
    ASSERT_EQ(dbf_close(handle), DBF_OK);
    EXPECT_TRUE(same_bytes(table_file(old_, 4), fake::file_bytes("t.dbf"))) << "nothing was written";
}

// Writing one inserted record in front of 30, with each call of each kind
// failing in turn: every code of the gap and the window in call order.
TEST_F(WriteTest, InsertFaultLoop) {
    struct Kind {
        const char* name;
        fake::Op op;
        fake::Fault fault;
        std::vector<std::int16_t> codes;  // by call number
    };
    const std::vector<Kind> kinds = {
        {"seek",
         fake::Op::Seek,
         fake::Fault::Fail,
         {DBF_FLUSH_INSERT_SEEK, DBF_GAP_SEEK_FIRST, DBF_GAP_SEEK_FIRST, DBF_GAP_SEEK_NEW_PLACE,
          DBF_GAP_SEEK_NEXT, DBF_GAP_SEEK_NEW_PLACE, DBF_GAP_SEEK_NEXT, DBF_GAP_SEEK_NEW_PLACE,
          DBF_GAP_SEEK_NEXT, DBF_GAP_SEEK_NEW_PLACE, DBF_GAP_SEEK_BACK, DBF_FLUSH_COUNT_FAILED}},
        {"alloc", fake::Op::Alloc, fake::Fault::Fail, {DBF_GAP_NO_MEMORY}},
        {"read", fake::Op::Read, fake::Fault::Fail, {DBF_GAP_READ, DBF_GAP_READ, DBF_GAP_READ, DBF_GAP_READ}},
        {"short read",
         fake::Op::Read,
         fake::Fault::Short,
         {DBF_GAP_READ, DBF_GAP_READ, DBF_GAP_READ, DBF_GAP_READ}},
        {"write",
         fake::Op::Write,
         fake::Fault::Fail,
         {DBF_GAP_WRITE_SHORT, DBF_GAP_WRITE_SHORT, DBF_GAP_WRITE_SHORT, DBF_GAP_WRITE_SHORT,
          DBF_FLUSH_WRITE_SHORT, DBF_FLUSH_COUNT_FAILED}},
        {"short write",
         fake::Op::Write,
         fake::Fault::Short,
         {DBF_GAP_WRITE_SHORT, DBF_GAP_WRITE_SHORT, DBF_GAP_WRITE_SHORT, DBF_GAP_WRITE_SHORT,
          DBF_FLUSH_WRITE_SHORT, DBF_FLUSH_COUNT_FAILED}},
        {"disk full",
         fake::Op::Write,
         fake::Fault::DiskFull,
         {DBF_GAP_WRITE_SHORT, DBF_GAP_WRITE_SHORT, DBF_GAP_WRITE_SHORT, DBF_GAP_WRITE_SHORT,
          DBF_FLUSH_WRITE_SHORT, DBF_FLUSH_COUNT_FAILED}},
    };
    for (const Kind& k : kinds) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(k.name) + " at call " + std::to_string(n));
            fake::reset();
            TableHandle* handle = open_with(30);
            const Bytes before = fake::file_bytes("t.dbf");
            ASSERT_EQ(put(handle, 1), DBF_OK);
            const std::size_t mark = fake::io_log().size();
            fake::fail_nth(k.op, n, k.fault);
            dbf_errno = 0;
            const std::int16_t result = dbf_flush(handle);
            const Bytes after = fake::file_bytes("t.dbf");
            if (!fake::fault_fired()) {
                fake::clear_faults();
                EXPECT_EQ(result, DBF_OK);
                EXPECT_EQ(static_cast<std::size_t>(n), k.codes.size() + 1) << "a call more than expected";
                EXPECT_EQ(dbf_close(handle), DBF_OK);
                break;
            }
            ASSERT_LE(static_cast<std::size_t>(n), k.codes.size());
            const std::int16_t code = k.codes[static_cast<std::size_t>(n) - 1];
            EXPECT_EQ(dbf_errno, code);
            if (code == DBF_FLUSH_COUNT_FAILED) {
                // The window is in the file; only its count is not: it stays
                // counted, and the close writes the count.
                EXPECT_EQ(result, DBF_WRITE_FAILED);
                EXPECT_EQ(handle->recordCount, 31);
                EXPECT_EQ(handle->headerDirty, 1);
                EXPECT_EQ(dbf_close(handle), DBF_OK);
                std::vector<Bytes> records = old_;
                records.insert(records.begin(), rec(1));
                Bytes expected = table_file(records, 31);
                const Bytes file = fake::file_bytes("t.dbf");
                std::copy(file.begin() + 1, file.begin() + 4, expected.begin() + 1);  // the date
                EXPECT_TRUE(same_bytes(expected, file));
                continue;
            }
            const bool shortWrite = code == DBF_GAP_WRITE_SHORT || code == DBF_FLUSH_WRITE_SHORT;
            EXPECT_EQ(result, shortWrite ? DBF_WRITE_FAILED : DBF_FAILED);
            // The window is dropped; the count and the header stay as they were.
            EXPECT_EQ(handle->buffer, nullptr);
            EXPECT_EQ(handle->bufferCount, 0);
            EXPECT_EQ(handle->recordCount, 30);
            EXPECT_EQ(handle->headerDirty, 0);
            EXPECT_EQ(handle->state, DBF_STATE_INSERTING);
            EXPECT_EQ(count_of(handle), 30);
            EXPECT_EQ(fake::live_blocks(), blocksBefore_ + 1) << "move buffer and record buffer given back";
            // Before the first piece is written the file is as it was; after,
            // it is left as the failure found it, the front untouched.
            bool wroteAny = false;
            for (const fake::IoRecord& r : io_since(mark))
                wroteAny |= r.op == fake::Op::Write && r.result > 0;
            if (!wroteAny) {
                EXPECT_TRUE(same_bytes(before, after));
            }
            ASSERT_GE(after.size(), before.size());
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + H, after.begin()));
            EXPECT_EQ(dbf_close(handle), DBF_OK) << "nothing left to write";
            EXPECT_TRUE(std::equal(before.begin(), before.begin() + H, fake::file_bytes("t.dbf").begin()))
                << "the header still counts the old records";
            ASSERT_LT(n, 20) << "the fault loop does not end";
        }
        EXPECT_GT(n, 1) << "no call of this kind failed";
    }
}

TEST_F(WriteTest, AppendFaultLoop) {
    struct Kind {
        const char* name;
        fake::Op op;
        fake::Fault fault;
        std::vector<std::int16_t> codes;  // by call number: the window, then its count
    };
    for (const Kind& k :
         {Kind{"seek", fake::Op::Seek, fake::Fault::Fail, {DBF_FLUSH_APPEND_SEEK, DBF_FLUSH_COUNT_FAILED}},
          Kind{"write", fake::Op::Write, fake::Fault::Fail, {DBF_FLUSH_WRITE_SHORT, DBF_FLUSH_COUNT_FAILED}},
          Kind{"short write",
               fake::Op::Write,
               fake::Fault::Short,
               {DBF_FLUSH_WRITE_SHORT, DBF_FLUSH_COUNT_FAILED}},
          Kind{"disk full",
               fake::Op::Write,
               fake::Fault::DiskFull,
               {DBF_FLUSH_WRITE_SHORT, DBF_FLUSH_COUNT_FAILED}}}) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE(std::string(k.name) + " at call " + std::to_string(n));
            fake::reset();
            TableHandle* handle = open_with(2);
            for (int i = 3; i <= 10; ++i) ASSERT_EQ(put(handle, i), DBF_OK);
            fake::fail_nth(k.op, n, k.fault);
            dbf_errno = 0;
            const std::int16_t result = put(handle, 11);
            if (!fake::fault_fired()) {
                fake::clear_faults();
                EXPECT_EQ(result, DBF_OK);
                EXPECT_EQ(handle->recordCount, 11);
                EXPECT_EQ(dbf_close(handle), DBF_OK);
                break;
            }
            ASSERT_LE(static_cast<std::size_t>(n), k.codes.size());
            const std::int16_t code = k.codes[static_cast<std::size_t>(n) - 1];
            EXPECT_EQ(result, DBF_WRITE_FAILED);
            EXPECT_EQ(dbf_errno, code);
            std::vector<Bytes> records = old_;
            if (code == DBF_FLUSH_COUNT_FAILED) {
                // The records are whole in the file: they stay, and the
                // close counts them.
                EXPECT_EQ(count_of(handle), 11);
                EXPECT_NE(handle->buffer, nullptr);
                for (int i = 3; i <= 11; ++i) records.push_back(rec(i));
            } else {
                EXPECT_EQ(count_of(handle), 2);
                EXPECT_EQ(handle->buffer, nullptr);
            }
            EXPECT_EQ(dbf_close(handle), DBF_OK);
            // No cut record behind the counted ones: the file ends where
            // they do, with its end-of-file byte.
            Bytes expected = table_file(records, static_cast<std::uint32_t>(records.size()));
            const Bytes file = fake::file_bytes("t.dbf");
            if (file.size() > 4) std::copy(file.begin() + 1, file.begin() + 4, expected.begin() + 1);
            EXPECT_TRUE(same_bytes(expected, file)) << "the header counts the records that follow it";
            EXPECT_EQ(fake::live_blocks(), blocksBefore_);
            ASSERT_LT(n, 10) << "the fault loop does not end";
        }
        EXPECT_EQ(static_cast<std::size_t>(n), k.codes.size() + 1) << "the calls of this kind";
    }
}

// A window that fails part-way, and then the cut back to the counted
// records fails too: result 4 with a code of its own, and the table is left
// as the failures found it.
TEST_F(WriteTest, ACutBackThatFailsHasACodeOfItsOwn) {
    struct Row {
        const char* name;
        fake::Op op;
        int nth;  // counted from the window's write
    };
    for (const Row& row :
         {Row{"the cut", fake::Op::Truncate, 1}, Row{"the seek to the end", fake::Op::Seek, 2},
          Row{"the end-of-file byte", fake::Op::Write, 2}}) {
        SCOPED_TRACE(row.name);
        fake::reset();
        TableHandle* handle = open_with(2);
        for (int i = 3; i <= 10; ++i) ASSERT_EQ(put(handle, i), DBF_OK);
        fake::fail_nth(fake::Op::Write, 1, fake::Fault::Short);
        fake::fail_nth(row.op, row.nth);
        dbf_errno = 0;
        EXPECT_EQ(put(handle, 11), DBF_WRITE_FAILED);
        EXPECT_EQ(dbf_errno, DBF_FLUSH_CUT_FAILED);
        EXPECT_EQ(count_of(handle), 2);
        EXPECT_EQ(dbf_close(handle), DBF_OK);
        EXPECT_EQ(fake::live_blocks(), blocksBefore_);
    }
}

// Should the process be ended at any moment of the appends, what it leaves
// is a whole table: the header counts the records that follow it, and the
// end-of-file byte comes right behind them.
TEST_F(WriteTest, AnEndingSignalAtAnyCallLeavesAWholeTable) {
    for (const fake::Op op :
         {fake::Op::Seek, fake::Op::Write, fake::Op::Truncate, fake::Op::Close, fake::Op::Alloc}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE("before call " + std::to_string(nth) + " of op " +
                         std::to_string(static_cast<int>(op)));
            fake::reset();
            TableHandle* handle = open_with(2);
            fake::die_before(op, nth);
            // 25 records: two whole windows, one at close.
            for (int i = 3; i <= 27; ++i) ASSERT_EQ(put(handle, i), DBF_OK);
            ASSERT_EQ(dbf_close(handle), DBF_OK);
            if (!fake::died()) break;
            const Bytes left = fake::files_at_death().at("t.dbf");
            ASSERT_GE(left.size(), static_cast<std::size_t>(H) + 1);
            const std::uint32_t counted = dbf_get_long(left.data() + 4);
            EXPECT_EQ(left.size(), H + counted * R + 1) << counted << " counted";
            EXPECT_EQ(left.back(), 0x1A);
            std::vector<Bytes> all = old_;
            for (int i = 3; i <= 27; ++i) all.push_back(rec(i));
            const Bytes whole = table_file(all, 27);
            EXPECT_TRUE(std::equal(left.begin() + H, left.end() - 1, whole.begin() + H))
                << "the counted records are the first ones put";
            ASSERT_LT(nth, 50) << "the loop does not end";
        }
    }
    EXPECT_EQ(fake::fix_up().fd, -1) << "nothing is left to mend once the table is closed";
}

// Killed at any moment of the appends (SIGKILL, a power cut: nothing
// mends the file), the table's header counts no record that is not whole
// in the file, and every record in front of the last window.
TEST_F(WriteTest, KilledAtAnyCallTheHeaderCountsTheRecordsBeforeTheLastWindow) {
    for (const fake::Op op : {fake::Op::Seek, fake::Op::Write, fake::Op::Truncate, fake::Op::Close}) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE("killed before call " + std::to_string(nth) + " of op " +
                         std::to_string(static_cast<int>(op)));
            fake::reset();
            TableHandle* handle = open_with(2);
            const int window = handle->bufferRecords;
            fake::die_before(op, nth, fake::Ending::Killed);
            // 25 records: two whole windows, one at close.
            for (int i = 3; i <= 27; ++i) ASSERT_EQ(put(handle, i), DBF_OK);
            ASSERT_EQ(dbf_close(handle), DBF_OK);
            if (!fake::died()) break;
            const Bytes left = fake::files_at_death().at("t.dbf");
            ASSERT_GE(left.size(), static_cast<std::size_t>(H) + 1);
            const std::int64_t counted = dbf_get_long(left.data() + 4);
            const std::int64_t whole = (static_cast<std::int64_t>(left.size()) - H) / R;
            EXPECT_LE(counted, whole) << "the count never runs ahead of the records";
            EXPECT_GE(counted, whole - window) << "only the last window may be uncounted";
            ASSERT_LT(nth, 50) << "the loop does not end";
        }
    }
}

}  // namespace
