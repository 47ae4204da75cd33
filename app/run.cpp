#include "app/run.h"

#include "app/command_line.h"
#include "app/export.h"
#include "app/run_log.h"
#include "link/report.h"
#include "platform/platform.h"

bool run_program(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor must not be
    // taken by the port or the table.
    if (!process_prepare()) {
        console_error("puxador: cannot open /dev/null in place of a closed standard descriptor\n");
        return false;
    }
    RunLog log;  // one line in the system log, whichever way the run ends
    print_banner();
    if (!parse_command_line(argc, argv)) {
        print_usage();
        return false;
    }
    log.accepted();
    // In place of the prompt, before the port is touched: a report that
    // could not be stored must not be asked for.
    if (!claim_output_directory()) return false;
    if (!receive_report()) return false;  // it has said why (nothing after ESC)
    return log.exported(export_cheques());
}
