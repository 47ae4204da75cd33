// Numeric field text: right-justified numbers, or a refusal that writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"

namespace {

const std::string REFUSED;  // a field is never empty: empty means refused

struct NumberCase {
    const char* name;
    std::string text;
    int width;
    int decimals;
    std::string field;
};

std::string sp(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

// Formats into a destination with guard bytes on both sides, so that a
// write outside the field, or any write on a refusal, shows.
void check_all(const std::vector<NumberCase>& cases) {
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": \"" + c.text + "\"");
        const std::size_t width = c.width > 0 ? static_cast<std::size_t>(c.width) : 0;
        std::string destination(width + 8, '#');
        const std::int16_t result = dbf_format_number(c.text.c_str(), static_cast<std::int16_t>(c.width),
                                                      static_cast<std::int16_t>(c.decimals),
                                                      destination.data() + 4);
        if (c.field == REFUSED) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(destination, std::string(destination.size(), '#'));
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(destination, "####" + c.field + "####");
        }
    }
}

TEST(FormatNumber, Width20With2Decimals) {
    check_all({
        {"leading zero dropped", "0123.45", 20, 2, sp(14) + "123.45"},
        {"one zero kept in front of the point", "00.05", 20, 2, sp(16) + "0.05"},
        {"zero", "00.00", 20, 2, sp(16) + "0.00"},
        {"decimals filled", "7", 20, 2, sp(16) + "7.00"},
        {"trailing point", "12.", 20, 2, sp(15) + "12.00"},
        {"surplus decimal cut", "12.345", 20, 2, sp(15) + "12.34"},
        {"cut, never rounded", "99.999", 20, 2, sp(15) + "99.99"},
        {"minus sign", "-7.5", 20, 2, sp(15) + "-7.50"},
        {"plus sign dropped", "+7.5", 20, 2, sp(16) + "7.50"},
        {"leading spaces", "   42", 20, 2, sp(15) + "42.00"},
        {"17 digits fill the room", "12345678901234567", 20, 2, "12345678901234567.00"},
        {"18 digits do not fit", "123456789012345678", 20, 2, REFUSED},
        {"space behind the number", "42 ", 20, 2, REFUSED},
        {"exponent", "1e5", 20, 2, REFUSED},
        {"empty text", "", 20, 2, REFUSED},
    });
}

TEST(FormatNumber, Width3WithoutDecimals) {
    check_all({
        {"fills the field", "237", 3, 0, "237"},
        {"one digit", "1", 3, 0, sp(2) + "1"},
        {"leading zeros", "007", 3, 0, sp(2) + "7"},
        {"zero", "0", 3, 0, sp(2) + "0"},
        {"negative", "-12", 3, 0, "-12"},
        {"decimals dropped", "12.7", 3, 0, sp(1) + "12"},
        {"below one", "0.9", 3, 0, sp(2) + "0"},
        {"minus kept before a zero whole part", "-0.5", 3, 0, sp(1) + "-0"},
        {"minus zero is zero", "-0", 3, 0, sp(2) + "0"},
        {"four digits", "1234", 3, 0, REFUSED},
        {"four characters with the sign", "-123", 3, 0, REFUSED},
    });
}

TEST(FormatNumber, TextLengthLimit) {
    check_all({
        {"64 characters", std::string(63, '1') + ".", 63, 0, std::string(63, '1')},
        {"65 characters", std::string(64, '1') + ".", 64, 0, REFUSED},
        {"63 spaces and a digit", sp(63) + "5", 1, 0, "5"},
        {"64 spaces and a digit", sp(64) + "5", 1, 0, REFUSED},
        {"64 characters with decimals", "1." + std::string(62, '5'), 4, 2, "1.55"},
    });
}

TEST(FormatNumber, WidthsDecimalsAndSigns) {
    check_all({
        {"width 3, 1 decimal", "5", 3, 1, "5.0"},
        {"width 3, 1 decimal, zero", "0", 3, 1, "0.0"},
        {"width 2, 1 decimal refuses 5", "5", 2, 1, REFUSED},
        {"width 2, 1 decimal refuses 0", "0", 2, 1, REFUSED},
        {"width 1", "5", 1, 0, "5"},
        {"width 0", "5", 0, 0, REFUSED},
        {"negative width", "5", -1, 0, REFUSED},
        {"negative decimals", "5", 5, -1, REFUSED},
        {"zero with a trailing point", "0.", 3, 0, sp(2) + "0"},
        {"lone minus is zero", "-", 3, 0, sp(2) + "0"},
        {"lone plus is zero", "+", 3, 0, sp(2) + "0"},
        {"plus the same as none", "7.5", 20, 2, sp(16) + "7.50"},
        {"zeros behind a minus stay", "-012", 8, 2, sp(1) + "-012.00"},
        {"zero never shows a sign", "-0.00", 8, 2, sp(4) + "0.00"},
        {"spaces only", "   ", 3, 0, REFUSED},
        {"second point", "1.2.3", 8, 2, REFUSED},
        {"second minus", "--5", 8, 2, REFUSED},
        {"second plus", "++5", 8, 2, REFUSED},
        {"point behind the minus", "-.5", 8, 2, REFUSED},
        {"lone point", ".", 8, 2, REFUSED},
        {"letter inside", "1a", 8, 2, REFUSED},
    });
}

// Texts whose significant part the scan cannot delimit soundly.
TEST(FormatNumber, RefusesSignsAndPointsOutOfPlace) {
    check_all({
        {"point first", ".5", 8, 2, REFUSED},
        {"point behind a plus", "+.5", 8, 2, REFUSED},
        {"point behind a space", " .5", 8, 2, REFUSED},
        {"minus inside", "1-2", 8, 2, REFUSED},
        {"minus behind", "12-", 8, 2, REFUSED},
        {"minus behind the decimals", "1.5-", 8, 2, REFUSED},
        {"minus behind a point", "0.-5", 8, 2, REFUSED},
        {"plus behind a minus", "-+12", 8, 2, REFUSED},
        {"plus inside", "1+2", 8, 2, REFUSED},
    });
}

TEST(ParseNumber, FindsTheSignificantPart) {
    struct Case {
        const char* text;
        int offset;  // of the significant start in the text
        int length;
        int decimals;
    };
    for (const Case& c : std::vector<Case>{{"0123.45", 1, 6, 2},
                                           {"00.05", 1, 4, 2},
                                           {"  -7.5", 2, 4, 1},
                                           {"+7.5", 1, 3, 1},
                                           {"12.", 0, 2, 0},
                                           {"-012", 0, 4, 0}}) {
        SCOPED_TRACE(c.text);
        const char* start = nullptr;
        std::int16_t length = -1;
        std::int16_t decimals = -1;
        ASSERT_EQ(dbf_parse_number(c.text, &start, &length, &decimals), 0);
        EXPECT_EQ(start - c.text, c.offset);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(decimals, c.decimals);
    }
}

TEST(ParseNumber, ZeroHasLengthZeroAndRefusalsWriteNothing) {
    const char* start = nullptr;
    std::int16_t length = -1;
    std::int16_t decimals = -1;
    ASSERT_EQ(dbf_parse_number("000.00", &start, &length, &decimals), 0);
    EXPECT_EQ(length, 0);

    length = decimals = 77;
    EXPECT_EQ(dbf_parse_number("1-2", &start, &length, &decimals), 1);
    EXPECT_EQ(length, 77);
    EXPECT_EQ(decimals, 77);
}

TEST(FormatNumber, LeavesTheLastErrorAlone) {
    dbf_errno = 4242;
    char destination[8];
    (void)dbf_format_number("1e5", 8, 2, destination);  // refused on purpose
    EXPECT_EQ(dbf_format_number("1", 8, 2, destination), 0);
    EXPECT_EQ(dbf_errno, 4242);
}

}  // namespace
