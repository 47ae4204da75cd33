// The rows of "qrdout.csv": the table's texts in the form a spreadsheet set
// to Portuguese (Brazil) reads as numbers, and DATA as a text it keeps.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "app/cheque.h"
#include "app/cheque_csv.h"

namespace {

std::string row_of(const ChequeRecord& cheque) {
    std::array<char, CSV_ROW_MAX> row;
    row.fill('#');
    const std::size_t length = format_csv_row(cheque, row);
    return {row.data(), length};
}

ChequeRecord cheque(int day, int month, std::uint16_t payee, std::uint16_t bank, std::uint32_t cents,
                    std::uint32_t prefix = 0) {
    return {static_cast<std::int8_t>(day), static_cast<std::int8_t>(month), 0, payee, bank, cents, prefix};
}

TEST(ChequeCsv, HeaderNamesTheColumnsInOrder) {
    EXPECT_EQ(CSV_HEADER, "QUANTIA;BANCO;FAVORECIDO;DIA;MES;DATA\r\n");
}

TEST(ChequeCsv, RowsCarryTheTablesTexts) {
    struct Case {
        const char* name;
        ChequeRecord cheque;
        std::string row;
    };
    const Case cases[] = {
        {"ordinary", cheque(5, 12, 4660, 1, 123456), "1234,56;1;4660;5;12;=\"00001205\"\r\n"},
        {"cents only: one zero in front of the comma", cheque(31, 1, 42, 33, 7),
         "0,07;33;42;31;1;=\"00000131\"\r\n"},
        {"nothing at all", cheque(1, 1, 0, 0, 0), "0,00;0;0;1;1;=\"00000101\"\r\n"},
        // Bank and payee are their bit patterns read as signed numbers.
        {"negative bank, payee above 32767", cheque(15, 6, 40000, static_cast<std::uint16_t>(-99), 100000),
         "1000,00;-99;-25536;15;6;=\"00000615\"\r\n"},
        // The prefix's digits stand in front of the whole units, as in the table.
        {"amount with a prefix", cheque(1, 1, 7, 341, 12345678, 123456789),
         "123456789123456,78;341;7;1;1;=\"00000101\"\r\n"},
        {"the widest amount the table takes", cheque(9, 9, 9, 999, 4294967295u, 999999999),
         "99999999942949672,95;999;9;9;9;=\"00000909\"\r\n"},
        // DATA holds what the table's field holds: its first eight characters.
        {"month above 99", cheque(45, 123, 1, 1, 100), "1,00;1;1;45;123;=\"00001234\"\r\n"},
        {"negative day and month", cheque(-3, -5, 1, 1, 100), "1,00;1;1;-3;-5;=\"0000-5-3\"\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(row_of(c.cheque), c.row);
    }
}

// What the table refuses has no row; the longest row the table can take
// fits the room given for one.
TEST(ChequeCsv, RefusedTextsGiveNoRowAndTheLongestFits) {
    EXPECT_EQ(row_of(cheque(1, 1, 1, 1000, 100)), "") << "bank too wide for BANCO";
    EXPECT_EQ(row_of(cheque(1, 1, 1, 1, 4294967295u, 1000000000)), "") << "amount too wide for QUANTIA";
    const std::string longest = row_of(
        cheque(-128, -128, 0x8000, static_cast<std::uint16_t>(-99), 4294967295u, 999999999));
    EXPECT_EQ(longest, "99999999942949672,95;-99;-32768;-128;-128;=\"0000-128\"\r\n");
    EXPECT_LT(longest.size(), CSV_ROW_MAX);
}

}  // namespace
