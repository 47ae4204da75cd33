// The program's whole contact with the serial port and the keyboard.
#pragma once

#include <cstdint>

// Serial-line settings of the run. Each field already holds the bit pattern
// it contributes to the BIOS settings byte; port is the port index.
struct LineSettings {
    std::int16_t port;            // 0 = COM1, 1 = COM2
    std::int16_t speedBits;       // bits 7-5: 0x00 (110) .. 0xE0 (9600)
    std::int16_t parityBits;      // bits 4-3: 0x00 none, 0x08 odd, 0x18 even
    std::int16_t wordLengthBits;  // bits 1-0: 0x02 seven, 0x03 eight
    std::int16_t stopBits;        // bit 2: 0x00 one, 0x04 two
};

// Starts as COM1, 9600 baud, no parity, 8 data bits, 1 stop bit.
extern LineSettings lineSettings;

inline constexpr std::uint16_t DATA_READY = 0x0100;
inline constexpr std::uint16_t RECEIVE_ERROR_MASK = 0x9E00;

std::uint16_t com_init(std::uint8_t settings, std::uint8_t port);
std::uint16_t com_status(std::uint8_t port);
bool com_receive(std::uint8_t* byte);
bool esc_pressed();
