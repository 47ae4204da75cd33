// Tables written by the library, read back by readers written elsewhere
// (python3-dbfread and shapelib's dbfdump): every field of every record must
// come back as it was put.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dbf_test_helpers.h"
#include "support/dbfread.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace {

using dbftest::Bytes;
using dbftest::field;

constexpr const char* DBFDUMP = PUXADOR_DBFDUMP;

using Record = std::vector<std::string>;  // one text per field, each of its width

// The table a test means to have written: fields and records in file order.
struct Model {
    std::vector<FieldSpec> fields;
    std::vector<Record> records;
    std::uint8_t version = 0x03;
};

// The width creation gives a field: D, L and M have theirs fixed.
unsigned width_of(const FieldSpec& f) {
    switch (f.type) {
        case 'D': return 8;
        case 'L': return 1;
        case 'M': return 10;
        default: return f.width;
    }
}

std::string image_of(const Record& record) {
    std::string image;
    for (const std::string& text : record) image += text;
    return image;
}

std::string pad(const std::string& text, std::size_t width) {
    std::string out = text;
    out.resize(width, ' ');
    return out;
}

std::string number(const char* text, std::int16_t width, std::int16_t decimals) {
    std::string out(static_cast<std::size_t>(width), '?');
    EXPECT_EQ(dbf_format_number(text, width, decimals, out.data()), 0) << text;
    return out;
}

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class ReadersTest : public dbftest::TableTest {
protected:
    void SetUp() override {
        dbftest::TableTest::SetUp();
        PUXADOR_SKIP_WITHOUT_READERS();
    }

    // Copies a table out of the fake into the temporary directory.
    std::string export_file(const std::string& name) {
        const Bytes bytes = fake::file_bytes(name);
        EXPECT_FALSE(bytes.empty()) << name;
        const std::string path = dir_ + "/" + name;
        FILE* out = std::fopen(path.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (out == nullptr) return path;
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
        return path;
    }

    void check_with_dbfread(const std::string& path, const Model& model) {
        const support::DbfreadListing read = support::list_with_dbfread(path);
        ASSERT_TRUE(read.problem.empty()) << read.problem;
        int recordLength = 1;
        for (const FieldSpec& f : model.fields) recordLength += static_cast<int>(width_of(f));
        EXPECT_EQ(read.version, model.version);
        EXPECT_EQ(read.count, static_cast<long>(model.records.size()));
        EXPECT_EQ(read.headerLength, static_cast<int>(34 + 32 * model.fields.size()));
        EXPECT_EQ(read.recordLength, recordLength);
        ASSERT_EQ(read.fields.size(), model.fields.size());
        for (std::size_t i = 0; i < model.fields.size(); ++i) {
            const FieldSpec& f = model.fields[i];
            const support::DbfreadField& got = read.fields[i];
            EXPECT_EQ(got.name + " " + got.type + " " + std::to_string(got.length) + " " +
                          std::to_string(got.decimals),
                      std::string(f.name) + " " + f.type + " " + std::to_string(width_of(f)) + " " +
                          std::to_string(f.type == 'N' ? f.decimals : 0));
        }
        ASSERT_EQ(read.records.size(), model.records.size());
        for (std::size_t r = 0; r < model.records.size(); ++r) {
            SCOPED_TRACE("dbfread record " + std::to_string(r + 1));
            ASSERT_EQ(read.records[r].size(), model.records[r].size());
            for (std::size_t i = 0; i < model.records[r].size(); ++i) {
                EXPECT_EQ(hex(read.records[r][i].second), hex(model.records[r][i]))
                    << read.records[r][i].first;
            }
        }
    }

    // dbfdump -r -m prints one "NAME: text" line per field, the text with
    // its leading blanks trimmed and filled up to the width on the right.
    // The kind it makes of a type ("N/Integer") is its own and not compared.
    void check_with_dbfdump(const std::string& path, const Model& model) {
        support::Process dump({{DBFDUMP, "-h", "-r", "-m", path}});
        const support::ExitStatus status = dump.wait(30000);
        ASSERT_TRUE(status.exited_with(0)) << status.describe() << "\n" << dump.errors();
        const std::string& out = dump.output();

        std::vector<std::string> actual;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Field ", 0) == 0) {
                const std::size_t slash = line.find('/');
                const std::size_t comma = line.find(',', slash);
                if (slash != std::string::npos && comma != std::string::npos)
                    line.erase(slash, comma - slash);
            }
            actual.push_back(line);
        }
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < model.fields.size(); ++i) {
            const FieldSpec& f = model.fields[i];
            expected.push_back("Field " + std::to_string(i) + ": Type=" + f.type + ", Title=`" + f.name +
                               "', Width=" + std::to_string(width_of(f)) +
                               ", Decimals=" + std::to_string(f.type == 'N' ? f.decimals : 0));
        }
        for (std::size_t r = 0; r < model.records.size(); ++r) {
            expected.emplace_back();
            expected.push_back("Record: " + std::to_string(r));
            for (std::size_t i = 0; i < model.fields.size(); ++i) {
                const std::string& text = model.records[r][i];
                const std::size_t first = text.find_first_not_of(' ');
                const std::string trimmed = first == std::string::npos ? "" : text.substr(first);
                expected.push_back(std::string(model.fields[i].name) + ": " + pad(trimmed, text.size()));
            }
        }
        expected.emplace_back();
        int mismatches = 0;
        for (std::size_t i = 0; i < std::max(expected.size(), actual.size()) && mismatches < 5; ++i) {
            const std::string e = i < expected.size() ? expected[i] : "(no line)";
            const std::string a = i < actual.size() ? actual[i] : "(no line)";
            if (e != a) ++mismatches;
            EXPECT_EQ(a, e) << "dbfdump output line " << i + 1;
        }
        EXPECT_EQ(actual.size(), expected.size());
    }

    void check_readers(const std::string& name, const Model& model) {
        const std::string path = export_file(name);
        {
            SCOPED_TRACE("python3-dbfread on " + name);
            check_with_dbfread(path, model);
        }
        {
            SCOPED_TRACE("dbfdump on " + name);
            check_with_dbfdump(path, model);
        }
    }

    // Appends the model's records to a new table through the library.
    void write_table(const char* name, const Model& model) {
        ASSERT_EQ(dbf_create(name, static_cast<std::uint8_t>(model.fields.size()), model.fields.data()),
                  DBF_OK);
        TableHandle* handle = nullptr;
        ASSERT_EQ(dbf_open(name, &handle), DBF_OK);
        for (std::size_t r = 0; r < model.records.size(); ++r) {
            ASSERT_EQ(
                dbf_put_record(handle, static_cast<std::int32_t>(r + 1), image_of(model.records[r]).c_str()),
                DBF_OK);
        }
        ASSERT_EQ(dbf_close(handle), DBF_OK);
    }

    support::TempDir temp_{"puxador-readers"};  // the tables copied out of the fake
    const std::string& dir_ = temp_.path();
};

// A cheque record as the export fills it: four texts, the rest blank.
Record cheque(const char* amount, const char* bank, const char* payee, const char* date) {
    Record r;
    for (const FieldSpec& f : dbftest::cheque_fields()) r.push_back(std::string(f.width, ' '));
    r[0] = number(amount, 20, 2);
    r[1] = number(bank, 3, 0);
    r[3] = pad(payee, 62);
    r[5] = date;
    return r;
}

TEST_F(ReadersTest, EmptyChequeTable) {
    Model model{dbftest::cheque_fields(), {}};
    write_table("qrdout.dbf", model);
    ASSERT_EQ(fake::file_bytes("qrdout.dbf").size(), 707u);
    check_readers("qrdout.dbf", model);
}

TEST_F(ReadersTest, ChequeTableWithRecords) {
    Model model{dbftest::cheque_fields(), {}};
    const char* banks[] = {"7", "0", "-1", "999", "-99", "237"};
    const char* payees[] = {"4660", "-32768", "0", "32767", "12"};
    for (int i = 0; i < 20; ++i) {
        const std::string amount = std::to_string(i * 98765) + "." + std::to_string(10 + i);
        char date[9];
        std::snprintf(date, sizeof date, "0000%02d%02d", 1 + i % 12, 1 + (i * 7) % 31);
        model.records.push_back(cheque(amount.c_str(), banks[i % 6], payees[i % 5], date));
    }
    model.records.push_back(cheque("12345678901234567.89", "1", "1", "00000101"));  // 17 digits
    write_table("qrdout.dbf", model);
    check_readers("qrdout.dbf", model);
}

Model each_type_model() {
    Model model{dbftest::one_of_each_type(), {}, 0x83};
    model.records = {
        {pad("Ana", 20), "20240131", "T", "         1", number("1234.5", 10, 2)},
        {pad("Bruno Souza", 20), "19991231", "F", "          ", number("-0.07", 10, 2)},
        {pad("", 20), "        ", "?", "        42", number("0", 10, 2)},
    };
    return model;
}

TEST_F(ReadersTest, OneFieldOfEachType) {
    const Model model = each_type_model();
    write_table("types.dbf", model);
    check_readers("types.dbf", model);
}

// Records put in front of the first and into the middle of a closed table.
TEST_F(ReadersTest, RecordsInsertedAtTheFrontAndInTheMiddle) {
    Model model = each_type_model();
    write_table("types.dbf", model);
    const Record front = {pad("Front", 20), "20000101", "T", "         7", number("1", 10, 2)};
    const Record middle1 = {pad("Middle one", 20), "20000202", "F", "         8", number("2", 10, 2)};
    const Record middle2 = {pad("Middle two", 20), "20000303", "T", "         9", number("-3", 10, 2)};
    TableHandle* handle = nullptr;
    ASSERT_EQ(dbf_open("types.dbf", &handle), DBF_OK);
    ASSERT_EQ(dbf_put_record(handle, 1, image_of(front).c_str()), DBF_OK);
    ASSERT_EQ(dbf_put_record(handle, 3, image_of(middle1).c_str()), DBF_OK);
    ASSERT_EQ(dbf_put_record(handle, 4, image_of(middle2).c_str()), DBF_OK);
    ASSERT_EQ(dbf_close(handle), DBF_OK);
    model.records.insert(model.records.begin(), front);
    model.records.insert(model.records.begin() + 2, {middle1, middle2});
    check_readers("types.dbf", model);
}

}  // namespace
