// The platform's one last-error record. Plain static storage: nothing to
// destroy at exit, and a failing call can record into it from anywhere.
#include <errno.h>
#include <string.h>

#include <cstdio>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace {

int lastCode = 0;         // errno of the latest failure; 0 after a clear
char lastMessage[256]{};  // its text; empty exactly when lastCode is 0

}  // namespace

void posix_detail::note_error(int code) { note_error(code, strerror(code)); }

void posix_detail::note_error(int code, const char* message) {
    lastCode = code;
    std::snprintf(lastMessage, sizeof lastMessage, "%s", message);
}

PlatformError platform_last_error() {
    if (lastCode == 0) return {};
    return PlatformError{lastCode, lastMessage};
}

bool platform_error_no_such_file() { return lastCode == ENOENT; }

void platform_error_clear() {
    lastCode = 0;
    lastMessage[0] = '\0';
}
