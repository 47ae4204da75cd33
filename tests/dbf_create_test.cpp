// Creating tables: the exact bytes written, every refusal in its order, and
// what a failure leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf_test_helpers.h"
#include "platform/platform.h"

namespace {

using dbftest::Bytes;
using dbftest::field;
using dbftest::same_bytes;

class CreateTest : public dbftest::TableTest {};

// A descriptor as creation writes it.
Bytes descriptor(const std::string& name, char type, std::uint8_t width, std::uint8_t decimals) {
    Bytes d(32, 0);
    std::copy(name.begin(), name.end(), d.begin());  // bytes 0-10: name, 0x00-padded
    d[11] = static_cast<std::uint8_t>(type);         // byte 11: type letter
    d[16] = width;                                   // byte 16: width
    d[17] = decimals;                                // byte 17: decimals (N only)
    return d;
}

TEST_F(CreateTest, ChequeTableGoldenBytes) {
    const Bytes actual = create("qrdout.dbf", dbftest::cheque_fields());

    Bytes expected = {
        0x03,                    // version: no memo field
        0x7E, 0x0C, 0x16,        // last update 2026-12-22: year - 1900, month, day
        0x00, 0x00, 0x00, 0x00,  // record count 0
        0xC2, 0x02,              // header length 706 = 32 + 32 x 21 + 2
        0x3A, 0x03,              // record length 826 = 825 + deletion flag
        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // bytes 12-31 zero
    };
    // The first descriptor spelled out, the rest built the same way.
    const Bytes quantia = {
        'Q', 'U', 'A', 'N', 'T', 'I', 'A', 0, 0, 0, 0,           // name, 0x00-padded to 11
        'N',                                                     // type
        0,   0,   0,   0,                                        // bytes 12-15 zero
        20,                                                      // width
        2,                                                       // decimals
        0,   0,   0,   0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0,  // bytes 18-31 zero
    };
    ASSERT_TRUE(same_bytes(quantia, descriptor("QUANTIA", 'N', 20, 2)));
    for (const FieldSpec& f : dbftest::cheque_fields()) {
        const Bytes d = descriptor(f.name, f.type, f.width, f.decimals);
        expected.insert(expected.end(), d.begin(), d.end());
    }
    expected.insert(expected.end(), {0x0D, 0x00, 0x1A});  // end of descriptors, 0x00, end of file

    EXPECT_EQ(expected.size(), 707u);
    EXPECT_TRUE(same_bytes(expected, actual));
    EXPECT_EQ(fake::calls(fake::Op::Write), 1) << "the whole header in one write";
}

TEST_F(CreateTest, OneFieldOfEachTypeGoldenBytes) {
    const Bytes actual = create("types.dbf", dbftest::one_of_each_type());
    Bytes expected = {
        0x83,                    // version: a memo field is present
        0x7E, 0x0C, 0x16,        // 2026-12-22
        0x00, 0x00, 0x00, 0x00,  // record count 0
        0xC2, 0x00,              // header length 194 = 32 + 32 x 5 + 2
        0x32, 0x00,              // record length 50 = 20 + 8 + 1 + 10 + 10 + 1
        0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    };
    for (const Bytes& d : {descriptor("NOME", 'C', 20, 0),    // C keeps the given width
                           descriptor("NASC", 'D', 8, 0),     // D is always 8
                           descriptor("ATIVO", 'L', 1, 0),    // L is always 1
                           descriptor("OBS", 'M', 10, 0),     // M is always 10
                           descriptor("SALDO", 'N', 10, 2)})  // N keeps width and decimals
        expected.insert(expected.end(), d.begin(), d.end());
    expected.insert(expected.end(), {0x0D, 0x00, 0x1A});
    EXPECT_TRUE(same_bytes(expected, actual));
    EXPECT_EQ(fake::calls(fake::Op::Create), 1) << "no memo file beside the table";
}

TEST_F(CreateTest, WhatIsStoredForEachDescription) {
    struct Case {
        const char* name;
        FieldSpec fieldSpec;
        Bytes descriptorBytes;
        std::uint16_t recordLength;
    };
    FieldSpec highBitN = field("X", static_cast<char>(0xCE), 5, 1);
    const std::vector<Case> cases = {
        {"10-character name", field("ABCDEFGHIJ", 'C', 3), descriptor("ABCDEFGHIJ", 'C', 3, 0), 4},
        {"empty name", field("", 'C', 3), descriptor("", 'C', 3, 0), 4},
        {"name not case-converted", field("MiXed", 'C', 3), descriptor("MiXed", 'C', 3, 0), 4},
        {"lower-case n", field("X", 'n', 5, 1), descriptor("X", 'N', 5, 1), 6},
        {"N with bit 7 set", highBitN, descriptor("X", 'N', 5, 1), 6},
        {"decimals not compared with width", field("X", 'N', 2, 9), descriptor("X", 'N', 2, 9), 3},
        {"decimals ignored for C", field("X", 'C', 5, 3), descriptor("X", 'C', 5, 0), 6},
        {"D with width 0", field("X", 'd', 0), descriptor("X", 'D', 8, 0), 9},
        {"L with width 200", field("X", 'L', 200, 4), descriptor("X", 'L', 1, 0), 2},
        {"C of 254", field("X", 'C', 254), descriptor("X", 'C', 254, 0), 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = create("t.dbf", {c.fieldSpec});
        ASSERT_EQ(file.size(), 67u);
        EXPECT_TRUE(same_bytes(c.descriptorBytes, Bytes(file.begin() + 32, file.begin() + 64)));
        EXPECT_EQ(file[10] | file[11] << 8, c.recordLength);
        EXPECT_EQ(file[8] | file[9] << 8, 66) << "one descriptor: H = 66";
    }
}

TEST_F(CreateTest, LimitsThatPass) {
    std::vector<FieldSpec> many(128, field("F", 'N', 31, 0));
    many.back().width = 4000 - 127 * 31;  // total exactly 4000
    Bytes file = create("t.dbf", many);
    EXPECT_EQ(file.size(), 34u + 32 * 128 + 1);
    EXPECT_EQ(file[8] | file[9] << 8, 34 + 32 * 128);
    EXPECT_EQ(file[10] | file[11] << 8, 4001);

    fake::set_today(2000, 2, 29);
    file = create("t.dbf", {field("A", 'L')});
    EXPECT_EQ(file[1], 0x64) << "the year 2000";
    EXPECT_EQ(file[2], 2);
    EXPECT_EQ(file[3], 29);
}

TEST_F(CreateTest, ReplacesAnExistingFileCompletely) {
    fake::set_file("t.dbf", Bytes(5000, 0xAB));
    const Bytes file = create("t.dbf", {field("A", 'L')});
    EXPECT_EQ(file.size(), 67u);
    EXPECT_EQ(file.back(), 0x1A);
}

// A name planted where the table goes, pointing at a file elsewhere: neither
// creating nor opening the table writes through it, and the system's reason
// is told.
TEST_F(CreateTest, PlantedNamesAreNeverWrittenThrough) {
    struct Case {
        const char* name;
        bool hardLink;  // else a symbolic link
        bool create;    // else open
        std::int16_t code;
        const char* reason;
    };
    const Bytes victim = dbftest::raw_table({field("A", 'C', 3)}, 2);
    const auto specs = dbftest::cheque_fields();
    for (const Case& c :
         {Case{"create over a symbolic link", false, true, DBF_CREATE_CANNOT_CREATE,
               "Too many levels of symbolic links"},
          Case{"create over a second name", true, true, DBF_CREATE_CANNOT_CREATE, "Too many links"},
          Case{"open through a symbolic link", false, false, DBF_OPEN_CANNOT_OPEN,
               "Too many levels of symbolic links"}}) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::set_file("elsewhere.dbf", victim);
        if (c.hardLink) {
            fake::add_link("elsewhere.dbf", "t.dbf");
        } else {
            fake::set_symlink("t.dbf", "elsewhere.dbf");
        }
        dbf_errno = 0;
        TableHandle* handle = nullptr;
        const std::int16_t result = c.create ? dbf_create("t.dbf", static_cast<std::uint8_t>(specs.size()),
                                                          specs.data())
                                             : dbf_open("t.dbf", &handle);
        EXPECT_EQ(result, DBF_FAILED);
        EXPECT_EQ(dbf_errno, c.code);
        EXPECT_EQ(platform_last_error().message, c.reason);
        EXPECT_EQ(handle, nullptr);
        EXPECT_TRUE(same_bytes(victim, fake::file_bytes("elsewhere.dbf")));
        EXPECT_EQ(fake::calls(fake::Op::Write), 0);
        EXPECT_EQ(fake::open_files(), 0);
        EXPECT_EQ(fake::live_blocks(), blocksBefore_);
        EXPECT_TRUE(dbftest::all_slots_free());
    }
    // A hard link may still be opened: the table is only read and appended
    // to, never emptied, and the library does not compare names.
    fake::reset();
    fake::set_file("elsewhere.dbf", victim);
    fake::add_link("elsewhere.dbf", "t.dbf");
    TableHandle* handle = nullptr;
    ASSERT_EQ(dbf_open("t.dbf", &handle), DBF_OK);
    EXPECT_EQ(dbf_close(handle), DBF_OK);
}

// Refusals in the order the checks run: the first offending field and its
// first offending property decide. None of them touches the file system.
TEST_F(CreateTest, RefusalsInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<FieldSpec> specs;
        int count;  // -1: specs.size()
        std::int16_t code;
    };
    const FieldSpec ok = field("OK", 'C', 10);
    const FieldSpec longName = field("ABCDEFGHIJK", 'C', 10);  // 11 characters
    FieldSpec twelveBadType = field("", 'F', 10);
    std::memcpy(twelveBadType.name, "ABCDEFGHIJKL", 11);  // no NUL in 11 bytes: longer than 10
    std::vector<FieldSpec> tooWide(3, field("W", 'C', 200));
    tooWide.insert(tooWide.end(), 17, field("W", 'C', 200));  // 20 x 200 = 4000
    tooWide.push_back(field("ONE", 'C', 1));                  // 4001
    const std::vector<Case> cases = {
        {"no fields", {ok}, 0, DBF_CREATE_NO_FIELDS},
        {"129 fields", std::vector<FieldSpec>(129, ok), -1, DBF_CREATE_TOO_MANY_FIELDS},
        {"255 fields", std::vector<FieldSpec>(255, field("", 'X')), -1, DBF_CREATE_TOO_MANY_FIELDS},
        {"11-character name", {ok, longName}, -1, DBF_CREATE_NAME_TOO_LONG},
        {"12-character name and a bad type", {ok, twelveBadType}, -1, DBF_CREATE_NAME_TOO_LONG},
        {"type F", {field("X", 'F', 10)}, -1, DBF_CREATE_BAD_TYPE},
        {"type before width", {field("X", 'Q', 0)}, -1, DBF_CREATE_BAD_TYPE},
        {"first bad field decides", {field("X", 'C', 0), longName}, -1, DBF_CREATE_BAD_WIDTH},
        {"C of width 0", {field("X", 'C', 0)}, -1, DBF_CREATE_BAD_WIDTH},
        {"C of width 255", {field("X", 'C', 255)}, -1, DBF_CREATE_BAD_WIDTH},
        {"N of width 255", {ok, field("X", 'N', 255, 2)}, -1, DBF_CREATE_BAD_WIDTH},
        {"widths total 4001", tooWide, -1, DBF_CREATE_TOO_WIDE},
    };
    const Bytes old = {'o', 'l', 'd'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::set_file("t.dbf", old);
        dbf_errno = 0;
        const int count = c.count < 0 ? static_cast<int>(c.specs.size()) : c.count;
        EXPECT_EQ(dbf_create("t.dbf", static_cast<std::uint8_t>(count), c.specs.data()), DBF_FAILED);
        EXPECT_EQ(dbf_errno, c.code);
        EXPECT_EQ(fake::calls(fake::Op::Create), 0);
        EXPECT_EQ(fake::file_bytes("t.dbf"), old);
        EXPECT_EQ(fake::live_blocks(), blocksBefore_);
    }
}

TEST_F(CreateTest, NoScratchMemoryComesBeforeTheFieldCount) {
    fake::fail_nth(fake::Op::Alloc, 1);
    EXPECT_EQ(dbf_create("t.dbf", 0, nullptr), DBF_FAILED);
    EXPECT_EQ(dbf_errno, DBF_NO_BUFFER_MEMORY);
    EXPECT_FALSE(fake::file_exists("t.dbf"));
}

// Fails each call of each kind in turn, N = 1, 2, ... until a run fires no
// fault; every run must end with the right answer and nothing left behind.
TEST_F(CreateTest, FaultLoop) {
    struct Kind {
        fake::Op op;
        fake::Fault fault;
    };
    const Bytes good = create("good.dbf", dbftest::cheque_fields());
    for (const Kind& k :
         {Kind{fake::Op::Alloc, fake::Fault::Fail}, Kind{fake::Op::Create, fake::Fault::Fail},
          Kind{fake::Op::Write, fake::Fault::Fail}, Kind{fake::Op::Write, fake::Fault::Short},
          Kind{fake::Op::Write, fake::Fault::DiskFull}, Kind{fake::Op::Close, fake::Fault::Fail}}) {
        int n = 1;
        for (;; ++n) {
            SCOPED_TRACE("op " + std::to_string(static_cast<int>(k.op)) + " fault " +
                         std::to_string(static_cast<int>(k.fault)) + " call " + std::to_string(n));
            fake::reset();
            fake::set_file("t.dbf", {'o', 'l', 'd'});
            fake::fail_nth(k.op, n, k.fault);
            dbf_errno = 0;
            const auto specs = dbftest::cheque_fields();
            const std::int16_t result = dbf_create("t.dbf", 21, specs.data());
            EXPECT_EQ(fake::open_files(), 0);
            EXPECT_EQ(fake::live_blocks(), blocksBefore_);
            if (!fake::fault_fired()) {
                EXPECT_EQ(result, DBF_OK);
                EXPECT_EQ(fake::file_bytes("t.dbf"), good);
                break;
            }
            switch (k.op) {
                case fake::Op::Alloc:
                    EXPECT_EQ(result, DBF_FAILED);
                    EXPECT_EQ(dbf_errno, DBF_NO_BUFFER_MEMORY);
                    EXPECT_EQ(fake::file_bytes("t.dbf"), (Bytes{'o', 'l', 'd'}));
                    break;
                case fake::Op::Create:
                    EXPECT_EQ(result, DBF_FAILED);
                    EXPECT_EQ(dbf_errno, DBF_CREATE_CANNOT_CREATE);
                    EXPECT_EQ(fake::file_bytes("t.dbf"), (Bytes{'o', 'l', 'd'}));
                    break;
                case fake::Op::Write: {
                    EXPECT_EQ(result, DBF_WRITE_FAILED);
                    EXPECT_EQ(dbf_errno, DBF_CREATE_HEADER_SHORT);
                    // Created, and empty: no piece of a header.
                    EXPECT_TRUE(fake::file_exists("t.dbf"));
                    EXPECT_EQ(fake::file_bytes("t.dbf").size(), 0u);
                    break;
                }
                default:
                    // A file system may report a lost write only at close.
                    EXPECT_EQ(result, DBF_WRITE_FAILED);
                    EXPECT_EQ(dbf_errno, DBF_CREATE_CLOSE_FAILED);
                    break;
            }
            ASSERT_LT(n, 10) << "the fault loop does not end";
        }
        EXPECT_GT(n, 1) << "no call of this kind failed";
    }
}

// A header cut short by the disk or a file-size limit would leave a piece
// that every reader refuses: the file is left empty instead.
TEST_F(CreateTest, AHeaderCutShortLeavesAnEmptyFile) {
    struct Row {
        const char* name;
        fake::Fault fault;
    };
    for (const Row& row : {Row{"disk full at 700 bytes", fake::Fault::DiskFull},
                           Row{"file-size limit", fake::Fault::TooLarge}, Row{"short", fake::Fault::Short}}) {
        SCOPED_TRACE(row.name);
        fake::reset();
        fake::set_disk_limit(700);
        fake::fail_nth(fake::Op::Write, 1, row.fault);
        const auto specs = dbftest::cheque_fields();
        EXPECT_EQ(dbf_create("t.dbf", 21, specs.data()), DBF_WRITE_FAILED);
        EXPECT_EQ(dbf_errno, DBF_CREATE_HEADER_SHORT);
        EXPECT_TRUE(fake::file_exists("t.dbf"));
        EXPECT_EQ(fake::file_bytes("t.dbf").size(), 0u);
        EXPECT_EQ(fake::open_files(), 0);
    }
}

}  // namespace
