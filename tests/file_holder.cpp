// Another Windows program that holds a file open, as an antivirus, an
// indexer, a backup agent or a spreadsheet does, for the end-to-end tests
// of puxador.exe under Wine:
//
//   file_holder NAME SHARING
//
// Opens NAME for reading, sharing what SHARING's bits say (FILE_SHARE_READ
// 1, FILE_SHARE_WRITE 2, FILE_SHARE_DELETE 4), says "held" on standard
// output and keeps the file open until its standard input ends. Exits 2
// when the file cannot be opened, saying why.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: file_holder NAME SHARING\n", stderr);
        return 2;
    }
    const DWORD sharing = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    const HANDLE h = CreateFileW(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "file_holder: cannot open it: error %lu\n", GetLastError());
        return 2;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    char byte = 0;
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr) && n == 1) {
    }
    CloseHandle(h);
    return 0;
}
