// Turning the byte stream of a port read with parity marking on back into
// characters with their line status. With INPCK|PARMRK the kernel passes a
// character that had a parity or framing error as FF 00 X, a break as
// FF 00 00 and a good 0xFF as FF FF. Framing and parity look the same in the
// stream, and overruns are not in it at all; the driver's error counters
// (TIOCGICOUNT), where it has them, tell these apart. No I/O here, so that
// every case can be checked on made-up streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/platform.h"

// Error counts of the driver not yet put down to a character.
struct LineErrorCounts {
    std::uint32_t frame = 0;    // framing errors
    std::uint32_t parity = 0;   // parity errors
    std::uint32_t brk = 0;      // breaks
    std::uint32_t overrun = 0;  // characters lost in the UART or the driver's buffer
};

struct SerialDecoded {
    std::size_t consumed = 0;  // bytes of the stream taken; 0 when more are needed
    std::uint8_t byte = 0;     // the character (masked to 7 bits for 7-bit words)
    std::uint16_t status = 0;  // SERIAL_* bits of this character
    LineErrorCounts used;      // the part of pending this character accounts for
};

// Decodes the first character of queued. consumed is 0 while queued is empty
// or holds only the start of a mark (FF, or FF 00). pending is null when the
// driver keeps no counters: a mark is then a parity error, FF 00 00 a break,
// and overruns go unseen.
SerialDecoded serial_decode(std::span<const std::uint8_t> queued, const LineErrorCounts* pending,
                            bool sevenBit);
