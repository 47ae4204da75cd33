#include "app/run.h"

#include "app/command_line.h"
#include "app/export.h"
#include "app/run_log.h"
#include "link/report.h"

bool run_program(int argc, char** argv) {
    RunLog log;  // one line in the system log, whichever way the run ends
    print_banner();
    if (!parse_command_line(argc, argv)) {
        print_usage();
        return false;
    }
    log.accepted();
    if (!receive_report()) return false;  // it has said why (nothing after ESC)
    return log.exported(export_cheques());
}
