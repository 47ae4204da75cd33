// The one field step behind format_cheque_record, for cheque_table.cpp and
// for the test of its limits (a field index or a text beyond the image).
#pragma once

#include <cstdint>

// Places a NUL-terminated text into field fieldIndex of recordImage. Numeric
// fields are right-justified and may refuse the text (false); other fields
// take the characters as they are, running on into the next field when the
// text is longer. False also for a text that would end outside the image.
[[nodiscard]] bool put_field(const char* text, std::uint8_t fieldIndex);
