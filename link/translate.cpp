#include "link/translate.h"

#include <algorithm>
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

std::string amount_text(std::string_view cents, bool translated) {
    if (cents.empty() || cents.find_first_not_of("0123456789") != std::string_view::npos)
        return std::string(cents);
    const bool portuguese = translated && message_language().starts_with("pt");
    const char grouping = portuguese ? '.' : ',';
    const char decimal = portuguese ? ',' : '.';
    std::string digits(cents.substr(std::min(cents.find_first_not_of('0'), cents.size())));
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    const std::size_t whole = digits.size() - 2;
    std::string out;
    for (std::size_t i = 0; i < whole; ++i) {
        if (i > 0 && (whole - i) % 3 == 0) out += grouping;
        out += digits[i];
    }
    out += decimal;
    out += digits.substr(whole);
    return out;
}
