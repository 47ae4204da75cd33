// Stands in for puxador.exe beside puxador-start.exe in win32_start_test:
// prints its working folder and each argument on a line of its own, and
// ends with the status its last argument gives.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

void print(const std::wstring& line) {
    const std::wstring text = line + L"\n";
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr,
                        nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

}  // namespace

int main() {
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    print(std::wstring(L"cwd=") + folder);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; i < argc; ++i) print(std::wstring(L"arg=") + argv[i]);
    const int status = argc > 1 ? _wtoi(argv[argc - 1]) : 0;
    LocalFree(argv);
    return status;
}
