// A compiled message catalogue (the .mo form that msgfmt writes) read from
// bytes built into the program: the Windows backend and the fake platform
// find translations in it, where the POSIX backend has GNU gettext read the
// same file from the disk. The build makes the bytes from po/<language>.po,
// so that both systems show the same texts.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// The translation of msgid, or nullptr when the catalogue has none (or the
// bytes are no catalogue). The text points into the bytes and ends in NUL.
const char* catalogue_find(std::span<const unsigned char> mo, const char* msgid);

// The value of the "Language:" line of the catalogue's header ("pt_BR");
// empty when there is none.
std::string_view catalogue_language(std::span<const unsigned char> mo);

// One entry: its original and its translation, both ending in NUL.
struct CatalogueEntry {
    std::string_view original;
    std::string_view translation;
};
// The count-th entry in the catalogue's order (by original), for checks;
// an entry of empty views past the end.
std::size_t catalogue_size(std::span<const unsigned char> mo);
CatalogueEntry catalogue_entry(std::span<const unsigned char> mo, std::size_t index);

// The catalogues built into the program, by language.
struct BuiltInCatalogue {
    const char* language;  // "pt_BR"
    std::span<const unsigned char> mo;
};
std::span<const BuiltInCatalogue> built_in_catalogues();
