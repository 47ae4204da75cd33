#include "tools/qrd_frame.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <istream>
#include <random>
#include <sstream>

namespace qrdsim {
namespace {

struct FieldRange {
    const char* name;
    std::int64_t min;
    std::int64_t max;
};

constexpr std::array<FieldRange, 7> FIELDS = {{
    {"day", -128, 255},
    {"month", -128, 255},
    {"spare", -128, 255},
    {"payee", -32768, 65535},
    {"bank", -32768, 65535},
    {"amountCents", 0, 4294967295},
    {"amountPrefix", 0, 4294967295},
}};

// A signed decimal or 0x-hex number that must take the whole word. Leading
// zeros stay decimal: "010" is ten, not eight.
std::optional<std::int64_t> parse_number(std::string_view word) {
    bool negative = false;
    if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
        negative = word[0] == '-';
        word.remove_prefix(1);
    }
    int base = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        word.remove_prefix(2);
    }
    if (word.empty() || word[0] == '-' || word[0] == '+') return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    if (end != word.data() + word.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range)
        return negative ? INT64_MIN : INT64_MAX;  // the range check names it
    if (ec != std::errc()) return std::nullopt;
    return negative ? -value : value;
}

std::string_view strip_comment(std::string_view line) {
    if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    return line;
}

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t\r\v\f", at);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \t\r\v\f", start);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

void put_be(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::vector<Cheque>> parse_cheques(std::istream& in, const std::string& name,
                                                 std::string& error) {
    std::vector<Cheque> cheques;
    std::string line;
    for (int lineNumber = 1; std::getline(in, line); ++lineNumber) {
        const auto words = split_words(strip_comment(line));
        if (words.empty()) continue;
        const std::string where = name + ":" + std::to_string(lineNumber) + ": ";
        if (words.size() != FIELDS.size()) {
            error = where +
                    "expected 7 numbers (day month spare payee bank amountCents "
                    "amountPrefix), found " +
                    std::to_string(words.size());
            return std::nullopt;
        }
        std::array<std::int64_t, 7> values{};
        for (std::size_t i = 0; i < FIELDS.size(); ++i) {
            const auto value = parse_number(words[i]);
            if (!value) {
                error = where + FIELDS[i].name + " '" + std::string(words[i]) + "' is not a number";
                return std::nullopt;
            }
            if (*value < FIELDS[i].min || *value > FIELDS[i].max) {
                error = where + FIELDS[i].name + " " + std::string(words[i]) + " is out of range (" +
                        std::to_string(FIELDS[i].min) + ".." + std::to_string(FIELDS[i].max) + ")";
                return std::nullopt;
            }
            values[i] = *value;
        }
        if ((cheques.size() + 1) * CHEQUE_SIZE > MAX_PAYLOAD) {
            error = where + "more cheques than a 16-bit length can announce (4369 at most)";
            return std::nullopt;
        }
        cheques.push_back(Cheque{static_cast<std::int32_t>(values[0]), static_cast<std::int32_t>(values[1]),
                                 static_cast<std::int32_t>(values[2]), static_cast<std::int32_t>(values[3]),
                                 static_cast<std::int32_t>(values[4]), static_cast<std::uint32_t>(values[5]),
                                 static_cast<std::uint32_t>(values[6])});
    }
    if (in.bad()) {
        error = name + ": read error";
        return std::nullopt;
    }
    return cheques;
}

std::string format_cheques(const std::vector<Cheque>& cheques) {
    std::ostringstream out;
    out << "# day month spare payee bank amountCents amountPrefix\n";
    for (const Cheque& c : cheques) {
        out << c.day << ' ' << c.month << ' ' << c.spare << ' ' << c.payee << ' ' << c.bank << ' '
            << c.amountCents << ' ' << c.amountPrefix << '\n';
    }
    return out.str();
}

std::vector<Cheque> random_cheques(std::size_t count, std::uint64_t seed) {
    // The engine's output is fixed by the language standard; the library's
    // distributions are not, so values are cut from the raw output.
    std::mt19937_64 engine(seed);
    auto below = [&](std::uint64_t bound) { return engine() % bound; };
    std::vector<Cheque> cheques;
    cheques.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Cheque c;
        c.day = static_cast<std::int32_t>(1 + below(31));
        c.month = static_cast<std::int32_t>(1 + below(12));
        c.spare = 0;
        c.payee = static_cast<std::int32_t>(below(65536));
        c.bank = static_cast<std::int32_t>(1 + below(999));
        c.amountCents = static_cast<std::uint32_t>(below(100'000'000));
        c.amountPrefix = 0;
        cheques.push_back(c);
    }
    return cheques;
}

std::vector<std::uint8_t> encode_cheques(const std::vector<Cheque>& cheques) {
    std::vector<std::uint8_t> out;
    out.reserve(cheques.size() * CHEQUE_SIZE);
    for (const Cheque& c : cheques) {
        put_be(out, static_cast<std::uint32_t>(c.day), 1);
        put_be(out, static_cast<std::uint32_t>(c.month), 1);
        put_be(out, static_cast<std::uint32_t>(c.spare), 1);
        put_be(out, static_cast<std::uint32_t>(c.payee), 2);
        put_be(out, static_cast<std::uint32_t>(c.bank), 2);
        put_be(out, c.amountCents, 4);
        put_be(out, c.amountPrefix, 4);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text, std::string& error) {
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == ',' || c == ':') {
            if (high >= 0) {
                error = "hex payload: a byte needs two digits";
                return std::nullopt;
            }
            continue;
        }
        const int digit = hex_digit(c);
        if (digit < 0) {
            error = std::string("hex payload: '") + c + "' is not a hex digit";
            return std::nullopt;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    if (high >= 0) {
        error = "hex payload: a byte needs two digits";
        return std::nullopt;
    }
    if (bytes.size() > MAX_PAYLOAD) {
        error = "hex payload: more than 65535 bytes";
        return std::nullopt;
    }
    return bytes;
}

std::vector<std::uint8_t> garbage_bytes(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 engine(seed ^ 0x9E3779B97F4A7C15u);  // not the cheques' sequence
    std::vector<std::uint8_t> bytes;
    bytes.reserve(count);
    while (bytes.size() < count) {
        const auto b = static_cast<std::uint8_t>(engine());
        if (b != SYNC_BYTE) bytes.push_back(b);
    }
    return bytes;
}

std::vector<std::uint8_t> build_frame(const std::vector<std::uint8_t>& payload, const FrameOptions& options) {
    const std::uint16_t length = options.announcedLength.value_or(static_cast<std::uint16_t>(payload.size()));
    std::uint8_t sum = 0;
    for (std::uint8_t b : payload) sum = static_cast<std::uint8_t>(sum + b);
    if (options.badChecksum) sum = static_cast<std::uint8_t>(sum + 1);

    std::vector<std::uint8_t> frame;
    frame.reserve(payload.size() + 4);
    frame.push_back(SYNC_BYTE);
    frame.push_back(static_cast<std::uint8_t>(length >> 8));
    frame.push_back(static_cast<std::uint8_t>(length & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(sum);
    return frame;
}

}  // namespace qrdsim
