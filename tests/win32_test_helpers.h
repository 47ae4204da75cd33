// What the tests of the Windows platform share: a temporary directory made
// current, Wine's detection, and a second process of the same test program
// that does one thing (a child role) with pipes on its standard handles.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>

#include "platform/win32/win32_internal.h"

namespace win32_test {

inline bool under_wine() { return win32_detail::running_under_wine(); }

// Milliseconds on the performance counter, rounded down: what the waits'
// deadlines run on, so that a wait of n ms measures at least n.
inline std::uint64_t now_ms() {
    LARGE_INTEGER now{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::uint64_t>(now.QuadPart) * 1000u / static_cast<std::uint64_t>(frequency.QuadPart);
}

// What Wine cannot show is skipped, naming it, never passed silently.
#define SKIP_UNDER_WINE(what)                                                             \
    do {                                                                                  \
        if (win32_test::under_wine())                                                     \
            GTEST_SKIP() << "needs real Windows: " << (what) << " (Wine cannot show it)"; \
    } while (0)

// Starts a program (under Wine, a Linux one) with NUL as its standard
// handles and does not wait for it: holding the test's output pipe, it would
// keep ctest waiting for the test's end. False when it could not start.
inline bool start_detached(std::string command) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = start.hStdOutput = start.hStdError = nul;
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &start, &process) != 0;
    CloseHandle(nul);
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    return started;
}

// A fresh directory under the temporary one, current while the object
// lives; removed with what is left in it.
class TempDir {
public:
    TempDir() {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        static int serial = 0;
        path_ = std::wstring(base) + L"puxador-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(++serial);
        CreateDirectoryW(path_.c_str(), nullptr);
        wchar_t here[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, here);
        previous_ = here;
        SetCurrentDirectoryW(path_.c_str());
    }
    ~TempDir() {
        SetCurrentDirectoryW(previous_.c_str());
        remove_tree(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& path() const { return path_; }

private:
    static void remove_tree(const std::wstring& dir) {
        WIN32_FIND_DATAW found;
        const HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring full = dir + L"\\" + name;
                SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                    !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    remove_tree(full);
                else if (!DeleteFileW(full.c_str())) RemoveDirectoryW(full.c_str());
            } while (FindNextFileW(h, &found));
            FindClose(h);
        }
        RemoveDirectoryW(dir.c_str());
    }
    std::wstring path_;
    std::wstring previous_;
};

// ---- A second process of this test program ----
// A test file registers roles by name at start-up; a child started with
// PUXADOR_TEST_ROLE=<name> runs that role instead of the tests and exits
// with what it returns.
inline std::map<std::string, std::function<int()>>& roles() {
    static std::map<std::string, std::function<int()>> table;
    return table;
}

struct Role {
    Role(const char* name, std::function<int()> body) {
        roles()[name] = std::move(body);
        char role[64];
        const DWORD n = GetEnvironmentVariableA("PUXADOR_TEST_ROLE", role, sizeof role);
        if (n > 0 && n < sizeof role && std::string(role) == name)
            ExitProcess(static_cast<UINT>(roles()[name]()));
    }
};

// A child in a role, with its standard input and output on pipes of ours;
// standard error stays ours, or joins its output (errorToo). env: one more
// variable for it, "NAME=value".
class Child {
public:
    explicit Child(const char* role, const std::string& env = {}, bool errorToo = false) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE inRead = nullptr;
        HANDLE outWrite = nullptr;
        CreatePipe(&inRead, &toChild_, &inherit, 0);
        CreatePipe(&fromChild_, &outWrite, &inherit, 0);
        SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\"";
        SetEnvironmentVariableA("PUXADOR_TEST_ROLE", role);
        std::string name;
        std::string value;
        if (const auto eq = env.find('='); eq != std::string::npos) {
            name = env.substr(0, eq);
            value = env.substr(eq + 1);
            SetEnvironmentVariableA(name.c_str(), value.c_str());
        }
        STARTUPINFOW start{};
        start.cb = sizeof start;
        start.dwFlags = STARTF_USESTDHANDLES;
        start.hStdInput = inRead;
        start.hStdOutput = outWrite;
        start.hStdError = errorToo ? outWrite : GetStdHandle(STD_ERROR_HANDLE);
        started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &start, &process_) != 0;
        SetEnvironmentVariableA("PUXADOR_TEST_ROLE", nullptr);
        if (!name.empty()) SetEnvironmentVariableA(name.c_str(), nullptr);
        CloseHandle(inRead);
        CloseHandle(outWrite);
    }
    ~Child() {
        close_input();
        if (started_) {
            if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0)
                TerminateProcess(process_.hProcess, 99);
            CloseHandle(process_.hProcess);
            CloseHandle(process_.hThread);
        }
        CloseHandle(fromChild_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return started_; }
    void write(const std::string& bytes) {
        DWORD n = 0;
        WriteFile(toChild_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    }
    void close_input() {
        if (toChild_ != nullptr) CloseHandle(toChild_);
        toChild_ = nullptr;
    }
    // One line of its output, without the line end; empty at its end.
    std::string read_line() {
        std::string line;
        char c = 0;
        DWORD n = 0;
        while (ReadFile(fromChild_, &c, 1, &n, nullptr) && n == 1) {
            if (c == '\n') break;
            if (c != '\r') line += c;
        }
        return line;
    }
    // Everything it writes until it ends, as written.
    std::string read_all() {
        std::string bytes;
        char chunk[512];
        DWORD n = 0;
        while (ReadFile(fromChild_, chunk, sizeof chunk, &n, nullptr) && n > 0) bytes.append(chunk, n);
        return bytes;
    }
    // Its exit code once it ended (waits at most 10 s), else 259.
    DWORD exit_code() {
        DWORD code = STILL_ACTIVE;
        if (started_ && WaitForSingleObject(process_.hProcess, 10000) == WAIT_OBJECT_0)
            GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

private:
    bool started_ = false;
    HANDLE toChild_ = nullptr;
    HANDLE fromChild_ = nullptr;
    PROCESS_INFORMATION process_{};
};

// A file's bytes; empty when it cannot be read.
inline std::string read_text(const char* path) {
    const HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char chunk[4096];
    DWORD n = 0;
    while (ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n > 0) bytes.append(chunk, n);
    CloseHandle(h);
    return bytes;
}

// A line on standard output, whole, for a parent to read.
inline void say(const std::string& line) {
    const std::string text = line + "\n";
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

}  // namespace win32_test
