// Heap, date and free space on Windows.
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

void* heap_alloc(std::size_t size) { return malloc(size > 0 ? size : 1); }

void heap_free(void* block) { free(block); }

SystemDate date_today() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return SystemDate{now.wYear, static_cast<std::uint8_t>(now.wMonth), static_cast<std::uint8_t>(now.wDay)};
}

// Bytes this user may still use (quotas count), in clusters: the unit the
// file system hands out, as the blocks of statvfs are on Linux. Both are
// asked of the volume the current directory lies on, found by its own path:
// a folder where another volume is mounted (a small disk, a share) is not
// the drive's root, which GetDiskFreeSpaceExW(nullptr) would ask.
std::optional<DiskFree> disk_free_units() {
    ULARGE_INTEGER available{};
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    std::wstring here(size, L'\0');
    const DWORD n = size == 0 ? 0 : GetCurrentDirectoryW(size, here.data());
    if (n == 0 || n >= size) {
        win32_detail::note_error(n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
        return std::nullopt;
    }
    std::wstring root(n + 2, L'\0');  // never longer than the path and its separator
    if (!GetVolumePathNameW(here.c_str(), root.data(), static_cast<DWORD>(root.size())) ||
        !GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr) ||
        !GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
        win32_detail::note_error(GetLastError());
        return std::nullopt;
    }
    const std::uint64_t cluster = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
    if (cluster == 0) {
        win32_detail::note_error(ERROR_INVALID_DATA, "the volume reports no cluster size");
        return std::nullopt;
    }
    return DiskFree{available.QuadPart / cluster, cluster};
}
