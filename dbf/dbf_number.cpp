// The text of numeric fields: right-justified, with exactly the field's
// decimals, surplus decimals cut off and never rounded.
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"

namespace {

constexpr int MAX_NUMBER_TEXT = 64;  // characters, leading spaces included

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Refused besides what is no decimal number: a point with no digit directly
// in front of it, a minus sign behind anything counted, and a plus sign that
// is not the first character. The copy that formatting makes from the
// significant start would otherwise take bytes that are not the number's.
std::int16_t dbf_parse_number(const char* text, const char** significantStart,
                              std::int16_t* significantLength, std::int16_t* textDecimals) {
    int i = 0;
    while (text[i] == ' ') ++i;
    if (text[i] == '\0') return 1;
    const int first = i;

    const char* start = nullptr;
    bool nonZeroDigit = false;
    bool minus = false;
    bool plus = false;
    int pointAt = 0;  // k + 1 when the point was noted, else 0
    int k = 0;
    for (; text[i] != '\0'; ++i) {
        if (i >= MAX_NUMBER_TEXT) return 1;
        const char c = text[i];
        if (c == '0') {
            if (start != nullptr) ++k;  // else a leading zero, skipped
        } else if (c >= '1' && c <= '9') {
            nonZeroDigit = true;
            if (start == nullptr) start = text + i;
            ++k;
        } else if (c == '.') {
            if (pointAt != 0) return 1;
            if (i == first || !is_digit(text[i - 1])) return 1;
            if (text[i - 1] == '0' && k == 0) k = 1;  // that zero is the whole-number part
            if (text[i + 1] == '\0') break;           // a trailing point: no decimals (k > 0 here)
            pointAt = k + 1;
            if (start == nullptr) start = text + i - 1;
            ++k;
        } else if (c == '-') {
            if (minus || k != 0 || pointAt != 0) return 1;
            minus = true;
            start = text + i;
            ++k;
        } else if (c == '+') {
            if (plus || i != first) return 1;
            plus = true;
        } else {
            return 1;
        }
    }

    *significantStart = start;
    *significantLength = static_cast<std::int16_t>(nonZeroDigit ? k : 0);
    *textDecimals = static_cast<std::int16_t>(pointAt != 0 ? k - pointAt : 0);
    return 0;
}

std::int16_t dbf_format_number(const char* text, std::int16_t width, std::int16_t decimals,
                               char* destination) {
    if (width <= 0 || decimals < 0) return 1;
    if (decimals > 0 && width < decimals + 2) return 1;

    const char* start = nullptr;
    std::int16_t length = 0;
    std::int16_t textDecimals = 0;
    if (dbf_parse_number(text, &start, &length, &textDecimals) != 0) return 1;

    if (length == 0) {
        // Zero: no sign, one zero in front of the point.
        std::memset(destination, ' ', static_cast<std::size_t>(width));
        char* end = destination + width;
        if (decimals > 0) {
            std::memset(end - decimals, '0', static_cast<std::size_t>(decimals));
            end[-decimals - 1] = '.';
            end[-decimals - 2] = '0';
        } else {
            end[-1] = '0';
        }
        return 0;
    }

    const int room = decimals > 0 ? width - decimals - 1 : width;
    const int whole = textDecimals > 0 ? length - textDecimals - 1 : length;
    if (whole > room) return 1;
    const int kept = decimals < textDecimals ? decimals : textDecimals;

    char* out = destination;
    std::memset(out, ' ', static_cast<std::size_t>(room - whole));
    out += room - whole;
    std::memcpy(out, start, static_cast<std::size_t>(whole));
    out += whole;
    if (decimals > 0) {
        *out++ = '.';
        std::memcpy(out, start + whole + 1, static_cast<std::size_t>(kept));
        out += kept;
        std::memset(out, '0', static_cast<std::size_t>(decimals - kept));
    }
    return 0;
}
