// The export run over the fake platform: every ending of the failure table,
// what the console shows, and what "qrdout.dbf" holds afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/cheque.h"
#include "app/cheque_table.h"
#include "app/export.h"
#include "fake/fake_platform.h"
#include "link/report.h"

namespace {

constexpr const char* GENERATING = "Gerando arquivo QRDOUT.DBF...\n";
constexpr std::size_t HEADER = 706;
constexpr std::size_t RECORD = 826;

// Cheque i of the ordinary reports below: small positive values whose
// texts are easy to spell out.
ChequeRecord ordinary_cheque(int i) {
    return {static_cast<std::int8_t>(i % 28 + 1), static_cast<std::int8_t>(i % 12 + 1), 0,
            static_cast<std::uint16_t>(1000 + i), static_cast<std::uint16_t>(i % 1000),
            static_cast<std::uint32_t>(i * 101 + 5), 0};
}

std::vector<ChequeRecord> ordinary_cheques(int count) {
    std::vector<ChequeRecord> cheques;
    for (int i = 0; i < count; ++i) cheques.push_back(ordinary_cheque(i));
    return cheques;
}

void load_report(const std::vector<ChequeRecord>& cheques, std::size_t extraBytes = 0) {
    std::memset(&reportBuffer, 0, sizeof reportBuffer);
    std::uint8_t* out = reportBuffer.payload;
    for (const ChequeRecord& c : cheques) {
        const std::uint8_t bytes[15] = {
            static_cast<std::uint8_t>(c.day), static_cast<std::uint8_t>(c.month), c.spare,
            static_cast<std::uint8_t>(c.payee >> 8), static_cast<std::uint8_t>(c.payee),
            static_cast<std::uint8_t>(c.bank >> 8), static_cast<std::uint8_t>(c.bank),
            static_cast<std::uint8_t>(c.amountCents >> 24),
            static_cast<std::uint8_t>(c.amountCents >> 16),
            static_cast<std::uint8_t>(c.amountCents >> 8),
            static_cast<std::uint8_t>(c.amountCents),
            static_cast<std::uint8_t>(c.amountPrefix >> 24),
            static_cast<std::uint8_t>(c.amountPrefix >> 16),
            static_cast<std::uint8_t>(c.amountPrefix >> 8),
            static_cast<std::uint8_t>(c.amountPrefix)};
        out = std::copy(std::begin(bytes), std::end(bytes), out);
    }
    reportBuffer.length = static_cast<std::uint16_t>(15 * cheques.size() + extraBytes);
}

std::string right(const std::string& text, std::size_t width) {
    return std::string(width - text.size(), ' ') + text;
}

std::string two_digits(int value) {
    char text[12];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// The 826-byte table record of an ordinary cheque, deletion flag first.
std::string ordinary_record(const ChequeRecord& c) {
    std::string record(RECORD, ' ');
    const std::string quantia = std::to_string(c.amountCents / 100) + "." +
                                two_digits(static_cast<int>(c.amountCents % 100));
    record.replace(1, 20, right(quantia, 20));
    record.replace(21, 3, right(std::to_string(c.bank), 3));
    const std::string payee = std::to_string(c.payee);
    record.replace(30, payee.size(), payee);
    record.replace(113, 8, "0000" + two_digits(c.month) + two_digits(c.day));
    return record;
}

std::uint32_t little_endian_32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// The records the header counts are the first cheques of the report.
void expect_counted_records_are_first(const std::vector<ChequeRecord>& cheques,
                                      const std::vector<std::uint8_t>& file) {
    ASSERT_GE(file.size(), HEADER);
    const std::size_t counted = little_endian_32(file, 4);
    ASSERT_LE(HEADER + counted * RECORD, file.size()) << counted << " records counted";
    for (std::size_t i = 0; i < counted; ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        const std::string got(file.begin() + HEADER + i * RECORD,
                              file.begin() + HEADER + (i + 1) * RECORD);
        EXPECT_EQ(got, ordinary_record(cheques[i]));
    }
}

// The file holds `inFile` whole records, the header counts `counted`, and
// the records are the first cheques byte for byte, the end-of-file byte
// behind the last.
void expect_records(const std::vector<ChequeRecord>& cheques, std::size_t inFile,
                    std::size_t counted) {
    const std::vector<std::uint8_t> file = fake::file_bytes(OUTPUT_TABLE);
    ASSERT_EQ(file.size(), HEADER + inFile * RECORD + 1) << "records in the file";
    EXPECT_EQ(little_endian_32(file, 4), counted) << "header's record count";
    EXPECT_EQ(file.back(), 0x1A);
    for (std::size_t i = 0; i < inFile; ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        const std::string got(file.begin() + HEADER + i * RECORD,
                              file.begin() + HEADER + (i + 1) * RECORD);
        EXPECT_EQ(got, ordinary_record(cheques[i]));
    }
}

// The table holds exactly the first `count` cheques of the report.
void expect_table_of_first(const std::vector<ChequeRecord>& cheques, std::size_t count) {
    expect_records(cheques, count, count);
}

const std::vector<std::uint8_t> OLD_TABLE = {0x03, 1, 2, 3, 'o', 'l', 'd'};

class Export : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        fake::set_file(OUTPUT_TABLE, OLD_TABLE);
    }
    void TearDown() override {
        EXPECT_EQ(fake::live_blocks(), 0) << "heap blocks left";
        EXPECT_EQ(fake::open_files(), 0) << "files left open";
        EXPECT_TRUE(chequeArray.empty());
        EXPECT_TRUE(recordImage.empty());
    }
};

TEST_F(Export, WritesEveryChequeInReportOrder) {
    const auto cheques = ordinary_cheques(20);
    load_report(cheques, 7);  // a tail shorter than a cheque is ignored
    EXPECT_TRUE(export_cheques());
    EXPECT_EQ(fake::console(), std::string(GENERATING) + "OK\n");
    expect_table_of_first(cheques, 20);
    EXPECT_EQ(fake::dir_syncs(), 1);
    EXPECT_TRUE(fake::pauses().empty());
}

TEST_F(Export, FailuresBeforeTheTableIsMadeKeepTheOldTable) {
    struct Row {
        const char* name;
        std::size_t cheques;
        std::size_t extraBytes;
        int failingAlloc;  // 0: none
    };
    const Row rows[] = {
        {"report of 0 bytes", 0, 0, 0},
        {"report of 14 bytes", 0, 14, 0},
        {"no memory for the cheque array", 3, 0, 1},
        {"no memory for the record image", 3, 0, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake::reset();
        fake::set_file(OUTPUT_TABLE, OLD_TABLE);
        load_report(ordinary_cheques(static_cast<int>(row.cheques)), row.extraBytes);
        if (row.failingAlloc) fake::fail_nth(fake::Op::Alloc, row.failingAlloc);
        EXPECT_FALSE(export_cheques());
        EXPECT_EQ(fake::console(), std::string(GENERATING) + "Erro: falta memoria\n");
        EXPECT_EQ(fake::file_bytes(OUTPUT_TABLE), OLD_TABLE);
        EXPECT_EQ(fake::calls(fake::Op::Delete), 0);
        EXPECT_TRUE(fake::pauses().empty());
        EXPECT_EQ(fake::live_blocks(), 0);
    }
}

TEST_F(Export, FailuresWhileMakingTheTable) {
    struct Row {
        const char* name;
        fake::Op op;
        int nth;
        fake::Fault fault;
        const char* lines;
        std::size_t fileSize;  // 0: no file
    };
    const Row rows[] = {
        {"the file cannot be created", fake::Op::Create, 1, fake::Fault::Fail,
         "Erro: criacao de qrdout.dbf !!!\nErro: escrita\n", 0},
        {"no memory to build the header", fake::Op::Alloc, 3, fake::Fault::Fail,
         "Erro: criacao de qrdout.dbf !!!\nErro: escrita\n", 0},
        {"the header write is short", fake::Op::Write, 1, fake::Fault::Short,
         "Erro: escrita\nErro: escrita\n", 707 / 2},
        {"the directory cannot be synced", fake::Op::DirSync, 1, fake::Fault::Fail,
         "Erro: escrita\nErro: escrita\n", 707},
        {"the table cannot be opened", fake::Op::Open, 1, fake::Fault::Fail,
         "Erro: abertura de qrdout.dbf !!!\nErro: escrita\n", 707},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake::reset();
        fake::set_file(OUTPUT_TABLE, OLD_TABLE);
        load_report(ordinary_cheques(3));
        fake::fail_nth(row.op, row.nth, row.fault);
        EXPECT_FALSE(export_cheques());
        EXPECT_TRUE(fake::fault_fired());
        EXPECT_EQ(fake::console(), std::string(GENERATING) + row.lines);
        EXPECT_EQ(fake::file_exists(OUTPUT_TABLE), row.fileSize != 0);
        EXPECT_EQ(fake::file_bytes(OUTPUT_TABLE).size(), row.fileSize);
        if (row.op == fake::Op::DirSync) {
            EXPECT_EQ(fake::calls(fake::Op::Open), 0) << "synced before it is opened";
        }
        EXPECT_EQ(reportBuffer.cursor, 0) << "no cheque decoded";
        EXPECT_TRUE(fake::pauses().empty());
        EXPECT_EQ(fake::live_blocks(), 0);
        EXPECT_EQ(fake::open_files(), 0);
    }
}

TEST_F(Export, RoomIsCheckedBeforeEveryCheque) {
    struct Row {
        const char* name;
        std::vector<std::uint64_t> freeUnits;
        std::size_t written;  // cheques in the table afterwards
    };
    const Row rows[] = {
        {"exactly 2 units pass", {2}, 10},
        {"1 unit before the third cheque", {9, 2, 1}, 2},
        {"no unit before the first cheque", {0}, 0},
        {"the run ends at the first full disk", {5, 1, 5}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake::reset();
        const auto cheques = ordinary_cheques(10);
        load_report(cheques);
        fake::set_free_units(row.freeUnits);
        const bool full = row.written < cheques.size();
        EXPECT_EQ(export_cheques(), !full);
        EXPECT_EQ(fake::console(),
                  std::string(GENERATING) + (full ? "Erro: disco cheio\n" : "OK\n"));
        EXPECT_EQ(fake::pauses(), full ? std::vector<std::uint32_t>{3000}
                                       : std::vector<std::uint32_t>{});
        expect_table_of_first(cheques, row.written);
        if (full) {
            EXPECT_EQ(reportBuffer.cursor, 15 * (row.written + 1));
        }
        EXPECT_EQ(fake::live_blocks(), 0);
    }
}

TEST_F(Export, RefusedTextEndsTheRunWithoutAMessage) {
    struct Row {
        const char* name;
        ChequeRecord fifth;
    };
    const Row rows[] = {
        {"bank 1000", {1, 1, 0, 1, 1000, 100, 0}},
        {"bank -100", {1, 1, 0, 1, 0xFF9C, 100, 0}},
        {"18 whole digits", {1, 1, 0, 1, 1, 1234567899, 1234567890}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake::reset();
        auto cheques = ordinary_cheques(10);
        cheques[4] = row.fifth;
        load_report(cheques);
        EXPECT_FALSE(export_cheques());
        EXPECT_EQ(fake::console(), GENERATING);
        expect_table_of_first(cheques, 4);
        EXPECT_EQ(reportBuffer.cursor, 75) << "no cheque after the fifth decoded";
        EXPECT_TRUE(fake::pauses().empty());
        EXPECT_EQ(fake::live_blocks(), 0);
    }
}

// The room check comes first: a full disk is reported even for a cheque
// whose text would be refused.
TEST_F(Export, FullDiskIsReportedBeforeARefusedText) {
    load_report({{1, 1, 0, 1, 1000, 100, 0}});
    fake::set_free_units({1});
    EXPECT_FALSE(export_cheques());
    EXPECT_EQ(fake::console(), std::string(GENERATING) + "Erro: disco cheio\n");
    expect_table_of_first({}, 0);
}

// 20 cheques: the record buffer (9 records) is written after cheques 9 and
// 18; the table's header went out in the first write.
TEST_F(Export, FailedRecordWriteKeepsTheRecordsWrittenBefore) {
    const auto cheques = ordinary_cheques(20);
    load_report(cheques);
    fake::fail_nth(fake::Op::Write, 3);
    EXPECT_FALSE(export_cheques());
    EXPECT_EQ(fake::console(), std::string(GENERATING) + "Erro: escrita\n");
    expect_table_of_first(cheques, 9);
    EXPECT_EQ(reportBuffer.cursor, 18 * 15) << "no cheque after the failing one decoded";
}

// How often the clean export of these cheques calls op.
int clean_run_calls(const std::vector<ChequeRecord>& cheques, fake::Op op) {
    fake::reset();
    load_report(cheques);
    EXPECT_TRUE(export_cheques());
    return fake::calls(op);
}

// The last records and the header's count reach the disk only at close, so
// a failed close is reported and is no success.
TEST_F(Export, FailedCloseIsNoSuccess) {
    const auto cheques = ordinary_cheques(3);
    struct Row {
        const char* name;
        fake::Op op;
        int fromLast;  // 0: the last call of op in a clean run, 1: the one before
        std::size_t inFile;
        std::size_t counted;
    };
    const Row rows[] = {
        {"the last records cannot be written", fake::Op::Write, 1, 0, 0},
        {"the header's count cannot be written", fake::Op::Write, 0, 3, 0},
        {"the table cannot be closed", fake::Op::Close, 0, 3, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int nth = clean_run_calls(cheques, row.op) - row.fromLast;
        ASSERT_GE(nth, 1);
        fake::reset();
        load_report(cheques);
        fake::fail_nth(row.op, nth);
        EXPECT_FALSE(export_cheques());
        EXPECT_TRUE(fake::fault_fired());
        EXPECT_EQ(fake::console(), std::string(GENERATING) + "Erro: escrita\n");
        expect_records(cheques, row.inFile, row.counted);
        EXPECT_TRUE(fake::pauses().empty());
        EXPECT_EQ(fake::live_blocks(), 0);
        EXPECT_EQ(fake::open_files(), 0);
    }
}

// The put results the export cannot produce through a sound table: a record
// number out of range, and a handle that is no open table.
TEST_F(Export, PutResultsAreReportedByKind) {
    load_report(ordinary_cheques(3));
    {
        ExportRun run;
        ASSERT_TRUE(prepare_export(run));
        EXPECT_FALSE(append_cheque_record(run, 5));
        EXPECT_EQ(fake::console(), "Erro: qrdout.dbf cheio !!!\n");

        TableHandle* open = run.table;
        run.table = nullptr;
        EXPECT_FALSE(append_cheque_record(run, 0));
        EXPECT_EQ(fake::console(), "Erro: qrdout.dbf cheio !!!\n") << "nothing more printed";
        run.table = open;
        EXPECT_EQ(release_export(run), 0);
    }
    expect_table_of_first({}, 0);
}

// Every kind of fault at every call: nothing leaks, "OK" only with the whole
// table on the disk, and a failed run never prints it.
TEST_F(Export, FaultAtEveryCallLeaksNothing) {
    const auto cheques = ordinary_cheques(20);
    struct Kind {
        fake::Op op;
        fake::Fault fault;
        const char* name;
    };
    const Kind kinds[] = {
        {fake::Op::Alloc, fake::Fault::Fail, "alloc"},
        {fake::Op::Create, fake::Fault::Fail, "create"},
        {fake::Op::Open, fake::Fault::Fail, "open"},
        {fake::Op::Read, fake::Fault::Fail, "read"},
        {fake::Op::Read, fake::Fault::Short, "short read"},
        {fake::Op::Write, fake::Fault::Fail, "write"},
        {fake::Op::Write, fake::Fault::Short, "short write"},
        {fake::Op::Write, fake::Fault::DiskFull, "disk full"},
        {fake::Op::Seek, fake::Fault::Fail, "seek"},
        {fake::Op::Sync, fake::Fault::Fail, "sync"},
        {fake::Op::Close, fake::Fault::Fail, "close"},
        {fake::Op::Delete, fake::Fault::Fail, "delete"},
        {fake::Op::DirSync, fake::Fault::Fail, "dir sync"},
    };
    for (const Kind& kind : kinds) {
        for (int nth = 1;; ++nth) {
            SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(nth));
            fake::reset();
            fake::set_file(OUTPUT_TABLE, OLD_TABLE);
            load_report(cheques);
            fake::fail_nth(kind.op, nth, kind.fault);
            const bool ok = export_cheques();
            const std::string& console = fake::console();
            EXPECT_EQ(console.rfind(GENERATING, 0), 0u);
            EXPECT_EQ(ok, console == std::string(GENERATING) + "OK\n");
            if (ok) {
                expect_table_of_first(cheques, cheques.size());
                EXPECT_EQ(fake::dir_syncs(), 1);
            } else {
                EXPECT_EQ(console.find("OK"), std::string::npos);
                const auto file = fake::file_bytes(OUTPUT_TABLE);
                if (file.size() >= HEADER && file != OLD_TABLE) {
                    expect_counted_records_are_first(cheques, file);
                }
            }
            EXPECT_EQ(fake::live_blocks(), 0);
            EXPECT_EQ(fake::open_files(), 0);
            if (!fake::fault_fired()) break;
            ASSERT_LT(nth, 200) << "the fault keeps firing";
        }
    }
}

}  // namespace
