#include "platform/catalogue.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint32_t MAGIC = 0x950412de;  // as written on a little-endian machine
constexpr std::uint32_t SWAPPED_MAGIC = 0xde120495;

// The header's words: magic, revision, count, originals' table, translations' table.
constexpr std::size_t HEADER_BYTES = 20;

std::uint32_t word_at(std::span<const unsigned char> mo, std::size_t offset, bool swapped) {
    if (offset > mo.size() || mo.size() - offset < 4) return 0;
    std::uint32_t w;
    std::memcpy(&w, mo.data() + offset, 4);
    if (swapped) w = (w >> 24) | ((w >> 8) & 0xff00) | ((w << 8) & 0xff0000) | (w << 24);
    return w;
}

struct Layout {
    bool valid = false;
    bool swapped = false;
    std::uint32_t count = 0;
    std::uint32_t originals = 0;
    std::uint32_t translations = 0;
};

Layout layout(std::span<const unsigned char> mo) {
    Layout l;
    if (mo.size() < HEADER_BYTES) return l;
    const std::uint32_t magic = word_at(mo, 0, false);
    if (magic != MAGIC && magic != SWAPPED_MAGIC) return l;
    l.swapped = magic == SWAPPED_MAGIC;
    l.count = word_at(mo, 8, l.swapped);
    l.originals = word_at(mo, 12, l.swapped);
    l.translations = word_at(mo, 16, l.swapped);
    // Both tables, eight bytes an entry, lie inside the bytes.
    const std::uint64_t tableBytes = std::uint64_t{l.count} * 8;
    l.valid = l.originals + tableBytes <= mo.size() && l.translations + tableBytes <= mo.size();
    return l;
}

// The string a table's entry points at; empty when it falls outside the
// bytes or does not end in NUL there.
std::string_view string_at(std::span<const unsigned char> mo, const Layout& l, std::uint32_t table,
                           std::size_t index) {
    const std::uint32_t length = word_at(mo, table + index * 8, l.swapped);
    const std::uint32_t offset = word_at(mo, table + index * 8 + 4, l.swapped);
    if (std::uint64_t{offset} + length >= mo.size() || mo[offset + length] != '\0') return {};
    return {reinterpret_cast<const char*>(mo.data() + offset), length};
}

}  // namespace

const char* catalogue_find(std::span<const unsigned char> mo, const char* msgid) {
    const Layout l = layout(mo);
    if (!l.valid) return nullptr;
    // msgfmt sorts the originals by their bytes.
    const std::string_view wanted = msgid;
    std::size_t low = 0;
    std::size_t high = l.count;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        const std::string_view original = string_at(mo, l, l.originals, mid);
        const int order = original.compare(wanted);
        if (order == 0) {
            const std::string_view translation = string_at(mo, l, l.translations, mid);
            return translation.empty() ? nullptr : translation.data();
        }
        if (order < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return nullptr;
}

std::string_view catalogue_language(std::span<const unsigned char> mo) {
    const char* header = catalogue_find(mo, "");
    if (header == nullptr) return {};
    const std::string_view text = header;
    constexpr std::string_view KEY = "Language: ";
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        if (line.starts_with(KEY)) return line.substr(KEY.size());
        at = end + 1;
    }
    return {};
}

std::size_t catalogue_size(std::span<const unsigned char> mo) {
    const Layout l = layout(mo);
    return l.valid ? l.count : 0;
}

CatalogueEntry catalogue_entry(std::span<const unsigned char> mo, std::size_t index) {
    const Layout l = layout(mo);
    if (!l.valid || index >= l.count) return {};
    return {string_at(mo, l, l.originals, index), string_at(mo, l, l.translations, index)};
}
