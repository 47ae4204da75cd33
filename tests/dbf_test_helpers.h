// Shared by the table-library tests: field lists, record images, a byte
// comparison that prints a hex diff, and a fixture that starts every test
// from a clean fake platform and checks that nothing was left behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "fake/fake_platform.h"

namespace dbftest {

using Bytes = std::vector<std::uint8_t>;

inline FieldSpec field(const char* name, char type, std::uint8_t width = 0, std::uint8_t decimals = 0) {
    FieldSpec fieldSpec{};
    // A name of 11 characters fills the array with no NUL behind it.
    std::memcpy(fieldSpec.name, name, std::min(std::strlen(name), sizeof fieldSpec.name));
    fieldSpec.type = type;
    fieldSpec.width = width;
    fieldSpec.decimals = decimals;
    return fieldSpec;
}

// The 21 fields of the cheque table: widths 825, so H = 706 and R = 826.
inline std::vector<FieldSpec> cheque_fields() {
    std::vector<FieldSpec> f = {
        field("QUANTIA", 'N', 20, 2), field("BANCO", 'N', 3, 0),    field("NUMCHQ", 'N', 6, 0),
        field("FAVORECIDO", 'C', 62), field("LOCALIDADE", 'C', 21), field("DATA", 'D', 8),
        field("HORA", 'C', 5),
    };
    for (int i = 3; i <= 16; ++i) f.push_back(field(("VERSO" + std::to_string(i)).c_str(), 'C', 50));
    return f;
}

// One field of each type: widths 20 + 8 + 1 + 10 + 10 = 49, H = 194, R = 50.
inline std::vector<FieldSpec> one_of_each_type() {
    return {field("NOME", 'C', 20), field("NASC", 'D'), field("ATIVO", 'L'), field("OBS", 'M'),
            field("SALDO", 'N', 10, 2)};
}

// A record image of length bytes that tells its number and a tag apart.
inline std::string image(int length, int number, char tag = 'r') {
    std::string text(static_cast<std::size_t>(length), '.');
    const std::string mark = tag + std::to_string(number) + ":";
    for (int i = 0; i < length; ++i)
        text[static_cast<std::size_t>(i)] = mark[static_cast<std::size_t>(i) % mark.size()];
    return text;
}

// The table record that image(length, number, tag) becomes in the file.
inline Bytes record(int length, int number, char tag = 'r') {
    const std::string text = image(length, number, tag);
    Bytes bytes(text.size() + 1, 0x20);
    std::copy(text.begin(), text.end(), bytes.begin() + 1);
    return bytes;
}

// The first differing offsets, each with both bytes ("--" past an end).
inline std::string hex_diff(const Bytes& expected, const Bytes& actual) {
    const auto byte_text = [](const Bytes& bytes, std::size_t i) {
        char text[8] = "--";
        if (i < bytes.size()) std::snprintf(text, sizeof text, "0x%02x", bytes[i]);
        return std::string(text);
    };
    std::string out = "expected " + std::to_string(expected.size()) + " bytes, got " +
                      std::to_string(actual.size()) + "\n";
    int shown = 0;
    for (std::size_t i = 0; i < std::max(expected.size(), actual.size()) && shown < 24; ++i) {
        if (i < expected.size() && i < actual.size() && expected[i] == actual[i]) continue;
        char line[96];
        std::snprintf(line, sizeof line, "  offset %6zu (0x%04zx): expected %s, got %s\n", i, i,
                      byte_text(expected, i).c_str(), byte_text(actual, i).c_str());
        out += line;
        ++shown;
    }
    return out;
}

inline ::testing::AssertionResult same_bytes(const Bytes& expected, const Bytes& actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << hex_diff(expected, actual);
}

inline void put_u16(Bytes& bytes, std::size_t at, unsigned value) {
    bytes[at] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A table file as other software may write it, with no limit on widths:
// terminator 2 ends the descriptors with 0x0D 0x00, 1 with 0x0D alone.
// Holds `records` records of filler ('a' + number) and a final 0x1A.
inline Bytes raw_table(const std::vector<FieldSpec>& fields, std::uint32_t records = 0, int terminator = 2) {
    const std::size_t headerLength = 32 + 32 * fields.size() + static_cast<std::size_t>(terminator);
    unsigned widths = 0;
    for (const FieldSpec& f : fields) widths += f.width;
    Bytes bytes(headerLength, 0);
    bytes[0] = 0x03;
    bytes[1] = 126;
    bytes[2] = 1;
    bytes[3] = 2;
    put_u32(bytes, 4, records);
    put_u16(bytes, 8, static_cast<unsigned>(headerLength));
    put_u16(bytes, 10, widths + 1);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::uint8_t* d = bytes.data() + 32 * (i + 1);
        std::memcpy(d, fields[i].name, std::min(std::strlen(fields[i].name), std::size_t{11}));
        d[11] = static_cast<std::uint8_t>(fields[i].type);
        d[16] = fields[i].width;
        d[17] = fields[i].decimals;
    }
    bytes[32 + 32 * fields.size()] = 0x0D;
    for (std::uint32_t r = 1; r <= records; ++r) {
        bytes.push_back(0x20);
        bytes.insert(bytes.end(), widths, static_cast<std::uint8_t>('a' + r % 26));
    }
    bytes.push_back(0x1A);
    return bytes;
}

inline bool all_slots_free() {
    for (const TableHandle& slot : HandleTable) {
        if (slot.state != DBF_STATE_FREE) return false;
    }
    return true;
}

// Every test starts on an empty fake and must leave no file open, no block
// obtained and no slot claimed.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        blocksBefore_ = fake::live_blocks();
    }
    void TearDown() override {
        EXPECT_EQ(fake::open_files(), 0) << "a file was left open";
        EXPECT_EQ(fake::live_blocks(), blocksBefore_) << "heap blocks were left behind";
        EXPECT_TRUE(all_slots_free()) << "a handle slot was left claimed";
        for (TableHandle& slot : HandleTable) {
            if (slot.state != DBF_STATE_FREE) (void)dbf_close(&slot);
        }
    }

    // Creates path with specs and answers the file's bytes.
    Bytes create(const char* path, const std::vector<FieldSpec>& specs) {
        EXPECT_EQ(dbf_create(path, static_cast<std::uint8_t>(specs.size()), specs.data()), DBF_OK);
        return fake::file_bytes(path);
    }

    // Creates path with specs, opens it and answers the handle.
    TableHandle* create_open(const char* path, const std::vector<FieldSpec>& specs) {
        create(path, specs);
        TableHandle* handle = nullptr;
        EXPECT_EQ(dbf_open(path, &handle), DBF_OK);
        return handle;
    }

    int blocksBefore_ = 0;
};

}  // namespace dbftest
