// The parity-marked stream decoder, on made-up streams: what a real UART
// sends and a pseudo-terminal cannot.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/posix/serial_decode.h"

namespace {

struct Row {
    const char* name;
    std::vector<std::uint8_t> stream;
    std::optional<LineErrorCounts> pending;  // empty: the driver keeps no counters
    bool sevenBit;
    std::size_t consumed;
    std::uint8_t byte;
    std::uint16_t status;
    LineErrorCounts used;
};

LineErrorCounts counts(std::uint32_t frame, std::uint32_t parity, std::uint32_t brk, std::uint32_t overrun) {
    return LineErrorCounts{frame, parity, brk, overrun};
}

const LineErrorCounts NONE{};

TEST(SerialDecode, FirstCharacterOfAStream) {
    const std::vector<Row> rows = {
        {"clean byte", {0x41}, std::nullopt, false, 1, 0x41, 0, NONE},
        {"clean byte, rest left", {0x41, 0x42}, counts(0, 0, 0, 0), false, 1, 0x41, 0, NONE},
        {"doubled FF is one FF", {0xFF, 0xFF}, std::nullopt, false, 2, 0xFF, 0, NONE},
        {"mark without counters is parity",
         {0xFF, 0x00, 0x41},
         std::nullopt,
         false,
         3,
         0x41,
         SERIAL_PARITY_ERROR,
         NONE},
        {"FF 00 00 without counters is break",
         {0xFF, 0x00, 0x00},
         std::nullopt,
         false,
         3,
         0x00,
         SERIAL_BREAK,
         NONE},
        {"mark counted as framing",
         {0xFF, 0x00, 0x41},
         counts(1, 0, 0, 0),
         false,
         3,
         0x41,
         SERIAL_FRAMING_ERROR,
         counts(1, 0, 0, 0)},
        {"mark counted as parity",
         {0xFF, 0x00, 0x41},
         counts(0, 2, 0, 0),
         false,
         3,
         0x41,
         SERIAL_PARITY_ERROR,
         counts(0, 1, 0, 0)},
        {"NUL with a parity error, not a break",
         {0xFF, 0x00, 0x00},
         counts(0, 1, 0, 0),
         false,
         3,
         0x00,
         SERIAL_PARITY_ERROR,
         counts(0, 1, 0, 0)},
        {"break counted",
         {0xFF, 0x00, 0x00},
         counts(0, 1, 1, 0),
         false,
         3,
         0x00,
         SERIAL_BREAK,
         counts(0, 0, 1, 0)},
        {"counters know nothing: the mark decides",
         {0xFF, 0x00, 0x41},
         counts(0, 0, 0, 0),
         false,
         3,
         0x41,
         SERIAL_PARITY_ERROR,
         NONE},
        {"overrun on a clean byte",
         {0x41},
         counts(0, 0, 0, 3),
         false,
         1,
         0x41,
         SERIAL_OVERRUN,
         counts(0, 0, 0, 3)},
        {"overrun and framing on one mark",
         {0xFF, 0x00, 0x55},
         counts(1, 0, 0, 1),
         false,
         3,
         0x55,
         SERIAL_FRAMING_ERROR | SERIAL_OVERRUN,
         counts(1, 0, 0, 1)},
        {"a clean byte leaves counted framing for its mark",
         {0x41, 0xFF, 0x00, 0x42},
         counts(1, 0, 0, 0),
         false,
         1,
         0x41,
         0,
         NONE},
        {"FF then another byte: FF alone", {0xFF, 0x41}, std::nullopt, false, 1, 0xFF, 0, NONE},
        {"7 bits: clean byte masked", {0xC1}, std::nullopt, true, 1, 0x41, 0, NONE},
        {"7 bits: marked byte masked",
         {0xFF, 0x00, 0xC1},
         std::nullopt,
         true,
         3,
         0x41,
         SERIAL_PARITY_ERROR,
         NONE},
        {"7 bits: doubled FF", {0xFF, 0xFF}, std::nullopt, true, 2, 0x7F, 0, NONE},
        {"empty", {}, std::nullopt, false, 0, 0, 0, NONE},
        {"half a mark: FF", {0xFF}, counts(1, 0, 0, 0), false, 0, 0, 0, NONE},
        {"half a mark: FF 00", {0xFF, 0x00}, counts(1, 0, 0, 1), false, 0, 0, 0, NONE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LineErrorCounts* pending = row.pending ? &*row.pending : nullptr;
        const SerialDecoded d = serial_decode(row.stream, pending, row.sevenBit);
        EXPECT_EQ(d.consumed, row.consumed);
        if (d.consumed == 0) continue;
        EXPECT_EQ(d.byte, row.byte);
        EXPECT_EQ(d.status, row.status);
        EXPECT_EQ(d.used.frame, row.used.frame);
        EXPECT_EQ(d.used.parity, row.used.parity);
        EXPECT_EQ(d.used.brk, row.used.brk);
        EXPECT_EQ(d.used.overrun, row.used.overrun);
    }
}

// A whole stream, decoded character by character as the port does it.
TEST(SerialDecode, StreamOfMixedCharacters) {
    const std::vector<std::uint8_t> stream = {0x55, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
                                              0xFF, 0x00, 0x41, 0xFF, 0x42, 0x00};
    std::vector<std::uint16_t> words;
    std::span<const std::uint8_t> rest(stream);
    for (;;) {
        const SerialDecoded d = serial_decode(rest, nullptr, false);
        if (d.consumed == 0) break;
        words.push_back(static_cast<std::uint16_t>(d.status | d.byte));
        rest = rest.subspan(d.consumed);
    }
    EXPECT_TRUE(rest.empty());
    const std::vector<std::uint16_t> expected = {
        0x0055, 0x00FF, SERIAL_BREAK | 0x00, SERIAL_PARITY_ERROR | 0x41, 0x00FF, 0x0042, 0x0000};
    EXPECT_EQ(words, expected);
}

}  // namespace
