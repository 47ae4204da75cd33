#include "link/diagnostics.h"

#include <string>

#include "link/outside_text.h"
#include "platform/platform.h"

void print_diagnostic(std::string_view text) {
    std::string line{PROGRAM_NAME};
    line.append(": ").append(text).append("\n");
    // One write: a line never interleaves with another process's.
    console_error(line);
}

void print_diagnostic(std::string_view name, std::string_view text) {
    print_diagnostic(shown_text(name) + ": " + std::string(text));
}

void print_text(std::string_view text) { console_error(text); }

void prepare_diagnostic_on_fatal_end(std::string_view text) {
    if (text.empty()) {
        console_prepare_fatal({});
        return;
    }
    std::string line{PROGRAM_NAME};
    line.append(": ").append(text).append("\n");
    console_prepare_fatal(line);
}
