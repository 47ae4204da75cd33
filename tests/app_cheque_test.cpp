// Decoding of the report's 15-byte cheque records.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/cheque.h"
#include "app/cheque_table.h"
#include "link/report.h"

namespace {

void load_payload(const std::vector<std::uint8_t>& bytes) {
    std::memset(&reportBuffer, 0, sizeof reportBuffer);
    std::memcpy(reportBuffer.payload, bytes.data(), bytes.size());
    reportBuffer.length = static_cast<std::uint16_t>(bytes.size());
}

void expect_cheque(const ChequeRecord& got, const ChequeRecord& want) {
    EXPECT_EQ(got.day, want.day);
    EXPECT_EQ(got.month, want.month);
    EXPECT_EQ(got.spare, want.spare);
    EXPECT_EQ(got.payee, want.payee);
    EXPECT_EQ(got.bank, want.bank);
    EXPECT_EQ(got.amountCents, want.amountCents);
    EXPECT_EQ(got.amountPrefix, want.amountPrefix);
}

TEST(ReadCheque, DecodesBigEndianFieldsOfEveryByteValue) {
    struct Row {
        const char* name;
        std::array<std::uint8_t, 15> bytes;
        ChequeRecord want;
    };
    const Row rows[] = {
        {"ordinary cheque",
         {5, 12, 0, 0x12, 0x34, 0x00, 0xED, 0x00, 0x01, 0xE2, 0x40, 0, 0, 0, 0},
         {5, 12, 0, 0x1234, 237, 123456, 0}},
        {"first byte of a pair is the high byte",
         {1, 1, 0, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0},
         {1, 1, 0, 0x3412, 256, 256, 0}},
        {"most significant amount byte",
         {1, 1, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00},
         {1, 1, 0, 0, 0, 1u << 24, 1u << 24}},
        {"bytes of 128 and up make negative days and months",
         {0xC8, 0x80, 0xFF, 0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {-56, -128, 0xFF, 0x8000, 0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu}},
        {"every byte distinct",
         {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
         {1, 2, 3, 0x0405, 0x0607, 0x08090A0B, 0x0C0D0E0F}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        load_payload({row.bytes.begin(), row.bytes.end()});
        ChequeRecord cheques[1]{};
        const ExportViews views(cheques, {});
        read_cheque(0);
        expect_cheque(cheques[0], row.want);
        EXPECT_EQ(reportBuffer.cursor, 15);
    }
}

// Call i consumes record i; the bytes behind the last whole record are
// never read.
TEST(ReadCheque, ReadsRecordsInOrderAndLeavesTheTailUnread) {
    std::vector<std::uint8_t> payload = {3,    4,    0,    0x00, 0x2A, 0x00, 0x21, 0x00, 0x00, 0x00, 0x07,
                                         0,    0,    0,    0,    9,    10,   7,    0xFF, 0xFE, 0xFF, 0x9D,
                                         0x00, 0x98, 0x96, 0x7F, 0,    0,    0,    5,    0x99};
    load_payload(payload);
    ASSERT_EQ(report_record_count(), 2);

    ChequeRecord cheques[2]{};
    {
        const ExportViews views(cheques, {});
        read_cheque(0);
        read_cheque(1);
    }

    expect_cheque(cheques[0], {3, 4, 0, 42, 33, 7, 0});
    expect_cheque(cheques[1], {9, 10, 7, 0xFFFE, 0xFF9D, 9999999, 5});
    EXPECT_EQ(reportBuffer.cursor, 30) << "the 31st byte must stay unread";

    payload.pop_back();
    load_payload(payload);
    EXPECT_EQ(report_record_count(), 2);
}

}  // namespace
