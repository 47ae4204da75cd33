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
// file system hands out, as the blocks of statvfs are on Linux.
std::optional<DiskFree> disk_free_units() {
    ULARGE_INTEGER available{};
    wchar_t here[MAX_PATH];
    wchar_t root[MAX_PATH];
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, here);
    if (n == 0 || n >= MAX_PATH) {
        win32_detail::note_error(n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE);
        return std::nullopt;
    }
    if (!GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr) ||
        !GetVolumePathNameW(here, root, MAX_PATH) ||
        !GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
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
