#include "platform/posix/serial_decode.h"

namespace {

constexpr std::uint8_t MARK = 0xFF;

// Which error a marked character had. The counters decide when they can;
// each error counted is put down to one mark only.
void classify_mark(SerialDecoded& out, const LineErrorCounts* pending) {
    const bool nul = out.byte == 0x00;
    if (pending != nullptr) {
        if (nul && pending->brk > 0) {
            out.status |= SERIAL_BREAK;
            out.used.brk = 1;
            return;
        }
        if (pending->frame > 0) {
            out.status |= SERIAL_FRAMING_ERROR;
            out.used.frame = 1;
            return;
        }
        if (pending->parity > 0) {
            out.status |= SERIAL_PARITY_ERROR;
            out.used.parity = 1;
            return;
        }
    }
    out.status |= nul ? SERIAL_BREAK : SERIAL_PARITY_ERROR;
}

}  // namespace

SerialDecoded serial_decode(std::span<const std::uint8_t> queued, const LineErrorCounts* pending,
                            bool sevenBit) {
    SerialDecoded out;
    if (queued.empty()) return out;
    if (queued[0] != MARK) {
        out.consumed = 1;
        out.byte = queued[0];
    } else if (queued.size() < 2) {
        return out;
    } else if (queued[1] == MARK) {
        out.consumed = 2;
        out.byte = MARK;
    } else if (queued[1] != 0x00) {
        // The kernel never sends FF followed by anything else; take the FF
        // as a byte of its own and leave the next one for the next call.
        out.consumed = 1;
        out.byte = MARK;
    } else if (queued.size() < 3) {
        return out;
    } else {
        out.consumed = 3;
        out.byte = queued[2];
        classify_mark(out, pending);
    }
    // An overrun is counted, never marked: it goes on the character read
    // next, the nearest one can tell.
    if (pending != nullptr && pending->overrun > 0) {
        out.status |= SERIAL_OVERRUN;
        out.used.overrun = pending->overrun;
    }
    if (sevenBit) out.byte &= 0x7F;
    return out;
}
