#include "app/messages.h"

#include <string>

#include "link/diagnostics.h"
#include "link/outside_text.h"
#include "platform/platform.h"

void print_failure(RunFailure failure, std::string_view message, std::string_view name,
                   std::string_view reason, std::string_view shown) {
    run_record_failed(failure, reason);
    console_write_line(message);
    if (!shown.empty()) {
        print_diagnostic(name, shown);
    } else if (!reason.empty()) {
        print_diagnostic(name, shown_text(reason));
    }
}
