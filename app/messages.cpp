#include "app/messages.h"

#include <string>

#include "link/outside_text.h"
#include "platform/platform.h"

void print_failure(RunFailure failure, std::string_view message, std::string_view name,
                   std::string_view reason) {
    run_record_failed(failure, reason);
    console_write_line(message);
    if (reason.empty()) return;
    std::string line{PROGRAM_NAME};
    line.append(": ").append(shown_text(name)).append(": ").append(shown_text(reason)).append("\n");
    console_error(line);
}
