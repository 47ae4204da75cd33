// The resources that make puxador.exe and puxador-start.exe Windows
// programs, read back from the built files the way Windows reads them: the
// event log's message for the run's event id (what Event Viewer formats),
// the version information, the icon and the manifest.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/win32/win32_internal.h"

namespace {

struct Module {
    explicit Module(const wchar_t* path)
        : handle(LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~Module() {
        if (handle != nullptr) FreeLibrary(handle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    HMODULE handle;
};

const wchar_t* const PROGRAMS[] = {PUXADOR_PROGRAM, PUXADOR_START_PROGRAM};

std::wstring event_text(HMODULE module, DWORD id, const wchar_t* insert) {
    const DWORD_PTR args[] = {reinterpret_cast<DWORD_PTR>(insert)};
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, module,
        id, 0, reinterpret_cast<wchar_t*>(&text), 0,
        reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args)));
    std::wstring out = n > 0 ? std::wstring(text, n)
                             : L"<no message: error " + std::to_wstring(GetLastError()) + L">";
    LocalFree(text);
    return out;
}

TEST(Win32Resources, TheRunsEventIsItsTextAlone) {
    const Module program(PUXADOR_PROGRAM);
    ASSERT_NE(program.handle, nullptr) << GetLastError();
    // A record's text holds what a port name or a path may: per cents,
    // inserts of its own, line breaks. None of them is read again.
    for (const wchar_t* line :
         {L"port COM1 (COM4) 9600 8N1, table C:\\Users\\office\\qrdout.dbf: 390 cheques written",
          L"100% of %2 and %%1", L"two\r\nlines"}) {
        EXPECT_EQ(event_text(program.handle, win32_detail::LOG_RUN_EVENT, line), line);
    }
    EXPECT_EQ(event_text(program.handle, win32_detail::LOG_RUN_EVENT + 1, L"x").rfind(L"<no message", 0), 0u)
        << "one message, for the one event the program reports";
}

bool under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// What Event Viewer does with a record of ours: the newest record of the
// source "puxador", its message taken from the message file the installer
// registered.
TEST(Win32Resources, EventViewerShowsTheRecordAlone) {
    if (under_wine()) GTEST_SKIP() << "needs real Windows: Wine's event log keeps no records to read back";
    wchar_t file[MAX_PATH] = {};
    DWORD size = sizeof file;
    const LSTATUS found = RegGetValueW(
        HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\puxador",
        L"EventMessageFile", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, file, &size);
    if (found != ERROR_SUCCESS)
        GTEST_SKIP() << "puxador is not installed: the event source has no message file";
    const std::wstring line = L"win32_resources_test " + std::to_wstring(GetTickCount64());
    HANDLE source = RegisterEventSourceW(nullptr, L"puxador");
    ASSERT_NE(source, nullptr) << GetLastError();
    const wchar_t* strings[1] = {line.c_str()};
    ASSERT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, win32_detail::LOG_RUN_EVENT, nullptr, 1, 0,
                             strings, nullptr));
    DeregisterEventSource(source);

    HANDLE log = OpenEventLogW(nullptr, L"Application");
    ASSERT_NE(log, nullptr) << GetLastError();
    std::string buffer(0x10000, '\0');
    DWORD read = 0;
    DWORD needed = 0;
    ASSERT_TRUE(ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &read, &needed))
        << GetLastError();
    CloseEventLog(log);
    const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data());
    EXPECT_EQ(record->EventID, win32_detail::LOG_RUN_EVENT);
    EXPECT_STREQ(reinterpret_cast<const wchar_t*>(record + 1), L"puxador") << "the newest record is ours";
    const Module program(file);
    ASSERT_NE(program.handle, nullptr) << GetLastError();
    EXPECT_EQ(event_text(program.handle, record->EventID, line.c_str()), line);
}

std::wstring version_string(const std::wstring& data, const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0) return {};
    return static_cast<const wchar_t*>(value);
}

TEST(Win32Resources, EachProgramHasItsVersionIconAndManifest) {
    for (const wchar_t* path : PROGRAMS) {
        SCOPED_TRACE(win32_detail::narrow(path));
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
        ASSERT_GT(size, 0u) << GetLastError();
        std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
        ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(PUXADOR_VERSION_MINOR, PUXADOR_VERSION_MAJOR));
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwFileDateMS | fixed->dwFileDateLS, 0u) << "no date: two builds give the same bytes";
        EXPECT_EQ(version_string(data, L"ProductName"), L"puxador");
        EXPECT_EQ(version_string(data, L"ProductVersion"), PUXADOR_VERSION_TEXT);
        EXPECT_EQ(version_string(data, L"FileVersion"), PUXADOR_VERSION_TEXT);
        EXPECT_FALSE(version_string(data, L"CompanyName").empty());
        EXPECT_FALSE(version_string(data, L"FileDescription").empty());

        const Module module(path);
        ASSERT_NE(module.handle, nullptr) << GetLastError();
        // The icon Explorer, the Start menu and Apps show: small and large.
        HRSRC group = FindResourceW(module.handle, MAKEINTRESOURCEW(1),
                                    MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
        ASSERT_NE(group, nullptr);
        auto* directory = static_cast<BYTE*>(LockResource(LoadResource(module.handle, group)));
        ASSERT_NE(directory, nullptr);
        for (const int side : {16, 32, 48, 256}) {
            const int id = LookupIconIdFromDirectoryEx(directory, TRUE, side, side, LR_DEFAULTCOLOR);
            ASSERT_NE(id, 0) << side;
            HRSRC image = FindResourceW(module.handle, MAKEINTRESOURCEW(id),
                                        MAKEINTRESOURCEW(3) /* RT_ICON */);
            EXPECT_NE(image, nullptr) << side;
        }

        HRSRC manifest = FindResourceW(module.handle, MAKEINTRESOURCEW(1),
                                       MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
        ASSERT_NE(manifest, nullptr);
        const std::string_view text(
            static_cast<const char*>(LockResource(LoadResource(module.handle, manifest))),
            SizeofResource(module.handle, manifest));
        EXPECT_NE(text.find("level=\"asInvoker\""), std::string_view::npos) << text;
        // Windows 10 and 11 share one id.
        EXPECT_NE(text.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string_view::npos) << text;
    }
}

}  // namespace
