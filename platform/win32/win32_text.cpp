// Text at the seam on Windows: the program speaks UTF-8, Windows UTF-16;
// and the one last-error record that every failing call of the platform
// fills.
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

struct LastError {
    DWORD code = 0;
    std::string message;
};
LastError lastError;

}  // namespace

namespace win32_detail {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    // Without MB_ERR_INVALID_CHARS a bad sequence becomes U+FFFD and the
    // conversion succeeds, so the code page below would never be tried.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) {
        // Not UTF-8: taken as the ANSI code page, as a Windows program would.
        const int a = MultiByteToWideChar(CP_ACP, 0, utf8.data(), size, nullptr, 0);
        std::wstring out(static_cast<std::size_t>(a > 0 ? a : 0), L'\0');
        if (a > 0) MultiByteToWideChar(CP_ACP, 0, utf8.data(), size, out.data(), a);
        return out;
    }
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int size = static_cast<int>(utf16.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

std::string system_text(DWORD code) { return system_text(code, {}); }

std::string system_text(DWORD code, std::string_view fallback) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring w;
    if (n > 0 && text != nullptr) w.assign(text, n);
    if (text != nullptr) LocalFree(text);
    // FormatMessage ends its texts with a full stop and a line end (a space
    // with MAX_WIDTH_MASK); inside "(COM1: <reason>)" neither belongs.
    while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
    if (!w.empty() && w.back() == L'.') w.pop_back();
    if (w.empty()) return fallback.empty() ? "error " + std::to_string(code) : std::string(fallback);
    return narrow(w);
}

void note_error(DWORD code) { note_error(code, system_text(code)); }

void note_error(DWORD code, std::string message) {
    lastError.code = code;
    lastError.message = std::move(message);
}

void clear_error() { lastError = LastError{}; }

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace win32_detail

PlatformError platform_last_error() {
    if (lastError.code == 0) return {};
    return PlatformError{static_cast<int>(lastError.code), lastError.message};
}

void platform_error_clear() { win32_detail::clear_error(); }

bool platform_error_no_such_file() {
    return lastError.code == ERROR_FILE_NOT_FOUND || lastError.code == ERROR_PATH_NOT_FOUND;
}
