// What the simulated QRD500 sends: the report payload built from cheques,
// random cheques or raw bytes, and the frame around it. Kept apart from the
// program's own decoding on purpose, so that a test of the program against
// the simulator is not the same code checking itself.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrdsim {

inline constexpr std::uint8_t SYNC_BYTE = 0x55;
inline constexpr std::size_t CHEQUE_SIZE = 15;
inline constexpr std::size_t MAX_PAYLOAD = 65535;  // what the 16-bit length can announce

// One cheque as the machine stores it. The signed fields keep the value the
// user wrote (day -1, bank -99); encoding takes their bit patterns.
struct Cheque {
    std::int32_t day = 0;            // -128..255, sent as one byte
    std::int32_t month = 0;          // -128..255, sent as one byte
    std::int32_t spare = 0;          // -128..255, sent as one byte
    std::int32_t payee = 0;          // -32768..65535, sent as two bytes
    std::int32_t bank = 0;           // -32768..65535, sent as two bytes
    std::uint32_t amountCents = 0;   // sent as four bytes
    std::uint32_t amountPrefix = 0;  // sent as four bytes
};

// Parses a file of cheques: one cheque a line, seven numbers in the order
// above, decimal (with sign) or 0x-hex; '#' starts a comment. On failure
// returns nothing and sets error to "name:line: reason".
std::optional<std::vector<Cheque>> parse_cheques(std::istream& in, const std::string& name,
                                                 std::string& error);

// The text form parse_cheques reads back: a header comment, then one line
// a cheque.
std::string format_cheques(const std::vector<Cheque>& cheques);

// count ordinary cheques (dates, banks and amounts an office would see),
// the same ones for the same seed on every machine.
std::vector<Cheque> random_cheques(std::size_t count, std::uint64_t seed);

// The 15 bytes of each cheque, back to back, big-endian.
std::vector<std::uint8_t> encode_cheques(const std::vector<Cheque>& cheques);

// Hex digit pairs, optionally separated by spaces, commas or colons.
std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text, std::string& error);

// count bytes that are never the sync byte, from the seed.
std::vector<std::uint8_t> garbage_bytes(std::size_t count, std::uint64_t seed);

struct FrameOptions {
    std::optional<std::uint16_t> announcedLength;  // in place of the payload's size
    bool badChecksum = false;                      // send the sum plus one
};

// 0x55, length high byte, low byte, payload, 8-bit sum of the payload.
// The checksum always covers the payload as sent, whatever length is
// announced.
std::vector<std::uint8_t> build_frame(const std::vector<std::uint8_t>& payload, const FrameOptions& options);

}  // namespace qrdsim
