#include "link/translate.h"

#include <vector>

std::string fill(std::string_view text, std::initializer_list<std::string_view> parts) {
    const std::vector<std::string_view> list(parts);
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9' &&
            text[i + 2] == '}') {
            const auto n = static_cast<std::size_t>(text[i + 1] - '1');
            if (n < list.size()) {
                out += list[n];
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string amount_text(std::int64_t cents) {
    const bool portuguese = message_language().starts_with("pt");
    const char grouping = portuguese ? '.' : ',';
    const char decimal = portuguese ? ',' : '.';
    const bool negative = cents < 0;
    // In unsigned arithmetic: the most negative amount has no positive twin.
    const std::uint64_t magnitude =
        negative ? 0u - static_cast<std::uint64_t>(cents) : static_cast<std::uint64_t>(cents);
    const std::string whole = std::to_string(magnitude / 100);
    std::string out = negative ? "-" : "";
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0 && (whole.size() - i) % 3 == 0) out += grouping;
        out += whole[i];
    }
    const auto fraction = static_cast<unsigned>(magnitude % 100);
    out += decimal;
    out += static_cast<char>('0' + fraction / 10);
    out += static_cast<char>('0' + fraction % 10);
    return out;
}
