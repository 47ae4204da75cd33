// How far the report has come, on a terminal's standard error: one line,
// redrawn at most ten times a second, erased before the next console text.
// Standard output never changes for it.
#pragma once

#include <cstdint>
#include <string>

// Lives while the payload arrives; its line is gone on every way out.
class TransferProgress {
public:
    explicit TransferProgress(std::uint16_t announced);
    ~TransferProgress();
    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

    // After each payload byte: count bytes are in. Reads the clock only
    // every few bytes, and draws only when a tenth of a second has passed.
    void received(std::uint16_t count);

private:
    std::uint16_t announced_;
    std::uint8_t settings_;        // the line's BIOS settings byte
    bool shown_ = false;           // the line is drawn and redrawn
    std::uint16_t stride_ = 1;     // bytes between clock readings: about 1/20 s of the line
    std::uint32_t nextCheck_ = 0;  // byte count at which the clock is read next
    std::uint64_t drawnAt_ = 0;    // clock_ms of the last drawing
};
