#include "app/cheque.h"

#include <array>

#include "link/report.h"

std::span<ChequeRecord> chequeArray;

namespace {

std::uint16_t big_endian_16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint32_t big_endian_32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 |
           std::uint32_t{bytes[3]};
}

}  // namespace

void read_cheque(std::uint16_t index) {
    std::array<std::uint8_t, CHEQUE_RECORD_BYTES> raw;
    for (auto& byte : raw) byte = next_report_byte();

    ChequeRecord& cheque = chequeArray[index];
    cheque.day = static_cast<std::int8_t>(raw[0]);
    cheque.month = static_cast<std::int8_t>(raw[1]);
    cheque.spare = raw[2];
    cheque.payee = big_endian_16(&raw[3]);
    cheque.bank = big_endian_16(&raw[5]);
    cheque.amountCents = big_endian_32(&raw[7]);
    cheque.amountPrefix = big_endian_32(&raw[11]);
}
