// Heap, date and free space on Windows.
#include <stdlib.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32_internal.h"

void* heap_alloc(std::size_t size) { return malloc(size > 0 ? size : 1); }

void heap_free(void* block) { free(block); }

SystemDate date_today() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return SystemDate{now.wYear, static_cast<std::uint8_t>(now.wMonth), static_cast<std::uint8_t>(now.wDay)};
}

// Bytes this user may still use (quotas count), in clusters: the unit the
// file system hands out, as the blocks of statvfs are on Linux.
std::uint64_t disk_free_units() {
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr)) return 0;
    wchar_t here[MAX_PATH];
    wchar_t root[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, here);
    if (n == 0 || n >= MAX_PATH || !GetVolumePathNameW(here, root, MAX_PATH)) return 0;
    DWORD sectorsPerCluster = 0;
    DWORD bytesPerSector = 0;
    DWORD freeClusters = 0;
    DWORD clusters = 0;
    if (!GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return 0;
    const std::uint64_t cluster = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
    return cluster == 0 ? 0 : available.QuadPart / cluster;
}
