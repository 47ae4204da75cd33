// The process and its working directory on Windows: the start, the lock
// that keeps a second run out of the directory, and the checks that tell at
// once that the table cannot be made here.
//
// The lock is a handle on the directory itself with the right to add files
// (which the run needs there anyway) and a sharing mode that lets no one
// else have that right at the same time: a second run's open fails with a
// sharing violation. Everyone else may still list, read, create and delete
// in the directory (Explorer, dir, a spreadsheet), no file is left behind,
// the handle goes with the process however it ends, and the sharing mode
// is enforced by the file server for a directory on a network share, so a
// second PC running on the same share is kept out too (a named mutex would
// not). LockFileEx needs a file, which would be left behind.
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

using namespace win32_detail;

// Not in every SDK's headers: "An operation is not supported on a directory".
constexpr DWORD DIRECTORY_NOT_SUPPORTED = 336;

HANDLE lockedDir = INVALID_HANDLE_VALUE;  // open until the process ends

// Notes why a check failed and answers false.
bool refused(DWORD code, std::string_view fallback = {}) {
    note_error(code, system_text(code, fallback));
    return false;
}

}  // namespace

bool process_prepare() {
    // A drive with no medium or a lost network drive answers with an error
    // instead of a dialog box that would hold the run.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // Closed standard handles need nothing: the seam's descriptors are not
    // the standard handles, so no file can take the console's place, and a
    // write to a missing one is dropped.
    return true;
}

DirLock dir_lock(const char* path) {
    if (lockedDir != INVALID_HANDLE_VALUE) return DirLock::Held;
    const std::wstring name = widen(path);
    const HANDLE h = CreateFileW(name.c_str(), FILE_ADD_FILE | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION) return DirLock::Busy;
        note_error(code);
        return DirLock::Unavailable;
    }
    lockedDir = h;
    return DirLock::Held;
}

bool create_possible(const char* name) {
    // Whether a file can be made here is best found by making one: access
    // lists, a read-only medium and a full quota all answer it. The trial
    // file is hidden, temporary and deleted when its handle closes, also
    // if the process dies in between.
    wchar_t trial[64];
    swprintf(trial, sizeof trial / sizeof trial[0], L".puxador-%lu.tmp", GetCurrentProcessId());
    const HANDLE h = CreateFileW(trial, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS) return refused(code);  // a trial of ours left behind is no refusal
    } else {
        CloseHandle(h);
    }
    // Not followed: a link is the delete's business, not a reason.
    const std::wstring table = widen(name);
    const DWORD attributes = GetFileAttributesW(table.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return refused(DIRECTORY_NOT_SUPPORTED, "Is a directory");
    // Unlike on Linux, an old file marked read-only cannot be deleted, nor
    // one held open by a program that lets no one delete it (a
    // spreadsheet). One held with delete sharing (an antivirus, an indexer,
    // a backup agent) is only marked by the delete and keeps its name until
    // that program closes it, where POSIX deletes are not to be had. Either
    // way the report would be lost after it came: an open that shares
    // nothing fails while anyone else holds the file, whatever they share.
    if (attributes & FILE_ATTRIBUTE_READONLY) return refused(ERROR_ACCESS_DENIED);
    const HANDLE old = CreateFileW(table.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (old == INVALID_HANDLE_VALUE) return refused(GetLastError());
    CloseHandle(old);
    return true;
}
