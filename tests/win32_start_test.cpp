// puxador-start.exe, what the Start-menu entry runs: it makes the user's
// Documents\QRD500 and runs puxador.exe from its own folder there, with its
// own arguments as they were given, and ends with that program's status.
// A probe stands in for puxador.exe here and says what it was given.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <windows.h>

#include <string>

#include "platform/win32/win32_internal.h"

namespace {

using win32_detail::narrow;

std::wstring documents() {
    wchar_t* path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Documents, 0, nullptr, &path))) out = path;
    CoTaskMemFree(path);
    return out;
}

struct Outcome {
    DWORD status = 0;
    std::string output;
};

// Runs the command line with standard output on a pipe (as a batch file's
// redirection gives it), standard input on NUL.
Outcome run(std::wstring command) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    EXPECT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION child{};
    Outcome result;
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &child);
    EXPECT_TRUE(started) << GetLastError();
    CloseHandle(writeEnd);
    CloseHandle(nul);
    if (started) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0)
            result.output.append(buffer, got);
        EXPECT_EQ(WaitForSingleObject(child.hProcess, 20000), WAIT_OBJECT_0);
        GetExitCodeProcess(child.hProcess, &result.status);
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
    }
    CloseHandle(readEnd);
    return result;
}

class Win32Start : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
        dir_ = std::wstring(temp) + L"puxador-start-test-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(CopyFileW(PUXADOR_START_PROGRAM, (dir_ + L"\\puxador-start.exe").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(PUXADOR_START_PROBE, (dir_ + L"\\puxador.exe").c_str(), FALSE));
        folder_ = documents() + L"\\QRD500";
        ASSERT_NE(folder_, L"\\QRD500");
    }
    void TearDown() override {
        DeleteFileW((dir_ + L"\\puxador-start.exe").c_str());
        DeleteFileW((dir_ + L"\\puxador.exe").c_str());
        RemoveDirectoryW(dir_.c_str());
    }
    std::wstring dir_;
    std::wstring folder_;
};

TEST_F(Win32Start, RunsTheProgramInDocumentsQrd500WithItsArgumentsAndStatus) {
    // Missing the first time (unless an earlier run left a table in it),
    // there the second.
    RemoveDirectoryW(folder_.c_str());
    for (const DWORD status : {7u, 1u}) {
        SCOPED_TRACE(status);
        const Outcome r = run(L"\"" + dir_ + L"\\puxador-start.exe\" --device \"COM 4\" 1 9600 n 8 " +
                              std::to_wstring(status));
        EXPECT_EQ(r.status, status) << "the program's status is the entry's";
        const std::string expected = "cwd=" + narrow(folder_) +
                                     "\n"
                                     "arg=--device\narg=COM 4\narg=1\narg=9600\narg=n\narg=8\narg=" +
                                     std::to_string(status) + "\n";
        EXPECT_EQ(r.output, expected);
        const DWORD attributes = GetFileAttributesW(folder_.c_str());
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    }
}

TEST_F(Win32Start, WithoutArgumentsTheProgramGetsNone) {
    for (const std::wstring tail : {L"", L"   "}) {
        const Outcome r = run(L"\"" + dir_ + L"\\puxador-start.exe\"" + tail);
        EXPECT_EQ(r.status, 0u);
        EXPECT_EQ(r.output, "cwd=" + narrow(folder_) + "\n");
    }
}

}  // namespace
