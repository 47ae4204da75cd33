// The Windows platform's standard output and error: CRLF line ends, never
// doubled, whole writes, and no status line where standard error is no
// console.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/win32_test_helpers.h"

namespace {

// Writes what the program writes, to standard output and error, which the
// parent reads from one pipe.
const win32_test::Role writerRole("console-writer", [] {
    console_write("Erro: checksum\n");
    console_write_line("OK");
    console_write("already\r\nended\r\n");
    console_error("puxador: a reason\n");
    // Standard error is a pipe: the status line shows nothing at all.
    if (status_line_available()) console_write("status line on a pipe\n");
    status_line_show("Recebendo 10 de 20 bytes");
    status_line_erase();
    console_write("end\n");
    return 0;
});

TEST(Win32Console, LineEndsBecomeCrlfOnceEach) {
    const struct {
        const char* text;
        const char* lines;
    } cases[] = {
        {"", ""},
        {"OK\n", "OK\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\r\nb\n", "a\r\nb\r\n"},  // a CRLF already there stays one
        {"\nlead", "\r\nlead"},
        {"cr\ralone", "cr\ralone"},
        {"x\r\r\n", "x\r\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(win32_detail::crlf_lines(c.text), c.lines);
    }
}

TEST(Win32Console, StandardOutputAndErrorCarryTheTextsWithCrlfAndNothingElse) {
    win32_test::Child child("console-writer", {}, true);
    ASSERT_TRUE(child.started());
    child.close_input();
    EXPECT_EQ(child.read_all(), "Erro: checksum\r\nOK\r\nalready\r\nended\r\npuxador: a reason\r\nend\r\n");
    EXPECT_EQ(child.exit_code(), 0u);
}

}  // namespace
