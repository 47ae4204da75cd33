#include "app/run.h"

#include "app/command_line.h"
#include "app/export.h"
#include "link/report.h"

bool run_program(int argc, char** argv) {
    print_banner();
    if (!parse_command_line(argc, argv)) {
        print_usage();
        return false;
    }
    if (!receive_report()) return false;  // it has said why (nothing after ESC)
    return export_cheques();
}
