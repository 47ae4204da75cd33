// Reception of the one report frame of a run.
#pragma once

#include <cstdint>

inline constexpr std::uint8_t SYNC_BYTE = 0x55;
inline constexpr std::uint16_t REPORT_CAPACITY = 5850;  // 390 cheques of 15 bytes

struct ReportBuffer {
    std::uint8_t payload[REPORT_CAPACITY];  // the received payload
    std::uint16_t cursor;                   // next byte next_report_byte hands out
    std::uint16_t length;                   // payload length announced by the frame
};

extern ReportBuffer reportBuffer;

// Prompts, waits for the machine and receives one frame; true when its
// checksum matched. Prints its own messages (none after ESC).
bool receive_report();
std::uint8_t next_report_byte();
std::uint16_t report_record_count();
