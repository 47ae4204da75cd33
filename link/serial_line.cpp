#include "link/serial_line.h"

#include "platform/platform.h"

LineSettings lineSettings = {0, 0xE0, 0x00, 0x03, 0x00};

std::uint8_t line_settings_byte(const LineSettings& settings) {
    return static_cast<std::uint8_t>(
        (settings.speedBits | settings.parityBits | settings.wordLengthBits | settings.stopBits) & 0xFF);
}

LineFormat line_format(std::uint8_t settings) {
    const unsigned parityBits = (settings >> 3) & 0x03;
    return LineFormat{LINE_SPEEDS[settings >> 5],
                      parityBits == 1   ? 'O'
                      : parityBits == 3 ? 'E'
                                        : 'N',
                      5u + (settings & 0x03u), (settings & 0x04) != 0 ? 2u : 1u};
}

bool com_init(std::uint8_t settings, std::uint8_t port) { return serial_init(port, settings); }

std::uint16_t com_status(std::uint8_t port) { return serial_status(port); }

bool com_receive(std::uint8_t* byte) {
    const std::uint16_t word = serial_receive(static_cast<std::uint8_t>(lineSettings.port));
    *byte = static_cast<std::uint8_t>(word & 0xFF);
    return (word & RECEIVE_ERROR_MASK) == 0;
}

bool esc_pressed() { return kbd_key_waiting() && kbd_read_key() == ESC_KEY; }
