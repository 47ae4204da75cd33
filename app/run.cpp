#include "app/run.h"

#include <string>

#include "app/command_line.h"
#include "app/export.h"
#include "app/messages.h"
#include "app/run_log.h"
#include "link/outside_text.h"
#include "link/report.h"
#include "link/run_record.h"
#include "link/serial_line.h"
#include "link/translate.h"
#include "platform/platform.h"

namespace {

bool run_steps(int argc, char** argv) {
    // Before anything is opened: a closed standard descriptor must not be
    // taken by the port or the table.
    if (!process_prepare()) {
        print_diagnostic(
            fill(tr("cannot prepare the process: {1}"), {shown_text(platform_last_error().message)}));
        return false;
    }
    const CommandOptions options = parse_options(argc, argv);
    // A question about the program, not a run: no banner, no log line.
    if (options.version) {
        console_write_line(version_line());
        return false;
    }
    RunLog log;  // one line in the system log, whichever way the run ends
    print_banner();
    // The five arguments follow the options; the last option stands in for
    // the program's name.
    std::string refusal;
    if (options.help || !options.unknown.empty() || options.deviceMissing ||
        !parse_command_line(argc - options.skipped, argv + options.skipped, &refusal)) {
        print_usage();
        if (options.help) {
            // --device stands for the port argument's device, whichever
            // port that is: the help names it for both.
            if (!options.device.empty())
                for (const std::uint8_t port : {std::uint8_t{0}, std::uint8_t{1}})
                    serial_device_choose(port, options.device);
            print_help();
            return false;
        }
        if (options.deviceMissing) refusal = tr("option --device needs a device name after it");
        if (!options.unknown.empty())
            refusal = fill(tr("unknown option '{1}' (puxador --help lists the options)"), {options.unknown});
        if (!refusal.empty()) print_diagnostic(refusal);
        return false;
    }
    if (!options.device.empty())
        serial_device_choose(static_cast<std::uint8_t>(lineSettings.port), options.device);
    log.accepted();
    // In place of the prompt, before the port is touched: a report that
    // could not be stored must not be asked for.
    if (!claim_output_directory(options.csv ? ExportFiles::TableAndCsv : ExportFiles::Table)) return false;
    if (!receive_report()) return false;  // it has said why (nothing after ESC)
    const bool ok = export_cheques(options.csv ? ExportFiles::TableAndCsv : ExportFiles::Table);
    prepare_diagnostic_on_fatal_end({});  // the line below says it now
    // For the office to check against the machine's own list; a report
    // without a whole cheque has said what it means already.
    if (runRecord.failure != RunFailure::NoWholeCheque) print_diagnostic(export_outcome(true));
    return log.exported(ok);
}

}  // namespace

bool run_program(int argc, char** argv) {
    const bool exported = run_steps(argc, argv);
    // Started from Explorer or a shortcut, the window would close with the
    // run's last lines before anyone read them (its record is sent).
    console_hold_at_end(tr("Press a key to close this window."));
    return exported;
}
