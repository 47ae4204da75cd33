#include "link/progress.h"

#include <string>

#include "link/run_record.h"
#include "link/serial_line.h"
#include "platform/platform.h"

namespace {

constexpr std::uint64_t REDRAW_MS = 100;

unsigned baud(std::uint8_t settings) {
    static constexpr unsigned SPEEDS[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
    return SPEEDS[settings >> 5];
}

// Start bit, data bits, parity bit, stop bits.
unsigned bits_per_character(std::uint8_t settings) {
    const unsigned parity = ((settings >> 3) & 0x01) != 0 ? 1 : 0;  // 01 odd, 11 even; x0 none
    return 1 + 5 + (settings & 0x03) + parity + ((settings & 0x04) != 0 ? 2 : 1);
}

}  // namespace

std::string progress_text(std::uint16_t received, std::uint16_t announced, std::uint8_t settings) {
    const unsigned percent = announced == 0 ? 100 : static_cast<unsigned>(received * 100u / announced);
    // What is left of the frame: the rest of the payload and the checksum.
    const std::uint64_t bitsLeft =
        static_cast<std::uint64_t>(announced - received + 1) * bits_per_character(settings);
    const std::uint64_t secondsLeft = (bitsLeft + baud(settings) - 1) / baud(settings);
    std::string text = "Recebendo relatorio: " + std::to_string(received) + "/" + std::to_string(announced) +
                       " bytes (" + std::to_string(percent) + "%), faltam ";
    if (secondsLeft >= 60) text += std::to_string(secondsLeft / 60) + " min ";
    text += std::to_string(secondsLeft % 60) + " s";
    return text;
}

TransferProgress::TransferProgress(std::uint16_t announced)
    : announced_(announced), settings_(line_settings_byte(lineSettings)) {
    runRecord.lengthKnown = true;
    runRecord.announced = announced;
    if (announced == 0 || !status_line_available()) return;
    const unsigned perTwentieth = baud(settings_) / bits_per_character(settings_) / 20;
    stride_ = static_cast<std::uint16_t>(perTwentieth > 0 ? perTwentieth : 1);
    nextCheck_ = stride_;
    shown_ = true;
    drawnAt_ = clock_ms();
    status_line_show(progress_text(0, announced_, settings_));
}

TransferProgress::~TransferProgress() {
    if (shown_) status_line_erase();
}

void TransferProgress::received(std::uint16_t count) {
    runRecord.received = count;
    log_fatal_counts(count, 0);
    if (!shown_ || count < nextCheck_) return;
    nextCheck_ = static_cast<std::uint32_t>(count) + stride_;
    const std::uint64_t now = clock_ms();
    if (now - drawnAt_ < REDRAW_MS) return;
    drawnAt_ = now;
    status_line_show(progress_text(count, announced_, settings_));
}

void transfer_failed(std::string_view) { status_line_erase(); }
