// What the machine sends, as bytes: one cheque's 15 bytes, and the frame
// around a payload. The one builder of test frames, for the unit tests'
// scripts, the reports given to the real program and the export's input.
// Header only, so that any test can use it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace support {

// Appends one cheque: day, month, a spare byte, then payee, bank, amount
// in cents and its prefix, each number high byte first (16, 16, 32 and 32
// bits).
inline void append_cheque(std::vector<std::uint8_t>& payload, int day, int month, int spare,
                          std::uint16_t payee, std::uint16_t bank, std::uint32_t amountCents,
                          std::uint32_t amountPrefix) {
    const auto be = [&payload](std::uint32_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) payload.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    be(static_cast<std::uint32_t>(day), 1);
    be(static_cast<std::uint32_t>(month), 1);
    be(static_cast<std::uint32_t>(spare), 1);
    be(payee, 2);
    be(bank, 2);
    be(amountCents, 4);
    be(amountPrefix, 4);
}

// The whole frame around payload: the sync byte 0x55, the length high byte
// first, the payload and its 8-bit sum.
inline std::vector<std::uint8_t> machine_frame(std::span<const std::uint8_t> payload) {
    // Sized once and filled in place: growing a three-byte vector by the
    // payload trips a false -Warray-bounds of g++ 12 at -O2.
    std::vector<std::uint8_t> frame(3 + payload.size() + 1);
    frame[0] = 0x55;
    frame[1] = static_cast<std::uint8_t>(payload.size() >> 8);
    frame[2] = static_cast<std::uint8_t>(payload.size() & 0xFF);
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        frame[3 + i] = payload[i];
        sum = static_cast<std::uint8_t>(sum + payload[i]);
    }
    frame.back() = sum;
    return frame;
}

}  // namespace support
