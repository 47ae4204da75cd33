// Shared between the parts of the fake platform; tests use fake_platform.h.
#pragma once

#include <cstdint>
#include <string>

namespace fake::detail {
void reset_serial();   // defined with the serial and keyboard fake
void reset_process();  // defined with the process fake
// file_create made the file now at path: remembered for file_is_created.
void file_created(const std::string& path);
void forget_created();  // reset: no file made yet
void reset_operator();  // defined with the fake of devices, status line and log
// A console_write is about to happen (the status line must not be shown).
void note_console_write();
// The second count of the line a fatal signal would send now.
std::uint32_t fatal_second_count();
// What the handler would write on standard error now.
std::string fatal_notice_now();
// A fake call failed: platform_last_error answers this from now on.
void note_error(const std::string& message, int code = 5 /* EIO */);
}  // namespace fake::detail
