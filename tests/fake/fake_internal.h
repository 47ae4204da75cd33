// Shared between the parts of the fake platform; tests use fake_platform.h.
#pragma once

namespace fake::detail {
void reset_serial();  // defined with the serial and keyboard fake
void reset_operator();  // defined with the fake of devices, status line and log
// A console_write is about to happen (the status line must not be shown).
void note_console_write();
}  // namespace fake::detail
