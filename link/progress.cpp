#include "link/progress.h"
#include "link/progress_internal.h"

#include <string>

#include "link/serial_line.h"
#include "link/translate.h"
#include "platform/platform.h"

namespace {

constexpr std::uint64_t REDRAW_MS = 100;

}  // namespace

std::string progress_text(std::uint16_t received, std::uint16_t announced, std::uint8_t settings) {
    const unsigned percent = announced == 0 ? 100 : static_cast<unsigned>(received * 100u / announced);
    const LineFormat line = line_format(settings);
    // What is left of the frame: the rest of the payload and the checksum.
    const std::uint64_t bitsLeft = static_cast<std::uint64_t>(announced - received + 1) *
                                   line.bits_per_character();
    const std::uint64_t secondsLeft = (bitsLeft + line.baud - 1) / line.baud;
    const std::string counts = std::to_string(received) + "/" + std::to_string(announced);
    // With the whole payload in, only the checksum is left: no time worth telling.
    if (received >= announced) return fill(tr("Receiving report: {1} bytes (100%)"), {counts});
    if (secondsLeft >= 60) {
        return fill(tr("Receiving report: {1} bytes ({2}%), {3} min {4} s left"),
                    {counts, std::to_string(percent), std::to_string(secondsLeft / 60),
                     std::to_string(secondsLeft % 60)});
    }
    return fill(tr("Receiving report: {1} bytes ({2}%), {3} s left"),
                {counts, std::to_string(percent), std::to_string(secondsLeft)});
}

TransferProgress::TransferProgress(std::uint16_t announced)
    : announced_(announced), settings_(line_settings_byte(lineSettings)) {
    if (announced == 0 || !status_line_available()) return;
    const LineFormat line = line_format(settings_);
    const unsigned perTwentieth = line.baud / line.bits_per_character() / 20;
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
    if (!shown_ || count < nextCheck_) return;
    nextCheck_ = static_cast<std::uint32_t>(count) + stride_;
    const std::uint64_t now = clock_ms();
    if (now - drawnAt_ < REDRAW_MS) return;
    drawnAt_ = now;
    status_line_show(progress_text(count, announced_, settings_));
}
