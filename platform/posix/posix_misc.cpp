// Heap, date, free space and pauses on POSIX.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

// Thin wrappers over libc calls; heap_alloc turns a zero-byte request into one byte, so its null
// result means only failure.
void* heap_alloc(std::size_t size) { return malloc(size > 0 ? size : 1); }

void heap_free(void* block) { free(block); }

SystemDate date_today() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    return SystemDate{local.tm_year + 1900, static_cast<std::uint8_t>(local.tm_mon + 1),
                      static_cast<std::uint8_t>(local.tm_mday)};
}

std::optional<DiskFree> disk_free_units() {
    struct statvfs fs {};
    if (statvfs(".", &fs) != 0) {
        posix_detail::note_error(errno);
        return std::nullopt;
    }
    // Blocks open to unprivileged users, and the bytes in each.
    return DiskFree{fs.f_bavail, fs.f_frsize};
}

void pause_ms(std::uint32_t milliseconds) {
    // Without the clamp, 3000000000 would turn negative as an int.
    posix_detail::Deadline(static_cast<int>(std::min<std::uint32_t>(milliseconds, INT_MAX))).sleep_out();
}
