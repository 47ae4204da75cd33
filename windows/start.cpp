// puxador-start.exe: what the Start-menu entry runs. A shortcut cannot make
// a folder, and its "Start in" is one path for every user; this makes the
// clicking user's own Documents\QRD500 when it is missing (wherever
// Documents is, redirected or not), then runs puxador.exe from its own
// folder there with this program's arguments, and ends with its exit
// status.
//
// It is a Windows program without a console: puxador.exe then gets a
// console of its own, which it alone owns, as when started from Explorer.
// Standard handles given to this program (a batch file's redirection) are
// handed on. What goes wrong before puxador.exe runs is shown in a message
// box: there is no console to write to.
#include <shlobj.h>
#include <windows.h>

#include <string>

namespace {

constexpr const wchar_t* FOLDER_NAME = L"QRD500";

bool portuguese() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_PORTUGUESE; }

std::wstring system_reason(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = n > 0 && text != nullptr ? std::wstring(text, n)
                                                   : L"error " + std::to_wstring(code);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' ')) {
        reason.pop_back();
    }
    return reason;
}

int refuse(const std::wstring& what, DWORD code) {
    const std::wstring text = what + L"\n\n" + system_reason(code);
    MessageBoxW(nullptr, text.c_str(), L"puxador", MB_OK | MB_ICONERROR);
    return 0;  // as puxador's own failures: nothing was exported
}

// The command line after the program's name, as Windows splits off the
// first word: up to the closing quote when it starts with one, else up to
// the first blank.
const wchar_t* arguments(const wchar_t* line) {
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

std::wstring own_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const bool pt = portuguese();

    wchar_t* documents = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_CREATE, nullptr, &documents);
    if (FAILED(found)) {
        CoTaskMemFree(documents);
        return refuse(pt ? L"A pasta Documentos não foi encontrada." : L"The Documents folder was not found.",
                      static_cast<DWORD>(HRESULT_CODE(found)));
    }
    const std::wstring folder = std::wstring(documents) + L"\\" + FOLDER_NAME;
    CoTaskMemFree(documents);
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return refuse((pt ? L"Não foi possível criar a pasta " : L"Cannot make the folder ") + folder,
                          error == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : error);
        }
    }

    const std::wstring program = own_folder() + L"\\puxador.exe";
    std::wstring command = L"\"" + program + L"\"";
    const wchar_t* rest = arguments(GetCommandLineW());
    if (*rest != L'\0') command += std::wstring(L" ") + rest;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    DWORD flags = CREATE_NEW_CONSOLE;
    BOOL inherit = FALSE;
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    if (usable(in) && usable(out) && usable(err)) {
        for (const HANDLE h : {in, out, err})
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = in;
        startup.hStdOutput = out;
        startup.hStdError = err;
        flags = 0;
        inherit = TRUE;
    }
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, inherit, flags, nullptr,
                        folder.c_str(), &startup, &child)) {
        return refuse((pt ? L"Não foi possível iniciar " : L"Cannot start ") + program, GetLastError());
    }
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    if (!GetExitCodeProcess(child.hProcess, &status)) status = 0;
    CloseHandle(child.hProcess);
    return static_cast<int>(status);
}
