// Whole runs of run_program over the fake platform: what the operator sees,
// byte for byte, and the result that becomes the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.h"
#include "fake/fake_platform.h"
#include "link/report.h"
#include "link/serial_line.h"
#include "support/console_texts.h"

namespace {

using support::BANNER;
using support::PROMPT;
using support::USAGE;
const LineSettings INITIAL = {0, 0xE0, 0x00, 0x03, 0x00};

std::vector<fake::Event> bytes(std::initializer_list<int> values) {
    std::vector<fake::Event> events;
    for (int v : values) events.push_back(fake::byte(static_cast<std::uint8_t>(v)));
    return events;
}

class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        lineSettings = INITIAL;
        reportBuffer = {};
    }

    static bool run(std::vector<std::string> words) {
        words.insert(words.begin(), "puxador");
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        return run_program(static_cast<int>(words.size()), argv.data());
    }
};

// The port is not touched before the arguments are accepted.
TEST_F(RunTest, ArgumentsThatDoNotFitGiveTheUsageText) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"?"}, {"?", "9600", "n", "8", "1"}, {"1", "9600", "n", "8"}, {"2", "300", "x", "8", "1"}};
    for (const auto& words : cases) {
        SCOPED_TRACE(testing::PrintToString(words));
        SetUp();
        fake::serial_script(bytes({0x55, 0x00, 0x00, 0x00}));
        EXPECT_FALSE(run(words));
        EXPECT_EQ(fake::console(), BANNER + USAGE);
        EXPECT_TRUE(fake::serial_trace().empty());
        EXPECT_EQ(lineSettings, INITIAL);
    }
}

TEST_F(RunTest, FailedTransfersEndTheRunAfterTheirMessage) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<int> keys;
        std::vector<fake::Event> script;
        std::string unavailable;
        std::string console;
    };
    const Case cases[] = {
        {"ESC while waiting", {"1", "9600", "n", "8", "1"}, {27}, {}, "", BANNER + PROMPT},
        {"wrong checksum", {"1", "9600", "n", "8", "1"}, {}, bytes({0x13, 0x55, 0x00, 0x01, 0x07, 0x08}), "",
         BANNER + PROMPT + "Erro: checksum\n"},
        {"silence after the length", {"1", "9600", "n", "8", "1"}, {}, bytes({0x55, 0x00, 0x0F, 0x01}), "",
         BANNER + PROMPT + "Erro: falha na comunicacao\n"},
        {"oversized report", {"1", "9600", "n", "8", "1"}, {}, bytes({0x55, 0xFF, 0xFF}), "",
         BANNER + PROMPT + "Erro: relatorio maior que 5850 bytes\n"},
        {"second port unavailable", {"2", "2400", "O", "7", "2"}, {}, {}, "ports/com2: Permission denied",
         BANNER + "Erro: porta COM2 indisponivel (ports/com2: Permission denied)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fake::push_keys(c.keys);
        fake::serial_script(c.script);
        if (!c.unavailable.empty()) fake::serial_unavailable(c.unavailable);
        EXPECT_FALSE(run(c.words));
        EXPECT_EQ(fake::console(), c.console);
        ASSERT_FALSE(fake::serial_trace().empty());
        EXPECT_EQ(fake::serial_trace().front(), c.words[0] == "1" ? "init 0 e3" : "init 1 ae");
    }
}

// A verified report goes on to the export, whose answer is the run's: true
// only when it printed "OK".
TEST_F(RunTest, VerifiedReportIsHandedToTheExport) {
    fake::serial_script(bytes({0x55, 0x00, 0x00, 0x00}));
    const bool ok = run({"1", "9600", "n", "8", "1"});
    const std::string& text = fake::console();
    ASSERT_EQ(text.substr(0, BANNER.size() + PROMPT.size()), BANNER + PROMPT);
    const bool saidOk = text.size() >= 3 && text.compare(text.size() - 3, 3, "OK\n") == 0;
    EXPECT_EQ(ok, saidOk);
    EXPECT_EQ(fake::events_left(), 0);
}

}  // namespace
