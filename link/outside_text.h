// Text that comes from outside the program (a device path from the
// environment, the working directory's name, another process's name, the
// system's reason for a failure), made safe to show on a terminal or to put
// into the system log. Every message that carries such text passes it
// through shown_text, here below the export and the transfer that both
// print, so that no control byte from outside ever reaches the operator's
// terminal or a log reader's.
#pragma once

#include <string>
#include <string_view>

// The text with every byte that a terminal could take for a control, and
// every byte that is not part of valid UTF-8, written as \xNN (upper-case
// hex): the C0 controls 0x00-0x1F, DEL 0x7F, the C1 controls U+0080-U+009F
// in their UTF-8 form (each of their two bytes), raw bytes 0x80-0xFF
// outside a valid sequence, the bidirectional controls U+202A-U+202E and
// U+2066-U+2069 (each of their three bytes), and the bytes of overlong
// forms, surrogates and code points above U+10FFFF. Valid UTF-8 of any
// other character is kept as it is ("São Paulo").
std::string shown_text(std::string_view outside);
