// The texts beyond the console texts, in the user's language. Each is
// written in English where it is used and marked there with tr(), or with
// tr_noop() where a constant keeps it for later, so that xgettext finds
// every one (po/puxador.pot; po/pt_BR.po holds their Portuguese). A text
// with parts filled in at run time names them {1}, {2} ... in the order of
// fill's arguments, so that a translation may put them where its grammar
// wants them. Text from outside (a device, a file, the system's reason) is
// never translated: it is a part, shown through shown_text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/platform.h"

// english in the user's language.
inline const char* tr(const char* english) { return message_text(english); }

// tr(english) where translated, else english as it is: for a sentence
// that goes to the system log in English and to standard error translated.
inline const char* tr_if(bool translated, const char* english) { return translated ? tr(english) : english; }

// Marks english for the catalogue where it is kept to be translated later.
constexpr const char* tr_noop(const char* english) { return english; }

// text with each {n} (1 to 9) replaced by the nth of parts; a {n} with no
// part stays as it is.
std::string fill(std::string_view text, std::initializer_list<std::string_view> parts);

// An amount of money given as the decimal digits of its cents ("123456"),
// of any length, in the user's number format with two decimals: "1.234,56"
// for Portuguese, "1,234.56" otherwise (the language of the texts around
// it; English's whatever the language when translated is false, for the
// system log). A text with anything but digits is shown as it is.
std::string amount_text(std::string_view cents, bool translated = true);
