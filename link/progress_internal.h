// The progress line's text, for progress.cpp and its test: a pure function
// of the counts and the line, checked there as a table of cases.
#pragma once

#include <cstdint>
#include <string>

// "Receiving report: 2340/5850 bytes (40%), 4 s left", in the user's
// language: received of announced payload bytes, and the time the rest of
// the frame (payload and checksum) takes at the line's speed and format;
// once the whole payload is in, the count alone.
std::string progress_text(std::uint16_t received, std::uint16_t announced, std::uint8_t settings);
