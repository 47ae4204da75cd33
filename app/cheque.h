// Cheque records of the report and the array the export keeps them in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "link/report.h"

// Bytes of one cheque record in the report payload.
inline constexpr std::size_t CHEQUE_RECORD_BYTES = REPORT_RECORD_SIZE;

// One decoded cheque. Values wider than a byte arrive big-endian.
struct ChequeRecord {
    std::int8_t day;             // byte 0; 128-255 count as -128 to -1
    std::int8_t month;           // byte 1, same rule
    std::uint8_t spare;          // byte 2, kept and never read
    std::uint16_t payee;         // bytes 3-4; its bit pattern is used as signed
    std::uint16_t bank;          // bytes 5-6; used as signed
    std::uint32_t amountCents;   // bytes 7-10: the amount in hundredths
    std::uint32_t amountPrefix;  // bytes 11-14: digits printed before the whole units
};

// The cheques of the report being exported, element i holding cheque i: a
// view of the export run's memory, set and emptied by ExportViews.
extern std::span<ChequeRecord> chequeArray;

// Decodes the next 15 payload bytes into element index of chequeArray.
// The export calls it once per cheque, in order, so call i reads cheque i.
void read_cheque(std::uint16_t index);
