// The program's whole contact with the serial port and the keyboard: the
// BIOS-style status words of the platform, composed and tested here.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Serial-line settings of the run. Each field already holds the bit pattern
// it contributes to the BIOS settings byte; port is the port index.
struct LineSettings {
    std::int16_t port;            // 0 = COM1, 1 = COM2
    std::int16_t speedBits;       // bits 7-5: 0x00 (110) .. 0xE0 (9600)
    std::int16_t parityBits;      // bits 4-3: 0x00 none, 0x08 odd, 0x18 even
    std::int16_t wordLengthBits;  // bits 1-0: 0x02 seven, 0x03 eight
    std::int16_t stopBits;        // bit 2: 0x00 one, 0x04 two

    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// Starts as COM1, 9600 baud, no parity, 8 data bits, 1 stop bit.
extern LineSettings lineSettings;

inline constexpr std::uint16_t DATA_READY = SERIAL_DATA_READY;
// Overrun, parity, framing, break and time-out: any of them fails a receive.
inline constexpr std::uint16_t RECEIVE_ERROR_MASK = SERIAL_OVERRUN | SERIAL_PARITY_ERROR |
                                                    SERIAL_FRAMING_ERROR | SERIAL_BREAK | SERIAL_TIME_OUT;
static_assert(RECEIVE_ERROR_MASK == 0x9E00);
inline constexpr int ESC_KEY = KBD_ESC;

// The BIOS settings byte of the line: speed | parity | word length | stop bits.
std::uint8_t line_settings_byte(const LineSettings& settings);

// The speeds in baud, by the value of bits 7-5 of the settings byte.
inline constexpr std::uint16_t LINE_SPEEDS[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

// A settings byte in the usual words: 9600 8N1.
struct LineFormat {
    unsigned baud;
    char parity;        // 'N', 'O' or 'E'
    unsigned dataBits;  // 5-8
    unsigned stopBits;  // 1 or 2

    // Start bit, data bits, parity bit and stop bits of one character.
    unsigned bits_per_character() const { return 1 + dataBits + (parity != 'N' ? 1 : 0) + stopBits; }
};

// Bits 4-3 of the settings byte: 01 odd, 11 even, x0 none.
LineFormat line_format(std::uint8_t settings);
inline LineFormat line_format(const LineSettings& settings) {
    return line_format(line_settings_byte(settings));
}

// Configures the port: true when it is open and configured, false when not,
// and the platform's last error says why.
[[nodiscard]] bool com_init(std::uint8_t settings, std::uint8_t port);
// Never waits.
std::uint16_t com_status(std::uint8_t port);
// Takes one character from lineSettings.port, waiting at most the receive
// time-out. Stores the low byte of the status word whatever happened; true
// when no bit of RECEIVE_ERROR_MASK is set.
bool com_receive(std::uint8_t* byte);
// True when a key was waiting and it was ESC; any other key is read and lost.
bool esc_pressed();
