// Text from outside as it is shown: hostile names of every kind come out
// with no byte a terminal would act on, and honest names come out as they are.
#include <gtest/gtest.h>

#include <string>

#include "link/outside_text.h"

namespace {

TEST(OutsideText, ControlsAndInvalidUtf8AreShownAsHex) {
    struct Case {
        const char* name;
        std::string outside;
        std::string shown;
    };
    const Case cases[] = {
        {"plain ASCII", "/dev/ttyS0", "/dev/ttyS0"},
        {"valid UTF-8 of two, three and four bytes", "S\xC3\xA3o Paulo \xE2\x82\xAC \xF0\x9F\x92\xB3",
         "S\xC3\xA3o Paulo \xE2\x82\xAC \xF0\x9F\x92\xB3"},
        {"raw CSI byte",
         "a\x9B"
         "2Jb",
         "a\\x9B2Jb"},
        {"CSI as U+009B",
         "a\xC2\x9B"
         "2Jb",
         "a\\xC2\\x9B2Jb"},
        {"the first and last C1 control", "\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
        {"just past the C1 controls", "\xC2\xA0", "\xC2\xA0"},
        {"ESC sequence that clears the screen", "\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"newline and carriage return", "com1\nputs a line\r", "com1\\x0Aputs a line\\x0D"},
        {"NUL, tab and DEL", std::string("a\0b\tc\x7F", 6), "a\\x00b\\x09c\\x7F"},
        {"a lone continuation byte", "\x80", "\\x80"},
        {"bytes no UTF-8 has", "\xFE\xFF\xC0\xC1\xF5", "\\xFE\\xFF\\xC0\\xC1\\xF5"},
        {"a sequence cut short",
         "\xE2\x82"
         "A",
         "\\xE2\\x82A"},
        {"a sequence cut by the end", "A\xF0\x9F\x92", "A\\xF0\\x9F\\x92"},
        {"overlong '/' in two and three bytes", "\xC0\xAF\xE0\x80\xAF", "\\xC0\\xAF\\xE0\\x80\\xAF"},
        {"overlong ESC", "\xC0\x9B", "\\xC0\\x9B"},
        {"overlong four bytes", "\xF0\x82\x82\xAC", "\\xF0\\x82\\x82\\xAC"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"the last code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // An override turns the rest of the line around on the screen.
        {"right-to-left override",
         "a\xE2\x80\xAE"
         "exe",
         "a\\xE2\\x80\\xAEexe"},
        {"the first and last embedding or override", "\xE2\x80\xAA\xE2\x80\xAE",
         "\\xE2\\x80\\xAA\\xE2\\x80\\xAE"},
        {"the first and last isolate", "\xE2\x81\xA6\xE2\x81\xA9", "\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
        {"just beside them", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shown_text(c.outside), c.shown);
    }
}

// Whatever comes in (every pair of bytes, alone or behind a valid
// character), what goes out has no control byte and needs no escape of its
// own: shown again, it stays as it is.
TEST(OutsideText, NoControlByteGetsThrough) {
    for (int lead = 0; lead < 256; ++lead) {
        for (int next = 0; next < 256; ++next) {
            for (const std::string prefix : {"", "\xC3\xA3"}) {
                const std::string outside = prefix +
                                            std::string{static_cast<char>(lead), static_cast<char>(next)};
                const std::string shown = shown_text(outside);
                for (const char c : shown) {
                    const auto byte = static_cast<unsigned char>(c);
                    ASSERT_FALSE(byte < 0x20 || byte == 0x7F) << lead << " " << next;
                }
                ASSERT_EQ(shown_text(shown), shown) << lead << " " << next;
            }
        }
    }
}

}  // namespace
