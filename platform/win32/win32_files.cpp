// Files on Windows handles, behind the seam's small descriptors.
//
// The same guarantees as on Linux where Windows has them:
// - A create makes a new file only (CREATE_NEW): nothing that has the name
//   already is opened, a reparse point (a symbolic link or a junction
//   planted as the name) included, nor a file another program keeps marked
//   for deletion. A delete succeeds only when the name is gone.
// - An open for reading and writing never goes through a reparse point.
// - file_is_created compares the volume serial number and the file index,
//   the Windows counterpart of device and inode. A handle on the created
//   file (attributes only, sharing everything, so that it is in no one's
//   way) keeps its index ours until the next create: NTFS would not hand
//   the index out again soon anyway, other file systems (and Wine, whose
//   index is the Linux inode) may at once.
// The sync by name opens the name (write access, which FlushFileBuffers
// needs) and checks that it is the created file: Windows keeps one cache of
// a file for all its handles and FlushFileBuffers writes it back whatever
// handle asks, so the handle kept since the create, which Linux needs to
// hear of an earlier write-back error, has no part to play here.
// Linux checks with no Windows meaning: the file's owner (who may write a
// file is its access list's business, which the open itself checks), a FIFO
// holding the open (there are none in a directory), descriptors 0-2 taking
// a file's place (the seam's descriptors are not the standard handles),
// and the directory's sync (NTFS makes a new name durable by itself).
#include <cstdint>
#include <string>
#include <utility>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

using namespace win32_detail;

// Descriptors are indexes into this table, from 3 on so that none looks
// like a standard one. A run keeps at most two files open.
constexpr int FIRST_FD = 3;
constexpr int SLOTS = 16;
HANDLE slots[SLOTS];
bool slotsReady = false;

// An ending control event's handler mends a table on its own thread while
// the main thread may still be writing it. Once it has begun (ending), a
// file call of the main thread waits for the process to end instead, and
// the handler waits for the calls already under way (inFlight).
volatile LONG ending = 0;
volatile LONG inFlight = 0;

struct FileCall {
    FileCall() {
        InterlockedIncrement(&inFlight);
        if (InterlockedCompareExchange(&ending, 0, 0) != 0) {
            InterlockedDecrement(&inFlight);
            Sleep(INFINITE);  // the handler ends the process
        }
    }
    ~FileCall() { InterlockedDecrement(&inFlight); }
    FileCall(const FileCall&) = delete;
    FileCall& operator=(const FileCall&) = delete;
};

// A failure of the call: recorded, then the caller's answer.
template <class T>
T failed(T answer, DWORD code) {
    note_error(code);
    return answer;
}

template <class T>
T failed(T answer, DWORD code, std::string message) {
    note_error(code, std::move(message));
    return answer;
}

template <class T>
T failed(T answer) {
    return failed(answer, GetLastError());
}

int keep(HANDLE h) {
    if (!slotsReady) {
        for (HANDLE& s : slots) s = INVALID_HANDLE_VALUE;
        slotsReady = true;
    }
    for (int i = 0; i < SLOTS; ++i) {
        if (slots[i] == INVALID_HANDLE_VALUE) {
            slots[i] = h;
            return FIRST_FD + i;
        }
    }
    CloseHandle(h);
    return failed(-1, ERROR_TOO_MANY_OPEN_FILES);
}

HANDLE handle_of(int fd) {
    const int i = fd - FIRST_FD;
    if (!slotsReady || i < 0 || i >= SLOTS) return INVALID_HANDLE_VALUE;
    return slots[i];
}

// Why a file opened at the name is no plain file of its own; 0 when it is.
DWORD refusal(HANDLE h, const BY_HANDLE_FILE_INFORMATION& info) {
    // A planted link or junction: the name's target is not ours to write.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_CANT_RESOLVE_FILENAME;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(h) != FILE_TYPE_DISK)
        return ERROR_ACCESS_DENIED;
    return 0;
}

struct CreatedFile {
    bool known = false;
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
    HANDLE pin = INVALID_HANDLE_VALUE;
};
CreatedFile created;

// Remembers which file a create made (h valid) or that it made none.
void note_created(HANDLE h, const BY_HANDLE_FILE_INFORMATION* info) {
    if (created.pin != INVALID_HANDLE_VALUE) CloseHandle(created.pin);
    created = CreatedFile{};
    if (h == INVALID_HANDLE_VALUE) return;
    created = CreatedFile{
        true, info->dwVolumeSerialNumber, info->nFileIndexHigh, info->nFileIndexLow,
        ReOpenFile(h, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0)};
}

bool is_the_created(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!created.known || !GetFileInformationByHandle(h, &info)) return false;
    // Marked for deletion by another program: it vanishes with their handle.
    // (Wine never reports the mark.)
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard) ||
        standard.DeletePending)
        return false;
    return refusal(h, info) == 0 && info.nNumberOfLinks == 1 && info.dwVolumeSerialNumber == created.volume &&
           info.nFileIndexHigh == created.indexHigh && info.nFileIndexLow == created.indexLow;
}

bool out_of_room(DWORD code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

// FileDispositionInfoEx and its flags: in the SDK's headers only for
// targets newer than the ones we build for, yet the call is safe anywhere:
// a system without it refuses the class (ERROR_INVALID_PARAMETER).
constexpr auto FILE_DISPOSITION_INFO_EX_CLASS = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD DISPOSITION_DELETE = 0x1;
constexpr DWORD DISPOSITION_POSIX_SEMANTICS = 0x2;
struct DispositionEx {
    DWORD flags;
};

}  // namespace

int file_create(const char* path) {
    const FileCall call;
    note_created(INVALID_HANDLE_VALUE, nullptr);
    const std::wstring name = widen(path);
    // CREATE_NEW: an existing name is refused, never opened and emptied. A
    // file that another program holds with delete sharing stays under its
    // name, marked, after its delete; opened again, it would take the
    // records and vanish with that program's handle. Others may read the
    // new file while we write (a spreadsheet looking at the table waits).
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(-1);
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD why = 0;
    if (!GetFileInformationByHandle(h, &info)) {
        why = GetLastError();
    } else if ((why = refusal(h, info)) != 0) {
    } else if (info.nNumberOfLinks > 1) {
        why = ERROR_TOO_MANY_LINKS;  // another name shares the file: not ours
    }
    if (why != 0) {
        CloseHandle(h);
        return failed(-1, why);
    }
    const int fd = keep(h);
    if (fd >= 0) note_created(h, &info);
    return fd;
}

int file_open_rw(const char* path) {
    const FileCall call;
    const std::wstring name = widen(path);
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(-1);
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD why = GetFileInformationByHandle(h, &info) ? refusal(h, info) : GetLastError();
    if (why != 0) {
        CloseHandle(h);
        return failed(-1, why);
    }
    return keep(h);
}

std::int32_t file_read(int fd, void* buffer, std::int32_t count) {
    const FileCall call;
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return failed(-1, ERROR_INVALID_HANDLE);
    if (count < 0) return failed(-1, ERROR_INVALID_PARAMETER);
    DWORD n = 0;
    if (!ReadFile(h, buffer, static_cast<DWORD>(count), &n, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) return 0;
        return failed(-1, code);
    }
    return static_cast<std::int32_t>(n);
}

std::int32_t file_write(int fd, const void* buffer, std::int32_t count) {
    const FileCall call;
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return failed(-1, ERROR_INVALID_HANDLE);
    if (count < 0) return failed(-1, ERROR_INVALID_PARAMETER);
    const auto* at = static_cast<const unsigned char*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        DWORD n = 0;
        if (!WriteFile(h, at + done, static_cast<DWORD>(count - done), &n, nullptr)) {
            const DWORD code = GetLastError();
            // What reached the file counts; a full disk with nothing written
            // is a short write of 0, any other failure is an error.
            if (done > 0 || out_of_room(code)) return failed(done, code);
            return failed(-1, code);
        }
        if (n == 0) return failed(done, ERROR_DISK_FULL);  // the file takes no more: the short count
        done += static_cast<std::int32_t>(n);
    }
    return done;
}

std::int32_t file_seek(int fd, std::int32_t offset, SeekFrom from) {
    const FileCall call;
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return failed(-1, ERROR_INVALID_HANDLE);
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER at{};
    // SetFilePointerEx refuses a position below 0 itself (ERROR_NEGATIVE_SEEK).
    if (!SetFilePointerEx(h, distance, &at, from == SeekFrom::Start ? FILE_BEGIN : FILE_CURRENT))
        return failed(-1);
    if (at.QuadPart > INT32_MAX) return failed(-1, ERROR_ARITHMETIC_OVERFLOW);
    return static_cast<std::int32_t>(at.QuadPart);
}

int file_sync(int fd) {
    const FileCall call;
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return failed(-1, ERROR_INVALID_HANDLE);
    return FlushFileBuffers(h) ? 0 : failed(-1);
}

int file_close(int fd) {
    const FileCall call;
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return failed(-1, ERROR_INVALID_HANDLE);
    slots[fd - FIRST_FD] = INVALID_HANDLE_VALUE;  // gone either way
    return CloseHandle(h) ? 0 : failed(-1);
}

int file_truncate(int fd, std::int32_t length) {
    const FileCall call;
    const HANDLE h = handle_of(fd);
    if (h == INVALID_HANDLE_VALUE) return failed(-1, ERROR_INVALID_HANDLE);
    if (length < 0) return failed(-1, ERROR_INVALID_PARAMETER);
    // By the handle's information, not SetEndOfFile: the position stays.
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) ? 0 : failed(-1);
}

int file_delete(const char* path) {
    const FileCall call;
    const std::wstring name = widen(path);
    // A reparse point planted as the name is removed itself, never its target.
    const HANDLE h = CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(-1);
    // POSIX semantics (NTFS on Windows 10 1607 and later) take the name away
    // at once, whoever else holds the file; elsewhere (FAT, exFAT, network
    // shares, Wine) the file is only marked and its name stays while
    // another program holds it with delete sharing.
    DispositionEx posix{DISPOSITION_DELETE | DISPOSITION_POSIX_SEMANTICS};
    FILE_DISPOSITION_INFO classic{};
    classic.DeleteFile = TRUE;
    const bool marked = SetFileInformationByHandle(h, FILE_DISPOSITION_INFO_EX_CLASS, &posix, sizeof posix) ||
                        SetFileInformationByHandle(h, FileDispositionInfo, &classic, sizeof classic);
    const DWORD code = marked ? 0 : GetLastError();
    CloseHandle(h);
    if (!marked) return failed(-1, code);
    // A name still there would be reopened by a create, or stand beside the
    // new table as if it were its own: the delete did not do its job.
    if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES)
        return failed(-1, ERROR_DELETE_PENDING,
                      "still there after its delete: another program holds it open");
    return 0;
}

// CREATE_NEW fails (ERROR_FILE_EXISTS) when anything has the name already,
// a link or a junction included, dangling or not. Shared for delete: an
// ending event deletes the part name while the run still writes it, and
// the name then goes with the process's handle.
int file_create_new(const char* path) {
    const FileCall call;
    const std::wstring name = widen(path);
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(-1);
    return keep(h);
}

// MoveFileEx replaces the name in one step on NTFS, a link there itself
// rather than its target. Write-through: the directory's sync means nothing
// on Windows, so the rename is durable when this returns. A target held
// open by a program that shares it without delete (a spreadsheet) cannot
// be replaced: ERROR_ACCESS_DENIED or ERROR_SHARING_VIOLATION.
int file_rename(const char* from, const char* to) {
    const FileCall call;
    const std::wstring source = widen(from);
    const std::wstring target = widen(to);
    return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : failed(-1);
}

// NTFS and FAT keep a directory's entries as part of the volume's own
// journal or write-through; there is no handle to sync them by. Nothing to
// do, and nothing that failed.
int dir_sync(const char*) { return 0; }

namespace {

// Two slots: one is filled while the handler may still carry out the other.
struct FixUpSlots {
    FileFixUp slot[2];
    volatile LONG current = -1;  // the slot an ending event carries out; -1: none
};
FixUpSlots fixUps;
const char* volatile deleteOnEnd = nullptr;  // the name an ending event deletes

// The guard runs it on an ending control event, on the handler's thread.
void carry_out_fix_up() noexcept {
    InterlockedExchange(&ending, 1);
    // The calls under way end within a write; a main thread stuck in one
    // for longer (a network share gone) is not waited for past 2 s.
    for (int i = 0; i < 2000 && InterlockedCompareExchange(&inFlight, 0, 0) != 0; ++i) Sleep(1);
    const LONG current = fixUps.current;
    const FileFixUp* fix = current >= 0 ? &fixUps.slot[current] : nullptr;
    const HANDLE h = fix != nullptr ? handle_of(fix->fd) : INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE) {
        if (fix->cutLength >= 0) {
            FILE_END_OF_FILE_INFO end{};
            end.EndOfFile.QuadPart = fix->cutLength;
            (void)SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end);
        }
        for (int i = 0; i < fix->patchCount && i < 2; ++i) {
            const FilePatch& patch = fix->patches[i];
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(patch.offset);
            DWORD n = 0;
            (void)WriteFile(h, patch.bytes, patch.length <= 4 ? patch.length : 4, &n, &at);
        }
    }
    // The handler's thread may allocate; the name is ours under the directory's lock.
    if (const char* path = deleteOnEnd; path != nullptr) (void)DeleteFileW(widen(path).c_str());
}

void hand_fix_up_over() {
    static bool handedOver = false;
    if (!handedOver) {
        handedOver = true;
        guard_fix_up_on_fatal_event(carry_out_fix_up);
    }
}

}  // namespace

void file_fix_up_on_fatal_end(const FileFixUp& fixUp) {
    hand_fix_up_over();
    const LONG next = fixUps.current == 0 ? 1 : 0;
    fixUps.slot[next] = fixUp;
    // The slot is whole before the handler may see it.
    InterlockedExchange(&fixUps.current, fixUp.fd >= 0 ? next : -1);
}

void file_fix_up_clear(int fd) {
    const LONG current = fixUps.current;
    if (current >= 0 && fixUps.slot[current].fd == fd) InterlockedExchange(&fixUps.current, -1);
}

void file_delete_on_fatal_end(const char* path) {
    hand_fix_up_over();
    deleteOnEnd = path;
}

bool file_is_created(int fd) {
    const HANDLE h = handle_of(fd);
    return h != INVALID_HANDLE_VALUE && is_the_created(h);
}

int file_sync_path(const char* path) {
    const FileCall call;
    const std::wstring name = widen(path);
    // FlushFileBuffers needs write access; nothing is written.
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(-1);
    // Syncing some other file would promise what is not on the disk.
    if (!is_the_created(h)) {
        CloseHandle(h);
        return failed(-1, ERROR_FILE_INVALID);
    }
    const int result = FlushFileBuffers(h) ? 0 : failed(-1);
    CloseHandle(h);
    return result;
}
