// Reception of the one report frame of a run: sync byte 0x55, payload length
// (two bytes, high first), payload, 8-bit sum of the payload bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::uint8_t SYNC_BYTE = 0x55;
inline constexpr std::uint16_t REPORT_RECORD_SIZE = 15;  // bytes of one cheque in the payload
inline constexpr std::uint16_t REPORT_CAPACITY = 390 * REPORT_RECORD_SIZE;

// The transfer's failure messages, each a console line.
inline constexpr std::string_view COMMUNICATION_ERROR_MESSAGE = "Erro: falha na comunicacao";
inline constexpr std::string_view CHECKSUM_ERROR_MESSAGE = "Erro: checksum";
inline constexpr std::string_view OVERSIZE_ERROR_MESSAGE = "Erro: relatorio maior que 5850 bytes";
static_assert(REPORT_CAPACITY == 5850, "the message names the capacity");

struct ReportBuffer {
    std::uint8_t payload[REPORT_CAPACITY];  // the received payload
    std::uint16_t cursor;                   // next byte next_report_byte hands out; <= REPORT_CAPACITY
    std::uint16_t length;                   // payload length of the frame; <= REPORT_CAPACITY
};

extern ReportBuffer reportBuffer;

// Configures the port, prompts, names the port's other holders on standard
// error, waits for the machine and receives one frame; true when its
// checksum matched. Prints its own messages (none after ESC). A frame announcing more than REPORT_CAPACITY
// bytes is refused right after its length bytes, and its length is not stored.
bool receive_report();
// The payload byte at the cursor, which advances. At the end of the area it
// answers 0 and stays put: nothing beyond the area is ever read.
std::uint8_t next_report_byte();
// Whole cheque records in the payload; a trailing remainder is ignored.
std::uint16_t report_record_count();
