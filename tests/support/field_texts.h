// The texts of a table's fields as the tests spell them out. Header only.
#pragma once

#include <cstdio>
#include <string>

namespace support {

// text right-aligned in width, as numeric fields are stored; a longer text
// is left as it is.
inline std::string right(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// value in two digits, with a leading zero.
inline std::string two_digits(int value) {
    char text[12];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

}  // namespace support
