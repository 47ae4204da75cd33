// Text at the Windows seam: UTF-8 inside the program, UTF-16 for Windows,
// and bytes that are not UTF-8 (a name typed in the ANSI code page) taken
// in that code page rather than lost.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/win32_internal.h"

namespace {

std::wstring in_ansi(const std::string& bytes) {
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

TEST(Win32Text, Utf8BecomesUtf16AndBack) {
    const struct {
        const char* utf8;
        const wchar_t* utf16;
    } cases[] = {
        {"", L""},
        {"COM4", L"COM4"},
        {"\\\\.\\COM12", L"\\\\.\\COM12"},
        {"C:\\Caf\xC3\xA9", L"C:\\Caf\u00E9"},
        {"\xF0\x9F\x93\x84", L"\U0001F4C4"},  // beyond the BMP: a surrogate pair
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(win32_detail::widen(c.utf8), c.utf16);
        EXPECT_EQ(win32_detail::narrow(c.utf16), c.utf8);
    }
}

TEST(Win32Text, BytesThatAreNotUtf8AreTakenInTheAnsiCodePage) {
    if (GetACP() == CP_UTF8) GTEST_SKIP() << "the ANSI code page is UTF-8 here: there is no other reading";
    for (const std::string bytes : {"Caf\xE9", "\xC3", "ok\x80\xFF"}) {
        SCOPED_TRACE(bytes);
        const std::wstring wide = win32_detail::widen(bytes);
        EXPECT_EQ(wide, in_ansi(bytes));
        EXPECT_FALSE(wide.empty());
    }
}

TEST(Win32Text, ALoneSurrogateGivesAReplacementNotNothing) {
    // A file name on NTFS may hold one; the rest of the name must survive.
    EXPECT_EQ(win32_detail::narrow(std::wstring(L"a") + wchar_t(0xD800) + L"b"),
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
