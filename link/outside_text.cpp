#include "link/outside_text.h"

#include <cstdint>

namespace {

void append_escaped(std::string& out, unsigned char byte) {
    constexpr char HEX[] = "0123456789ABCDEF";
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0F];
}

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence of a character other than a
// control that starts text[at], or 0 when there is none.
std::size_t printable_sequence(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0x20 && lead < 0x7F) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;  // a control, a continuation byte, or a lead byte no valid sequence has
    }
    if (text.size() - at < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!continuation(byte)) return 0;
        code = code << 6 | (byte & 0x3Fu);
    }
    constexpr std::uint32_t SHORTEST[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < SHORTEST[length]) return 0;           // overlong
    if (code >= 0xD800 && code <= 0xDFFF) return 0;  // a surrogate
    if (code > 0x10FFFF) return 0;
    if (code >= 0x80 && code <= 0x9F) return 0;  // a C1 control
    // Bidirectional embeddings, overrides and isolates: they reorder what
    // follows on the line, so that a name could show the text of another.
    if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) return 0;
    return length;
}

}  // namespace

std::string shown_text(std::string_view outside) {
    std::string out;
    out.reserve(outside.size());
    for (std::size_t at = 0; at < outside.size();) {
        const std::size_t length = printable_sequence(outside, at);
        if (length == 0) {
            append_escaped(out, static_cast<unsigned char>(outside[at]));
            ++at;
        } else {
            out.append(outside.substr(at, length));
            at += length;
        }
    }
    return out;
}
