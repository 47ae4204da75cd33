// The user's language on Windows: the interface language chooses one of the
// catalogues built into the program (no file beside the exe to lose). Any
// Portuguese takes the one catalogue of that language, Brazil's.
#include <string_view>

#include "platform/catalogue.h"
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

// The built-in catalogue for the user's interface language; empty when the
// texts stay as written. Asked once: the language is the process's.
std::span<const unsigned char> chosen() {
    static const std::span<const unsigned char> mo = [] {
        const LANGID id = GetUserDefaultUILanguage();
        const std::string_view wanted = PRIMARYLANGID(id) == LANG_PORTUGUESE ? "pt_BR" : "";
        for (const BuiltInCatalogue& c : built_in_catalogues())
            if (!wanted.empty() && wanted == c.language) return c.mo;
        return std::span<const unsigned char>{};
    }();
    return mo;
}

}  // namespace

std::string_view message_language() { return catalogue_language(chosen()); }

const char* message_text(const char* msgid) {
    if (*msgid == '\0') return msgid;
    const char* translated = catalogue_find(chosen(), msgid);
    return translated != nullptr ? translated : msgid;
}
