// The export run over the fake platform: every ending of the failure table,
// what the console shows, and what "qrdout.dbf" holds afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/cheque.h"
#include "app/cheque_table.h"
#include "app/export_internal.h"
#include "app/messages.h"
#include "dbf/dbf.h"
#include "fake/fake_platform.h"
#include "link/report.h"
#include "link/run_record.h"
#include "support/console_texts.h"
#include "support/dbfread.h"
#include "support/field_texts.h"
#include "support/machine_frame.h"
#include "support/temp_dir.h"

namespace {

using support::GENERATING;
using support::right;
using support::two_digits;

constexpr std::size_t HEADER = 706;
constexpr std::size_t RECORD = 826;

// Cheque i of the ordinary reports below: small positive values whose
// texts are easy to spell out.
ChequeRecord ordinary_cheque(int i) {
    return {static_cast<std::int8_t>(i % 28 + 1),
            static_cast<std::int8_t>(i % 12 + 1),
            0,
            static_cast<std::uint16_t>(1000 + i),
            static_cast<std::uint16_t>(i % 1000),
            static_cast<std::uint32_t>(i * 101 + 5),
            0};
}

std::vector<ChequeRecord> ordinary_cheques(int count) {
    std::vector<ChequeRecord> cheques;
    for (int i = 0; i < count; ++i) cheques.push_back(ordinary_cheque(i));
    return cheques;
}

void load_report(const std::vector<ChequeRecord>& cheques, std::size_t extraBytes = 0) {
    std::memset(&reportBuffer, 0, sizeof reportBuffer);
    std::vector<std::uint8_t> payload;
    for (const ChequeRecord& c : cheques) {
        support::append_cheque(payload, c.day, c.month, c.spare, c.payee, c.bank, c.amountCents,
                               c.amountPrefix);
    }
    std::copy(payload.begin(), payload.end(), reportBuffer.payload);
    reportBuffer.length = static_cast<std::uint16_t>(15 * cheques.size() + extraBytes);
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
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

// The records the header counts are the first cheques of the report.
void expect_counted_records_are_first(const std::vector<ChequeRecord>& cheques,
                                      const std::vector<std::uint8_t>& file) {
    ASSERT_GE(file.size(), HEADER);
    const std::size_t counted = little_endian_32(file, 4);
    ASSERT_LE(HEADER + counted * RECORD, file.size()) << counted << " records counted";
    for (std::size_t i = 0; i < counted; ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        const std::string got(file.begin() + HEADER + i * RECORD, file.begin() + HEADER + (i + 1) * RECORD);
        EXPECT_EQ(got, ordinary_record(cheques[i]));
    }
}

// The file holds `inFile` whole records, the header counts `counted`, and
// the records are the first cheques byte for byte, the end-of-file byte
// behind the last.
void expect_records(const std::vector<ChequeRecord>& cheques, std::size_t inFile, std::size_t counted) {
    const std::vector<std::uint8_t> file = fake::file_bytes(OUTPUT_TABLE);
    ASSERT_EQ(file.size(), HEADER + inFile * RECORD + 1) << "records in the file";
    EXPECT_EQ(little_endian_32(file, 4), counted) << "header's record count";
    EXPECT_EQ(file.back(), 0x1A);
    for (std::size_t i = 0; i < inFile; ++i) {
        SCOPED_TRACE("record " + std::to_string(i + 1));
        const std::string got(file.begin() + HEADER + i * RECORD, file.begin() + HEADER + (i + 1) * RECORD);
        EXPECT_EQ(got, ordinary_record(cheques[i]));
    }
}

// The table holds exactly the first `count` cheques of the report.
void expect_table_of_first(const std::vector<ChequeRecord>& cheques, std::size_t count) {
    expect_records(cheques, count, count);
}

const std::vector<std::uint8_t> OLD_TABLE = {0x03, 1, 2, 3, 'o', 'l', 'd'};

// A clean platform with an earlier table in the directory; the fixture's
// start, and the start of every row of a table of cases.
void start_over() {
    fake::reset();
    fake::set_file(OUTPUT_TABLE, OLD_TABLE);
}

// True when a sync of the table, by name or descriptor, succeeded after the
// last write to it: what "OK" promises.
bool synced_after_last_write() {
    bool synced = false;
    for (const fake::IoRecord& r : fake::io_log()) {
        if (r.path != OUTPUT_TABLE) continue;
        if (r.op == fake::Op::Write) synced = false;
        if (r.op == fake::Op::Sync && r.result == 0) synced = true;
    }
    return synced;
}

class Export : public ::testing::Test {
protected:
    void SetUp() override { start_over(); }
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
    EXPECT_EQ(fake::dir_syncs(), 2) << "the new name, then the closed table's entry";
    EXPECT_TRUE(synced_after_last_write()) << "the table must be on the disk before OK";
    EXPECT_TRUE(fake::diagnostics().empty()) << fake::diagnostics();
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
        start_over();
        load_report(ordinary_cheques(static_cast<int>(row.cheques)), row.extraBytes);
        if (row.failingAlloc) fake::fail_nth(fake::Op::Alloc, row.failingAlloc);
        EXPECT_FALSE(export_cheques());
        EXPECT_EQ(fake::console(), std::string(GENERATING) + "Erro: falta memoria\n");
        EXPECT_EQ(fake::diagnostics(),
                  row.failingAlloc != 0
                      ? ""
                      : "puxador: the report holds no cheque; qrdout.dbf was left as it was\n");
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
        long fileSize;  // -1: no file
    };
    const Row rows[] = {
        {"the file cannot be created", fake::Op::Create, 1, fake::Fault::Fail,
         "Erro: criacao de qrdout.dbf !!!\nErro: escrita\n", -1},
        {"no memory to build the header", fake::Op::Alloc, 3, fake::Fault::Fail,
         "Erro: criacao de qrdout.dbf !!!\nErro: escrita\n", -1},
        {"the header write is short", fake::Op::Write, 1, fake::Fault::Short,
         "Erro: escrita\nErro: escrita\n", 0},  // no piece of a header
        {"the directory cannot be synced", fake::Op::DirSync, 1, fake::Fault::Fail,
         "Erro: escrita\nErro: escrita\n", 707},
        {"the new table's close reports a lost write", fake::Op::Close, 1, fake::Fault::Fail,
         "Erro: escrita\nErro: escrita\n", 707},
        {"the table cannot be opened", fake::Op::Open, 1, fake::Fault::Fail,
         "Erro: abertura de qrdout.dbf !!!\nErro: escrita\n", 707},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_over();
        load_report(ordinary_cheques(3));
        fake::fail_nth(row.op, row.nth, row.fault);
        EXPECT_FALSE(export_cheques());
        EXPECT_TRUE(fake::fault_fired());
        EXPECT_EQ(fake::console(), std::string(GENERATING) + row.lines);
        EXPECT_EQ(fake::file_exists(OUTPUT_TABLE), row.fileSize >= 0);
        EXPECT_EQ(static_cast<long>(fake::file_bytes(OUTPUT_TABLE).size()), std::max(row.fileSize, 0L));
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
        EXPECT_EQ(fake::console(), std::string(GENERATING) + (full ? "Erro: disco cheio\n" : "OK\n"));
        EXPECT_EQ(fake::pauses(), full ? std::vector<std::uint32_t>{3000} : std::vector<std::uint32_t>{});
        expect_table_of_first(cheques, row.written);
        if (full) {
            EXPECT_EQ(reportBuffer.cursor, 15 * (row.written + 1));
        }
        EXPECT_EQ(fake::live_blocks(), 0);
    }
}

TEST_F(Export, RefusedTextEndsTheRunWithOneLineOfItsReason) {
    struct Row {
        const char* name;
        ChequeRecord fifth;
        const char* why;
    };
    const Row rows[] = {
        {"bank 1000", {1, 1, 0, 1, 1000, 100, 0}, "its bank 1000 does not fit BANCO (3 places)"},
        {"bank -100", {1, 1, 0, 1, 0xFF9C, 100, 0}, "its bank -100 does not fit BANCO (3 places)"},
        {"18 whole digits",
         {1, 1, 0, 1, 1, 1234567899, 1234567890},
         "its amount 123456789012345678.99 does not fit QUANTIA (20 places, 2 decimals)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fake::reset();
        auto cheques = ordinary_cheques(10);
        cheques[4] = row.fifth;
        load_report(cheques);
        EXPECT_FALSE(export_cheques());
        EXPECT_EQ(fake::console(), GENERATING) << "the console texts have no line for it";
        EXPECT_EQ(fake::diagnostics(),
                  std::string("puxador: qrdout.dbf: cheque 5 of 10 refused: ") + row.why + "\n");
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
// 18, each time followed by the header's count; the table's header went out
// in the first write.
TEST_F(Export, FailedRecordWriteKeepsTheRecordsWrittenBefore) {
    const auto cheques = ordinary_cheques(20);
    load_report(cheques);
    fake::fail_nth(fake::Op::Write, 4);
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

// The last records, their count and the header's date reach the file only
// at close, so a failed close is reported and is no success; the count
// written after the records stands when the rewrite of the header fails.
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
        {"the last records cannot be written", fake::Op::Write, 2, 0, 0},
        {"the count behind the last records cannot be written", fake::Op::Write, 1, 3, 3},
        {"the header's date and count cannot be rewritten", fake::Op::Write, 0, 3, 3},
        {"the table cannot be closed", fake::Op::Close, 0, 3, 3},
        {"the table cannot be synced after close", fake::Op::Sync, 0, 3, 3},
        {"the directory cannot be synced after close", fake::Op::DirSync, 0, 3, 3},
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

// ---- The spreadsheet companion ---------------------------------------------

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The companion of ordinary cheques, spelled out.
std::string ordinary_csv(const std::vector<ChequeRecord>& cheques) {
    std::string text = "QUANTIA;BANCO;FAVORECIDO;DIA;MES;DATA\r\n";
    for (const ChequeRecord& c : cheques) {
        text += std::to_string(c.amountCents / 100) + "," +
                two_digits(static_cast<int>(c.amountCents % 100)) + ";" + std::to_string(c.bank) + ";" +
                std::to_string(c.payee) + ";" + std::to_string(c.day) + ";" + std::to_string(c.month) +
                ";=\"0000" + two_digits(c.month) + two_digits(c.day) + "\"\r\n";
    }
    return text;
}

// Every kind of fault at every call, with and without the companion:
// nothing leaks, "OK" only with the whole table (and the whole companion)
// on the disk, a failed run never prints it, and no part of a companion is
// ever left under either name.
TEST_F(Export, FaultAtEveryCallLeaksNothing) {
    const auto cheques = ordinary_cheques(20);
    const std::vector<std::uint8_t> oldCsv = {'o', 'l', 'd'};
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
        {fake::Op::Truncate, fake::Fault::Fail, "truncate"},
        {fake::Op::FreeUnits, fake::Fault::Fail, "free units"},
        {fake::Op::Write, fake::Fault::TooLarge, "file too large"},
        {fake::Op::Rename, fake::Fault::Fail, "rename"},
    };
    for (const ExportFiles files : {ExportFiles::Table, ExportFiles::TableAndCsv}) {
        const bool withCsv = files == ExportFiles::TableAndCsv;
        for (const Kind& kind : kinds) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(nth) +
                             (withCsv ? ", with the companion" : ""));
                start_over();
                fake::set_file(OUTPUT_CSV, oldCsv);
                load_report(cheques);
                fake::fail_nth(kind.op, nth, kind.fault);
                const bool ok = export_cheques(files);
                const std::string& console = fake::console();
                EXPECT_EQ(console.rfind(GENERATING, 0), 0u);
                EXPECT_EQ(ok, console == std::string(GENERATING) + "OK\n");
                // At most one reason, right for the file it names.
                const std::string& reason = fake::diagnostics();
                EXPECT_TRUE(
                    reason.empty() ||
                    (!ok &&
                     (reason.rfind("puxador: qrdout.dbf: ", 0) == 0 || reason.rfind("puxador: .: ", 0) == 0 ||
                      reason.rfind("puxador: qrdout.csv: ", 0) == 0 ||
                      (withCsv && reason.rfind("puxador: qrdout.csv.part: ", 0) == 0)) &&
                     reason.find('\n') == reason.size() - 1))
                    << reason;
                EXPECT_FALSE(fake::file_exists(OUTPUT_CSV_PART));
                const std::string csv = text_of(fake::file_bytes(OUTPUT_CSV));
                if (ok) {
                    expect_table_of_first(cheques, cheques.size());
                    EXPECT_EQ(fake::dir_syncs(), withCsv ? 3 : 2);
                    EXPECT_TRUE(synced_after_last_write());
                    if (withCsv) {
                        EXPECT_EQ(csv, ordinary_csv(cheques));
                    } else {
                        EXPECT_FALSE(fake::file_exists(OUTPUT_CSV))
                            << "an earlier companion beside a new table";
                    }
                } else {
                    EXPECT_EQ(console.find("OK"), std::string::npos);
                    const auto file = fake::file_bytes(OUTPUT_TABLE);
                    if (file.size() >= HEADER && file != OLD_TABLE) {
                        expect_counted_records_are_first(cheques, file);
                    }
                    // The whole companion only once the table is whole; the
                    // earlier one only beside the earlier table, or beside
                    // none when deleting it failed.
                    if (fake::file_exists(OUTPUT_CSV) && csv != "old") {
                        EXPECT_EQ(csv, ordinary_csv(cheques));
                        expect_table_of_first(cheques, cheques.size());
                    }
                    if (csv == "old") {
                        EXPECT_TRUE(file == OLD_TABLE || !fake::file_exists(OUTPUT_TABLE))
                            << "an earlier companion beside a new table";
                    }
                }
                EXPECT_EQ(fake::live_blocks(), 0);
                EXPECT_EQ(fake::open_files(), 0);
                if (!fake::fault_fired()) break;
                ASSERT_LT(nth, 200) << "the fault keeps firing";
            }
        }
    }
}

TEST_F(Export, CompanionHoldsTheTablesChequesAndIsOnTheDiskBeforeOk) {
    const auto cheques = ordinary_cheques(20);
    fake::set_file(OUTPUT_CSV, {'o', 'l', 'd'});
    load_report(cheques, 7);
    EXPECT_TRUE(export_cheques(ExportFiles::TableAndCsv));
    EXPECT_EQ(fake::console(), std::string(GENERATING) + "OK\n");
    EXPECT_TRUE(fake::diagnostics().empty()) << fake::diagnostics();
    expect_table_of_first(cheques, 20);
    EXPECT_EQ(text_of(fake::file_bytes(OUTPUT_CSV)), ordinary_csv(cheques));
    EXPECT_FALSE(fake::file_exists(OUTPUT_CSV_PART));
    EXPECT_EQ(fake::calls(fake::Op::Rename), 1);
    EXPECT_EQ(fake::dir_syncs(), 3) << "the new table's name, the closed table's entry, the companion's name";
    // Written in one piece under its temporary name once the table is on
    // the disk, and synced before it takes its name.
    const auto& io = fake::io_log();
    std::vector<std::string> afterTable;
    bool tableSynced = false;
    for (const fake::IoRecord& r : io) {
        if (r.path == OUTPUT_TABLE && r.op == fake::Op::Sync) tableSynced = true;
        if (tableSynced && r.path != OUTPUT_TABLE) {
            afterTable.push_back(r.path +
                                 (r.op == fake::Op::Write ? " write " + std::to_string(r.count) : " sync"));
        }
    }
    EXPECT_EQ(afterTable, (std::vector<std::string>{
                              "qrdout.csv.part write " + std::to_string(ordinary_csv(cheques).size()),
                              "qrdout.csv.part sync"}));
}

// An earlier companion goes when the earlier table goes, whether a new one
// is asked for or not; a run that leaves the earlier table leaves it too.
TEST_F(Export, AnEarlierCompanionGoesWithTheEarlierTable) {
    const auto cheques = ordinary_cheques(3);
    struct Row {
        const char* name;
        ExportFiles files;
        fake::Op op;  // the call that fails (Rename: none of this export's)
        int nth;
        bool tableKept;
        std::string console;
    };
    const Row rows[] = {
        {"a table alone is written", ExportFiles::Table, fake::Op::Rename, 1, false, "OK\n"},
        {"no memory for the cheques", ExportFiles::TableAndCsv, fake::Op::Alloc, 1, true,
         "Erro: falta memoria\n"},
        {"no memory for the companion", ExportFiles::TableAndCsv, fake::Op::Alloc, 3, true,
         "Erro: falta memoria\n"},
        {"the new table cannot be created", ExportFiles::Table, fake::Op::Create, 1, false,
         "Erro: criacao de qrdout.dbf !!!\nErro: escrita\n"},
        {"the new table cannot be written", ExportFiles::TableAndCsv, fake::Op::Write, 2, false,
         "Erro: escrita\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_over();
        fake::set_file(OUTPUT_CSV, {'o', 'l', 'd'});
        load_report(cheques);
        if (row.op != fake::Op::Rename) fake::fail_nth(row.op, row.nth);
        (void)export_cheques(row.files);
        EXPECT_EQ(fake::console(), GENERATING + row.console);
        EXPECT_EQ(fake::file_bytes(OUTPUT_TABLE) == OLD_TABLE, row.tableKept);
        EXPECT_EQ(fake::file_exists(OUTPUT_CSV), row.tableKept);
        EXPECT_FALSE(fake::file_exists(OUTPUT_CSV_PART));
    }
}

// An old file that cannot be deleted for any reason but its absence stops
// the run before the new table is created: a new table must not stand
// beside an earlier companion, nor be made by emptying an old table that
// refused to go. Files that are not there are no failure.
TEST_F(Export, AnOldFileThatCannotBeDeletedStopsTheRunBeforeTheCreate) {
    const auto cheques = ordinary_cheques(3);
    struct Row {
        const char* name;
        bool oldTable, oldCsv;
        int failingDelete;  // 0: none; 1: the table's, 2: the companion's
        const char* diagnostics;
    };
    const Row rows[] = {
        {"neither is there", false, false, 0, ""},
        {"the old table's delete fails", true, true, 1, "puxador: qrdout.dbf: Input/output error\n"},
        {"the old companion's delete fails", true, true, 2, "puxador: qrdout.csv: Input/output error\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_over();
        if (!row.oldTable) {
            ASSERT_EQ(file_delete(OUTPUT_TABLE), 0);
        }
        run_record_reset();
        if (row.oldCsv) fake::set_file(OUTPUT_CSV, {'o', 'l', 'd'});
        load_report(cheques);
        if (row.failingDelete != 0) fake::fail_nth(fake::Op::Delete, row.failingDelete);
        const bool ok = export_cheques(ExportFiles::Table);
        EXPECT_EQ(fake::diagnostics(), row.diagnostics);
        if (row.failingDelete == 0) {
            EXPECT_TRUE(ok);
            expect_table_of_first(cheques, cheques.size());
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(fake::console(),
                  std::string(GENERATING) + "Erro: criacao de qrdout.dbf !!!\nErro: escrita\n");
        EXPECT_EQ(fake::calls(fake::Op::Create), 0) << "no new table";
        EXPECT_EQ(fake::file_bytes(OUTPUT_TABLE) == OLD_TABLE, row.failingDelete == 1);
        EXPECT_EQ(fake::file_exists(OUTPUT_TABLE), row.failingDelete == 1);
        EXPECT_TRUE(fake::file_exists(OUTPUT_CSV));
        EXPECT_EQ(runRecord.failure, RunFailure::TableNotCreated);
        EXPECT_EQ(runRecord.tableReplaced, row.failingDelete == 2);
        EXPECT_EQ(fake::live_blocks(), 0);
        EXPECT_EQ(fake::open_files(), 0);
    }
}

// Each step of the companion that fails prints "Erro: escrita" and its
// reason, and leaves the whole table and no companion; a part left by a
// run that was cut short, or a link planted under either name, is never
// written through.
TEST_F(Export, FailedCompanionStepsLeaveTheTableAndNoCompanion) {
    const auto cheques = ordinary_cheques(3);
    const int writesOfTable = [&] {
        start_over();
        load_report(cheques);
        EXPECT_TRUE(export_cheques());
        return fake::calls(fake::Op::Write);
    }();
    struct Row {
        const char* name;
        fake::Op op;
        int nth;  // calls of op from the start of the export
        fake::Fault fault;
        std::string reason;
        bool csvLeft;  // renamed into place, its name not made durable
    };
    const Row rows[] = {
        {"the part cannot be created", fake::Op::Create, 2, fake::Fault::Fail,
         "puxador: qrdout.csv.part: Input/output error\n", false},
        {"the part's write fails", fake::Op::Write, writesOfTable + 1, fake::Fault::Fail,
         "puxador: qrdout.csv.part: Input/output error\n", false},
        {"the disk fills up", fake::Op::Write, writesOfTable + 1, fake::Fault::DiskFull,
         "puxador: qrdout.csv.part: No space left on device\n", false},
        {"the part's sync fails", fake::Op::Sync, 2, fake::Fault::Fail,
         "puxador: qrdout.csv.part: Input/output error\n", false},
        {"the part's close fails", fake::Op::Close, 3, fake::Fault::Fail,
         "puxador: qrdout.csv.part: Input/output error\n", false},
        {"the rename fails", fake::Op::Rename, 1, fake::Fault::Fail,
         "puxador: qrdout.csv: Input/output error\n", false},
        {"the directory cannot be synced", fake::Op::DirSync, 3, fake::Fault::Fail,
         "puxador: .: Input/output error\n", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_over();
        run_record_reset();
        load_report(cheques);
        fake::fail_nth(row.op, row.nth, row.fault);
        EXPECT_FALSE(export_cheques(ExportFiles::TableAndCsv));
        EXPECT_TRUE(fake::fault_fired());
        EXPECT_EQ(fake::console(), GENERATING + "Erro: escrita\n");
        EXPECT_EQ(fake::diagnostics(), row.reason);
        EXPECT_EQ(runRecord.failure, RunFailure::CsvNotWritten);
        expect_table_of_first(cheques, 3);
        EXPECT_EQ(fake::file_exists(OUTPUT_CSV), row.csvLeft);
        EXPECT_FALSE(fake::file_exists(OUTPUT_CSV_PART));
        EXPECT_EQ(fake::live_blocks(), 0);
        EXPECT_EQ(fake::open_files(), 0);
    }

    // A leftover part is replaced; links under either name are removed
    // themselves, and what they point to is left alone.
    start_over();
    fake::set_file("elsewhere", {'k', 'e', 'e', 'p'});
    fake::set_symlink(OUTPUT_CSV_PART, "elsewhere");
    fake::set_symlink(OUTPUT_CSV, "elsewhere");
    load_report(cheques);
    EXPECT_TRUE(export_cheques(ExportFiles::TableAndCsv));
    EXPECT_EQ(text_of(fake::file_bytes(OUTPUT_CSV)), ordinary_csv(cheques));
    EXPECT_EQ(text_of(fake::file_bytes("elsewhere")), "keep");
}

// A cheque table of one record at path, as another run elsewhere made it.
std::vector<std::uint8_t> other_cheque_table(const char* path) {
    std::vector<char> image(825, 'x');
    TableHandle* table = nullptr;
    EXPECT_EQ(dbf_create(path, CHEQUE_FIELD_COUNT, chequeFields.data()), DBF_OK);
    EXPECT_EQ(dbf_open(path, &table), DBF_OK);
    EXPECT_EQ(dbf_put_record(table, 1, image.data()), DBF_OK);
    EXPECT_EQ(dbf_close(table), DBF_OK);
    return fake::file_bytes(path);
}

// The export refused the table it had opened, for reason: the open's
// message, no write after the new table's header, no cheque decoded.
void expect_opened_table_refused(const std::string& reason, int writesBefore) {
    EXPECT_EQ(fake::console(), GENERATING + "Erro: abertura de qrdout.dbf !!!\nErro: escrita\n");
    EXPECT_EQ(fake::diagnostics(), "puxador: qrdout.dbf: " + reason + "\n");
    EXPECT_EQ(fake::calls(fake::Op::Write), writesBefore + 1) << "only the new table's header";
    EXPECT_EQ(reportBuffer.cursor, 0) << "no cheque decoded";
    EXPECT_EQ(fake::live_blocks(), 0);
    EXPECT_EQ(fake::open_files(), 0);
}

// Another process puts a file in the new table's place, or gives the new
// table a second name, between the create and the open: not one byte is
// written to the file that is then open, and the other file is left alone.
TEST_F(Export, TableReplacedBeforeItIsOpenedIsNotWritten) {
    struct Row {
        const char* name;
        void (*meddle)();  // runs right after the create
    };
    const Row rows[] = {
        {"another cheque table put in its place",
         [] { fake::set_file(OUTPUT_TABLE, fake::file_bytes("other.dbf")); }},
        {"its name made a second name of another table", [] { fake::add_link("other.dbf", OUTPUT_TABLE); }},
        {"the new table given a second name", [] { fake::add_link(OUTPUT_TABLE, "copy.dbf"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_over();
        const std::vector<std::uint8_t> other = other_cheque_table("other.dbf");
        const auto writesBefore = fake::calls(fake::Op::Write);
        load_report(ordinary_cheques(3));
        fake::after_create(row.meddle);
        EXPECT_FALSE(export_cheques());
        expect_opened_table_refused("not the file this run created", writesBefore);
        EXPECT_EQ(fake::file_bytes("other.dbf"), other);
    }
}

// The record image fits only the cheque table's records: when the new
// table is rewritten in place with another layout before it is opened (the
// same file, so the identity check passes), the export refuses it and writes
// nothing, also for a layout whose widths add up the same.
TEST_F(Export, OnlyTheChequeLayoutIsAccepted) {
    struct Row {
        const char* name;
        std::function<void(std::vector<FieldSpec>&)> change;
        bool accepted;
    };
    const Row rows[] = {
        {"the cheque table", [](std::vector<FieldSpec>&) {}, true},
        {"20 of its fields", [](std::vector<FieldSpec>& f) { f.pop_back(); }, false},
        {"a longer record and a field more",
         [](std::vector<FieldSpec>& f) {
             f.back().width = 254;
             f.push_back({"MAIS", 'C', 250, 0});
         },
         false},
        {"two widths traded, same sum",
         [](std::vector<FieldSpec>& f) {
             f[1].width = 6;
             f[2].width = 3;
         },
         false},
        {"a field renamed", [](std::vector<FieldSpec>& f) { std::strcpy(f[3].name, "PAYEE"); }, false},
        {"a field of another type", [](std::vector<FieldSpec>& f) { f[5].type = 'C'; }, false},
        {"other decimals", [](std::vector<FieldSpec>& f) { f[0].decimals = 3; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_over();
        std::vector<FieldSpec> fields(chequeFields.begin(), chequeFields.end());
        row.change(fields);
        ASSERT_EQ(dbf_create("layout.dbf", static_cast<std::uint8_t>(fields.size()), fields.data()), DBF_OK);
        const std::vector<std::uint8_t> layout = fake::file_bytes("layout.dbf");
        const auto cheques = ordinary_cheques(3);
        load_report(cheques);
        const int writesBefore = fake::calls(fake::Op::Write);
        fake::before_open([] { fake::rewrite_file(OUTPUT_TABLE, fake::file_bytes("layout.dbf")); });
        EXPECT_EQ(export_cheques(), row.accepted);
        if (row.accepted) {
            EXPECT_EQ(fake::console(), std::string(GENERATING) + "OK\n");
            expect_table_of_first(cheques, 3);
            continue;
        }
        expect_opened_table_refused("not laid out as the cheque table", writesBefore);
        EXPECT_EQ(fake::file_bytes(OUTPUT_TABLE), layout) << "not one byte written to it";
    }
}

// The line on standard error names the file and gives the reason of the
// call that failed, not that of a cleanup after it; a disk found too full
// gives the count it found.
TEST_F(Export, FailuresGiveTheReasonOfTheirOwnCall) {
    struct Fault {
        fake::Op op;
        int nth;  // 0: the last call of op in a clean run
        fake::Fault kind;
    };
    struct Row {
        const char* name;
        std::vector<Fault> faults;
        std::vector<std::uint64_t> freeUnits;
        const char* diagnostics;
    };
    const Row rows[] = {
        {"the create fails",
         {{fake::Op::Create, 1, fake::Fault::Fail}},
         {},
         "puxador: qrdout.dbf: Input/output error\n"},
        {"the disk fills at a record, then the close fails too",
         {{fake::Op::Write, 3, fake::Fault::DiskFull}, {fake::Op::Close, 0, fake::Fault::Fail}},
         {},
         "puxador: qrdout.dbf: No space left on device\n"},
        {"the new name cannot be synced",
         {{fake::Op::DirSync, 1, fake::Fault::Fail}},
         {},
         "puxador: .: Input/output error\n"},
        {"the table cannot be synced after close",
         {{fake::Op::Sync, 0, fake::Fault::Fail}},
         {},
         "puxador: qrdout.dbf: Input/output error\n"},
        {"one free unit is left",
         {},
         {5, 1},
         "puxador: qrdout.dbf: 1 free block on its file system, 2 needed for the next cheque\n"},
        {"no free unit is left",
         {},
         {0},
         "puxador: qrdout.dbf: no free block on its file system, 2 needed for the next cheque\n"},
    };
    const auto cheques = ordinary_cheques(20);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_over();
        load_report(cheques);
        ASSERT_TRUE(export_cheques());
        std::map<fake::Op, int> clean;
        for (const Fault& f : row.faults) clean[f.op] = fake::calls(f.op);

        start_over();
        load_report(cheques);
        for (const Fault& f : row.faults) fake::fail_nth(f.op, f.nth ? f.nth : clean[f.op], f.kind);
        fake::set_free_units(row.freeUnits);
        EXPECT_FALSE(export_cheques());
        EXPECT_EQ(fake::diagnostics(), row.diagnostics);
        EXPECT_EQ(fake::console().find("OK"), std::string::npos);
    }
}

// The table is written through descriptors opened after the create, and
// the system may fail to write it back to the disk at any time after that.
// Another process's sync may hear of it first; only the create's own
// descriptor, kept open since, is then still told. "OK" must not follow.
TEST_F(Export, AWriteBackFailureSinceTheCreateIsNoSuccess) {
    const auto cheques = ordinary_cheques(3);
    load_report(cheques);
    fake::after_create([] { fake::lose_write_back(OUTPUT_TABLE); });
    EXPECT_FALSE(export_cheques());
    EXPECT_EQ(fake::console(), std::string(GENERATING) + "Erro: escrita\n");
    EXPECT_EQ(fake::diagnostics(), "puxador: qrdout.dbf: Input/output error\n");
    EXPECT_FALSE(synced_after_last_write());
}

// Whether shapelib's dbfdump (which goes by the header's count) and dbfread
// (which reads on to the end-of-file byte) both find `count` records in the
// table bytes, and the header counts as many.
void expect_readers_agree(const std::vector<std::uint8_t>& table, std::size_t count) {
    const support::TempDir dir;
    const std::string path = dir.file("qrdout.dbf");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    const support::DbfreadListing listing = support::list_with_dbfread(path);
    ASSERT_TRUE(listing.problem.empty()) << listing.problem;
    EXPECT_EQ(listing.count, static_cast<long>(count)) << "the header's count, as dbfread reads it";
    EXPECT_EQ(listing.records.size(), count) << "records dbfread finds";
    std::string problem;
    EXPECT_EQ(support::count_with_dbfdump(path, problem), static_cast<long>(count)) << problem;
}

// A write of the record buffer that the disk or a file-size limit cuts
// short, at each of the three buffer writes of a 20-cheque report (after
// cheques 9 and 18, and at close): the table keeps the records written
// before, whole, with the end-of-file byte behind them and a header that
// counts them, and both readers agree.
TEST_F(Export, ACutWindowWriteLeavesAWholeTable) {
    PUXADOR_SKIP_WITHOUT_READERS();
    const auto cheques = ordinary_cheques(20);
    struct Kind {
        fake::Fault fault;
        const char* reason;
    };
    for (const Kind kind : {Kind{fake::Fault::DiskFull, "No space left on device"},
                            Kind{fake::Fault::TooLarge, "File too large"}}) {
        for (int window = 1; window <= 3; ++window) {
            SCOPED_TRACE(std::string(kind.reason) + " at buffer write " + std::to_string(window));
            start_over();
            load_report(cheques);
            // Write 1 is the new table's header; each buffer write is followed by its count.
            fake::fail_nth(fake::Op::Write, 2 * window, kind.fault);
            EXPECT_FALSE(export_cheques());
            EXPECT_EQ(fake::console(), std::string(GENERATING) + "Erro: escrita\n");
            EXPECT_EQ(fake::diagnostics(), std::string("puxador: qrdout.dbf: ") + kind.reason + "\n");
            const std::size_t kept = 9 * static_cast<std::size_t>(window - 1);
            expect_table_of_first(cheques, kept);
            EXPECT_EQ(runRecord.chequesInFile, kept) << "what the log counts";
            expect_readers_agree(fake::file_bytes(OUTPUT_TABLE), kept);
        }
    }
}

// The process ended from outside before any call of the export: what it
// leaves is the old table, no table, a table whose header is not yet
// written (empty), or a whole table: the header counts the records that
// follow it, the end-of-file byte right behind them. The line the signal
// sends to the log counts the same records. A companion is whole or absent.
TEST_F(Export, AnEndingSignalAtAnyMomentLeavesAWholeTable) {
    const auto cheques = ordinary_cheques(20);
    const fake::Op ops[] = {fake::Op::Alloc,  fake::Op::Create,  fake::Op::Open,    fake::Op::Read,
                            fake::Op::Write,  fake::Op::Seek,    fake::Op::Sync,    fake::Op::Close,
                            fake::Op::Delete, fake::Op::DirSync, fake::Op::Truncate};
    std::size_t wholeTables = 0;
    for (const ExportFiles files : {ExportFiles::Table, ExportFiles::TableAndCsv})
        for (const fake::Op op : ops) {
            for (int nth = 1;; ++nth) {
                SCOPED_TRACE("before call " + std::to_string(nth) + " of op " +
                             std::to_string(static_cast<int>(op)) +
                             (files == ExportFiles::TableAndCsv ? ", with the companion" : ""));
                start_over();
                load_report(cheques);
                fake::die_before(op, nth);
                EXPECT_TRUE(export_cheques(files));
                if (!fake::died()) break;
                const auto left = fake::files_at_death();
                // The companion is there whole or not at all, never its part.
                EXPECT_EQ(left.count(OUTPUT_CSV_PART), 0u) << "a companion's part left behind";
                if (const auto csv = left.find(OUTPUT_CSV); csv != left.end()) {
                    EXPECT_EQ(text_of(csv->second), ordinary_csv(cheques));
                }
                const auto it = left.find(OUTPUT_TABLE);
                if (it == left.end() || it->second == OLD_TABLE || it->second.empty()) continue;
                const std::vector<std::uint8_t>& file = it->second;
                ASSERT_GE(file.size(), HEADER + 1);
                const std::size_t counted = little_endian_32(file, 4);
                EXPECT_EQ(file.size(), HEADER + counted * RECORD + 1) << counted << " counted";
                EXPECT_EQ(file.back(), 0x1A);
                expect_counted_records_are_first(cheques, file);
                EXPECT_EQ(fake::logged_count_at_death(), counted)
                    << "the log's line counts what the file holds";
                ++wholeTables;
                ASSERT_LT(nth, 100) << "the loop does not end";
            }
        }
    EXPECT_GT(wholeTables, 10u) << "the moments reach into the writing of the table";
}

// Before the prompt: a disk that could not take the table of a full report
// (322,847 bytes) is told with its figures, and the run goes on; a free
// space that cannot be counted is told too.
TEST_F(Export, LittleRoomIsToldBeforeThePrompt) {
    struct Row {
        const char* name;
        std::vector<std::uint64_t> freeUnits;  // of 4096 bytes
        bool countFails;
        const char* diagnostics;
    };
    const Row rows[] = {
        {"room for a full report", {79}, false, ""},
        {"a few bytes short of a full report",
         {78},
         false,
         "puxador: .: only 319488 bytes free; the table of a full report (390 cheques) takes 322847 bytes\n"},
        {"a full disk",
         {0},
         false,
         "puxador: .: only 0 bytes free; the table of a full report (390 cheques) takes 322847 bytes\n"},
        {"free space that cannot be counted",
         {},
         true,
         "puxador: .: free space cannot be counted (Input/output error)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_over();
        run_record_reset();
        fake::set_free_units(row.freeUnits);
        if (row.countFails) fake::fail_nth(fake::Op::FreeUnits, 1);
        EXPECT_TRUE(claim_output_directory());
        EXPECT_EQ(fake::diagnostics(), row.diagnostics);
        EXPECT_EQ(fake::console(), "");
        EXPECT_EQ(runRecord.failure, RunFailure::None);
    }
}

// Before the prompt every name the run will replace is judged: the table
// and an old companion always, the companion's temporary name when the
// companion is asked for. A refusal names the file and gives the reason.
TEST_F(Export, EveryNameTheRunReplacesIsJudgedBeforeThePrompt) {
    struct Row {
        const char* name;
        ExportFiles files;
        const char* refused;  // "": none
        std::vector<std::string> asked;
        const char* diagnostics;
    };
    const Row rows[] = {
        {"the table alone", ExportFiles::Table, "", {"refusal qrdout.dbf", "refusal qrdout.csv"}, ""},
        {"with the companion",
         ExportFiles::TableAndCsv,
         "",
         {"refusal qrdout.dbf", "refusal qrdout.csv", "refusal qrdout.csv.part"},
         ""},
        {"a part that cannot be replaced",
         ExportFiles::TableAndCsv,
         "qrdout.csv.part",
         {"refusal qrdout.dbf", "refusal qrdout.csv", "refusal qrdout.csv.part"},
         "puxador: qrdout.csv.part: Is a directory\n"},
        {"the same part, the companion not asked for",
         ExportFiles::Table,
         "qrdout.csv.part",
         {"refusal qrdout.dbf", "refusal qrdout.csv"},
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        start_over();
        run_record_reset();
        if (*row.refused != '\0') fake::set_create_refusal("Is a directory", row.refused);
        const bool ok = *row.diagnostics == '\0';
        EXPECT_EQ(claim_output_directory(row.files), ok);
        std::vector<std::string> asked;
        for (const std::string& call : fake::process_calls())
            if (call.rfind("refusal ", 0) == 0) asked.push_back(call);
        EXPECT_EQ(asked, row.asked);
        EXPECT_EQ(fake::diagnostics(), row.diagnostics);
        EXPECT_EQ(fake::console(), ok ? "" : "Erro: criacao de qrdout.dbf !!!\n");
    }
}

// Free space that cannot be counted is no full disk: the run ends as a
// failed write, with the reason, and without the full disk's pause.
TEST_F(Export, FreeSpaceThatCannotBeCountedIsAWriteError) {
    const auto cheques = ordinary_cheques(12);
    load_report(cheques);
    run_record_reset();
    fake::fail_nth(fake::Op::FreeUnits, 11);
    EXPECT_FALSE(export_cheques());
    EXPECT_EQ(fake::console(), std::string(GENERATING) + "Erro: escrita\n");
    EXPECT_EQ(fake::diagnostics(), "puxador: .: Input/output error\n");
    EXPECT_TRUE(fake::pauses().empty());
    EXPECT_EQ(runRecord.failure, RunFailure::WriteError);
    expect_table_of_first(cheques, 10);
}

}  // namespace
