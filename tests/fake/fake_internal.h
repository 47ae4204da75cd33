// Shared between the parts of the fake platform; tests use fake_platform.h.
#pragma once

namespace fake::detail {
void reset_serial();  // defined with the serial and keyboard fake
}  // namespace fake::detail
