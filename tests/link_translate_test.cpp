// The texts in the user's language: the built-in catalogue answers what
// msgfmt put into it, every translation keeps its text's parts, and
// amounts come in the language's number format.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "fake/fake_operator.h"
#include "fake/fake_platform.h"
#include "link/run_record.h"
#include "link/translate.h"
#include "platform/catalogue.h"

namespace {

class Translate : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override { fake::reset(); }
};

// The {n} a text names.
std::set<char> parts_of(std::string_view text) {
    std::set<char> parts;
    for (std::size_t i = 0; i + 2 < text.size(); ++i)
        if (text[i] == '{' && text[i + 1] >= '1' && text[i + 1] <= '9' && text[i + 2] == '}')
            parts.insert(text[i + 1]);
    return parts;
}

TEST_F(Translate, EveryTranslationKeepsItsPartsAndLinesAndIsFound) {
    ASSERT_FALSE(built_in_catalogues().empty());
    for (const BuiltInCatalogue& c : built_in_catalogues()) {
        SCOPED_TRACE(c.language);
        EXPECT_EQ(catalogue_language(c.mo), c.language);
        ASSERT_GT(catalogue_size(c.mo), 1u);
        for (std::size_t i = 0; i < catalogue_size(c.mo); ++i) {
            const CatalogueEntry e = catalogue_entry(c.mo, i);
            if (e.original.empty()) continue;  // the header
            SCOPED_TRACE(std::string(e.original));
            EXPECT_EQ(parts_of(e.translation), parts_of(e.original));
            // A text that ends a line (--help's) ends one in every language.
            EXPECT_EQ(e.translation.ends_with('\n'), e.original.ends_with('\n'));
            EXPECT_STREQ(catalogue_find(c.mo, std::string(e.original).c_str()), e.translation.data());
        }
        EXPECT_EQ(catalogue_find(c.mo, "no such text in any catalogue"), nullptr);
    }
}

TEST_F(Translate, TheLanguageChoosesTheText) {
    const char* english = "cannot prepare the process: {1}";
    EXPECT_EQ(message_language(), "");
    EXPECT_STREQ(tr(english), english);
    fake::set_language("pt_BR");
    EXPECT_EQ(message_language(), "pt_BR");
    EXPECT_STRNE(tr(english), english);
    EXPECT_STREQ(tr("no such text in any catalogue"), "no such text in any catalogue");
    EXPECT_STREQ(tr(""), "");  // never the catalogue's header
}

TEST_F(Translate, BytesThatAreNoCatalogueFindNothing) {
    const unsigned char junk[] = {0xde, 0x12, 0x04, 0x95, 0, 0, 0, 0, 0xff, 0xff,
                                  0xff, 0x7f, 0x1c, 0,    0, 0, 0, 0, 0,    0};
    EXPECT_EQ(catalogue_find(junk, "x"), nullptr);
    EXPECT_EQ(catalogue_size(junk), 0u);
    EXPECT_EQ(catalogue_language({}), "");
}

TEST_F(Translate, FillPutsEachPartWhereItsNumberStands) {
    EXPECT_EQ(fill("{2} of {1}", {"a", "b"}), "b of a");
    EXPECT_EQ(fill("{1}{1} {3}", {"x"}), "xx {3}");
    EXPECT_EQ(fill("{ {0} {1", {"x"}), "{ {0} {1");
    EXPECT_EQ(fill("{1}", {"{2}", "no"}), "{2}");  // a part is never read again
}

TEST_F(Translate, AmountsInEachLanguagesNumberFormat) {
    struct Case {
        const char* cents;
        const char* english;
        const char* portuguese;
    };
    const Case cases[] = {
        {"0", "0.00", "0,00"},
        {"5", "0.05", "0,05"},
        {"0000105", "1.05", "1,05"},
        {"99999", "999.99", "999,99"},
        {"123456", "1,234.56", "1.234,56"},
        {"38999999961", "389,999,999.61", "389.999.999,61"},
        // Beyond 64 bits: 390 of the widest amounts a table takes.
        {"3899999999999999999610", "38,999,999,999,999,999,996.10", "38.999.999.999.999.999.996,10"},
        {"", "", ""},
        {"12a", "12a", "12a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cents);
        fake::set_language("");
        EXPECT_EQ(amount_text(c.cents), c.english);
        fake::set_language("pt_BR");
        EXPECT_EQ(amount_text(c.cents), c.portuguese);
    }
}

// The summary's total: the QUANTIA texts added as decimal text, exact
// where 64 bits would overflow, and shown in each language's format.
TEST_F(Translate, TheTotalOfTheChequesIsExactAtAnySize) {
    run_record_reset();
    EXPECT_STREQ(runRecord.amountPut, "0");
    run_record_cheque_put("0.05");
    run_record_cheque_put("1234.56");
    EXPECT_EQ(amount_text(runRecord.amountPut), "1,234.61");
    run_record_reset();
    for (int i = 0; i < 390; ++i) run_record_cheque_put("99999999999999999.99");
    EXPECT_EQ(runRecord.chequesPut, 390);
    EXPECT_EQ(amount_text(runRecord.amountPut), "38,999,999,999,999,999,996.10");
    fake::set_language("pt_BR");
    EXPECT_EQ(amount_text(runRecord.amountPut), "38.999.999.999.999.999.996,10");
    EXPECT_EQ(amount_text(runRecord.amountPut, false), "38,999,999,999,999,999,996.10") << "the log's";
}

}  // namespace
