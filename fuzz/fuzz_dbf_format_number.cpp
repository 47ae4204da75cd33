// Formats arbitrary text: bytes 0-1 are the width and 2-3 the decimals
// (little-endian, signed), the rest the text. The field gets a buffer of
// exactly its width, so any write beyond it is caught; a refusal must
// leave it untouched, and a field must hold only a right-justified number.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dbf/dbf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const auto width = static_cast<std::int16_t>(data[0] | data[1] << 8);
    const auto decimals = static_cast<std::int16_t>(data[2] | data[3] << 8);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);  // ends at its first NUL

    const std::size_t room = width > 0 && width <= 512 ? static_cast<std::size_t>(width) : 1;
    if (width > 512) return 0;
    std::vector<char> field(room, '#');
    const std::int16_t result = dbf_format_number(text.c_str(), width, decimals, field.data());
    if (result != 0) {
        if (result != 1) __builtin_trap();
        for (char c : field) {
            if (c != '#') __builtin_trap();
        }
        return 0;
    }
    if (width <= 0 || decimals < 0) __builtin_trap();
    bool begun = false;
    for (std::size_t i = 0; i < room; ++i) {
        const char c = field[i];
        if (c == ' ') {
            if (begun) __builtin_trap();  // spaces only on the left
            continue;
        }
        begun = true;
        if (std::strchr("0123456789.-", c) == nullptr) __builtin_trap();
        if (c == '-' && i > 0 && field[i - 1] != ' ') __builtin_trap();
        if (c == '.' && (decimals == 0 || i != room - static_cast<std::size_t>(decimals) - 1))
            __builtin_trap();
    }
    if (!begun) __builtin_trap();
    if (decimals > 0 && field[room - static_cast<std::size_t>(decimals) - 1] != '.') __builtin_trap();
    return 0;
}
