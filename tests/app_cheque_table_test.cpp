// The 21-field layout of "qrdout.dbf" and the texts of one record.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "app/cheque.h"
#include "app/cheque_table.h"
#include "app/cheque_table_internal.h"
#include "support/field_texts.h"

namespace {

constexpr std::size_t IMAGE = 825;

// Each field begins where the one before it ends, the first at 0, and the
// fields fill the record's 825 bytes: none overlaps or leaves a gap, whatever
// the offsets held before.
TEST(ChequeTable, FieldsFollowOneAnotherAndFillTheImage) {
    fieldOffsets.fill(0xFFFF);
    imageLength = 0;
    std::array<char, IMAGE> image{};
    const ExportViews views({}, image);
    EXPECT_EQ(fieldOffsets[0], 0);
    for (std::size_t i = 1; i < chequeFields.size(); ++i) {
        EXPECT_EQ(fieldOffsets[i], fieldOffsets[i - 1] + chequeFields[i - 1].width) << chequeFields[i].name;
    }
    EXPECT_EQ(fieldOffsets.back() + chequeFields.back().width, IMAGE);
    EXPECT_EQ(imageLength, IMAGE);
}

// Owns a record image and one cheque for the duration of a test, which the
// export's views show.
class RecordText : public ::testing::Test {
protected:
    void SetUp() override {
        image.fill('#');  // garbage that format_cheque_record must clear
    }
    std::string text() const { return {image.begin(), image.end()}; }

    std::array<char, IMAGE> image{};
    ChequeRecord cheque{};
    const ExportViews views{{&cheque, 1}, image};
};

// The views show exactly the memory given, with the layout, and nothing
// once they end.
TEST(ChequeTable, ViewsAreSetAndResetInOneStep) {
    std::array<char, IMAGE> image{};
    ChequeRecord cheques[2]{};
    {
        const ExportViews views(cheques, image);
        EXPECT_EQ(chequeArray.data(), cheques);
        EXPECT_EQ(chequeArray.size(), 2u);
        EXPECT_EQ(recordImage.data(), image.data());
        EXPECT_EQ(imageLength, IMAGE);
    }
    EXPECT_TRUE(chequeArray.empty());
    EXPECT_TRUE(recordImage.empty());
    EXPECT_EQ(imageLength, 0);
    EXPECT_EQ(fieldOffsets, (std::array<std::uint16_t, CHEQUE_FIELD_COUNT>{}));
}

// The whole image the texts should make: spaces, with each text copied
// from its field's offset on (DATA may run on into HORA).
std::string expected_image(const std::string& quantia, const std::string& banco,
                           const std::string& favorecido, const std::string& data) {
    std::string image(IMAGE, ' ');
    image.replace(0, quantia.size(), quantia);
    image.replace(20, banco.size(), banco);
    image.replace(29, favorecido.size(), favorecido);
    image.replace(112, data.size(), data);
    return image;
}

using support::right;

TEST_F(RecordText, FieldTextsAndRefusals) {
    struct Row {
        const char* name;
        ChequeRecord cheque;  // day, month, spare, payee, bank, cents, prefix
        bool placed;
        const char* quantia;  // unjustified; "" when never placed
        const char* banco;
        const char* favorecido;
        const char* data;  // as placed from DATA's offset, HORA overrun included
    };
    const Row rows[] = {
        {"date 12/5", {5, 12, 0, 1, 1, 100, 0}, true, "1.00", "1", "1", "00001205"},
        {"month 100 runs into HORA", {1, 100, 0, 1, 1, 100, 0}, true, "1.00", "1", "1", "000010001"},
        {"month 100 day 101", {101, 100, 0, 1, 1, 100, 0}, true, "1.00", "1", "1", "0000100101"},
        {"day -1", {-1, 12, 0, 1, 1, 100, 0}, true, "1.00", "1", "1", "000012-1"},
        {"month and day -128", {-128, -128, 0, 1, 1, 100, 0}, true, "1.00", "1", "1", "0000-128-128"},
        {"payee 4660", {1, 1, 0, 4660, 1, 100, 0}, true, "1.00", "1", "4660", "00000101"},
        {"payee 0x8000", {1, 1, 0, 0x8000, 1, 100, 0}, true, "1.00", "1", "-32768", "00000101"},
        {"bank 7", {1, 1, 0, 1, 7, 100, 0}, true, "1.00", "7", "1", "00000101"},
        {"bank 0", {1, 1, 0, 1, 0, 100, 0}, true, "1.00", "0", "1", "00000101"},
        {"bank 0xFFFF", {1, 1, 0, 1, 0xFFFF, 100, 0}, true, "1.00", "-1", "1", "00000101"},
        {"bank 999", {1, 1, 0, 1, 999, 100, 0}, true, "1.00", "999", "1", "00000101"},
        {"bank -99", {1, 1, 0, 1, 0xFF9D, 100, 0}, true, "1.00", "-99", "1", "00000101"},
        {"bank 1000 refused", {1, 1, 0, 1, 1000, 100, 0}, false, "", "", "1", "00000101"},
        {"bank -100 refused", {1, 1, 0, 1, 0xFF9C, 100, 0}, false, "", "", "1", "00000101"},
        {"amount 0/256", {1, 1, 0, 1, 1, 256, 0}, true, "2.56", "1", "1", "00000101"},
        {"amount 0/7", {1, 1, 0, 1, 1, 7, 0}, true, "0.07", "1", "1", "00000101"},
        {"amount 0/0", {1, 1, 0, 1, 1, 0, 0}, true, "0.00", "1", "1", "00000101"},
        {"amount 5/1234 joined, not added", {1, 1, 0, 1, 1, 1234, 5}, true, "512.34", "1", "1", "00000101"},
        {"17 whole digits fit",
         {1, 1, 0, 1, 1, 1234567899, 123456789},
         true,
         "12345678912345678.99",
         "1",
         "1",
         "00000101"},
        {"18 whole digits refused", {1, 1, 0, 1, 1, 1234567899, 1234567890}, false, "", "1", "1", "00000101"},
        {"largest values refused",
         {1, 1, 0, 1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
         false,
         "",
         "1",
         "1",
         "00000101"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        image.fill('#');
        cheque = row.cheque;
        EXPECT_EQ(format_cheque_record(0), row.placed);
        const std::string quantia = *row.quantia ? right(row.quantia, 20) : "";
        const std::string banco = *row.banco ? right(row.banco, 3) : "";
        EXPECT_EQ(text(), expected_image(quantia, banco, row.favorecido, row.data));
    }
}

TEST_F(RecordText, PutFieldKeepsInsideTheImage) {
    std::fill(image.begin(), image.end(), ' ');
    EXPECT_FALSE(put_field("1", 21));
    EXPECT_FALSE(put_field(std::string(51, 'x').c_str(), 20)) << "would end behind the image";
    EXPECT_TRUE(put_field(std::string(50, 'x').c_str(), 20));
    EXPECT_EQ(text(), std::string(775, ' ') + std::string(50, 'x'));

    // A refused number leaves the field as it was; a short text leaves the
    // rest of a character field alone.
    std::fill(image.begin(), image.end(), '.');
    EXPECT_FALSE(put_field("12a", 2));
    EXPECT_TRUE(put_field("ab", 4));
    EXPECT_EQ(text(), std::string(91, '.') + "ab" + std::string(IMAGE - 93, '.'));
}

}  // namespace
