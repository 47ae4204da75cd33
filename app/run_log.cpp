/*
 * Puts the run's end into words, drawing on the shared runRecord, the line settings and the
 * report's record count. RunLog's constructor empties the record, the run's steps fill it in
 * between, and the destructor turns it into one log line. accepted must wait until the line
 * settings are parsed, since the heading takes the port and format from them. The export's
 * sentence is built in one place for the log, standard error and the text prepared for an
 * interrupted export.
 */
#include "app/run_log.h"

#include <string>
#include <string_view>

#include "app/export.h"
#include "app/messages.h"
#include "link/diagnostics.h"
#include "link/outside_text.h"
#include "link/report.h"
#include "link/run_record.h"
#include "link/serial_line.h"
#include "link/translate.h"
#include "platform/platform.h"

namespace {

// How a failure reads in the log; the console said it in its own words.
std::string_view failure_words(RunFailure failure) {
    // There is no default: None and a value without a case both end in the empty text after the
    // switch.
    switch (failure) {
        case RunFailure::None: break;
        case RunFailure::PortUnavailable: return "port unavailable";
        case RunFailure::Communication: return "communication error";
        case RunFailure::Checksum: return "checksum error";
        case RunFailure::ReportTooLarge: return "report larger than 5850 bytes";
        case RunFailure::TableInUse: return "another run is using this directory";
        case RunFailure::NoWholeCheque: return NO_CHEQUE_NOTICE;
        case RunFailure::NoMemory: return "out of memory";
        case RunFailure::TableNotCreated: return "table could not be created";
        case RunFailure::TableNotOpened: return "table could not be opened";
        case RunFailure::DiskFull: return "disk full";
        case RunFailure::WriteError: return "write error";
        case RunFailure::TableFull: return "table full";
        case RunFailure::ChequeRefused: return "refused (bank or amount too large for its field)";
        case RunFailure::CsvNotWritten: return "qrdout.csv could not be written";
    }
    return {};
}

// "1 cheque", "2 cheques", "0 cheques"
std::string count_of(unsigned count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}

std::uint8_t port() { return static_cast<std::uint8_t>(lineSettings.port); }

// The names below come from outside (the environment, the file system,
// other processes): each is shown through shown_text.
std::string output_path(const char* name) {
    const std::string dir = shown_text(current_directory());
    // An unknown directory leaves the bare file name rather than a path that starts with a
    // separator.
    if (dir.empty()) return name;
    const char separator = path_separator();
    // A root directory already ends in the separator: "/" gives "/qrdout.dbf", "/home" gives
    // "/home/qrdout.dbf".
    return dir + (dir.back() == separator ? "" : std::string(1, separator)) + name;
}

std::string table_path() { return output_path(OUTPUT_TABLE); }

// "port COM1 (/dev/ttyS0) 9600 8N1, table /home/office/qrdout.dbf"
std::string run_heading() {
    const LineFormat line = line_format(lineSettings);
    // Ports count from 0 inside the program and from 1 in the text, so port 0 reads COM1.
    std::string text = "port COM" + std::to_string(port() + 1) + " (" + shown_text(serial_device(port())) +
                       ") ";
    text += std::to_string(line.baud) + " " + std::to_string(line.dataBits) + line.parity +
            std::to_string(line.stopBits);
    return text + ", table " + table_path();
}

// What the step that failed recorded, in words.
std::string failure_text() {
    const RunFailure failure = runRecord.failure;
    std::string words(failure_words(failure));
    if (failure == RunFailure::PortUnavailable) return words + " (" + runRecord.reason + ")";
    // chequesPut counts the cheques before the refused one: after 4 puts the text names cheque 5.
    if (failure == RunFailure::ChequeRefused)
        return "cheque " + std::to_string(runRecord.chequesPut + 1) + " " + words;
    return words;
}

// The answer is empty or brings its own leading comma, so line can append it straight to the words
// before it.
std::string table_state() {
    if (runRecord.failure == RunFailure::NoWholeCheque) return {};  // its words say it
    if (runRecord.exportStarted) return ", " + export_outcome(false);
    return ", table left as it was";
}

}  // namespace

namespace {

// export_outcome's sentence, with held for the count of cheques the table
// holds.
std::string outcome_text(bool translated, const std::string& held) {
    const std::uint16_t received = report_record_count();
    const std::string count = std::to_string(received);
    const bool one = received == 1;
    // The tableCreated test matters when nothing was received: 0 in the file equals 0 received,
    // yet no table was written.
    if (runRecord.failure == RunFailure::None && runRecord.chequesInFile == received &&
        runRecord.tableCreated) {
        const std::string total = amount_text(runRecord.amountPut, translated);
        if (runRecord.csvWritten) {
            // The singular sentence skips {1} but keeps the other numbers, so both forms share one
            // argument list.
            return fill(one ? tr_if(translated, "1 cheque, total {2}, written to {3} and {4}")
                            : tr_if(translated, "{1} cheques, total {2}, written to {3} and {4}"),
                        {count, total, table_path(), output_path(OUTPUT_CSV)});
        }
        return fill(one ? tr_if(translated, "1 cheque, total {2}, written to {3}")
                        : tr_if(translated, "{1} cheques, total {2}, written to {3}"),
                    {count, total, table_path()});
    }
    // This must be tested before tableCreated: while the earlier table still stands, no new one
    // exists either, and the next branch would report it as removed.
    if (!runRecord.tableReplaced) {
        return fill(one ? tr_if(translated, "{1} left as it was, without the 1 cheque received")
                        : tr_if(translated, "{1} left as it was, without the {2} cheques received"),
                    {table_path(), count});
    }
    if (!runRecord.tableCreated) {
        return fill(
            one ? tr_if(translated, "earlier {1} removed; no new table holds the 1 cheque received")
                : tr_if(translated, "earlier {1} removed; no new table holds the {2} cheques received"),
            {table_path(), count});
    }
    // With 3 of 5 cheques in the file this reads "holds 3 of 5 cheques received". held is text,
    // not a number, so that a marker can stand in its place.
    std::string text = fill(one ? tr_if(translated, "{1} holds {2} of 1 cheque received")
                                : tr_if(translated, "{1} holds {2} of {3} cheques received"),
                            {table_path(), held, count});
    if (runRecord.tableUnsynced) text += tr_if(translated, ", not known to be on the disk");
    return text;
}

}  // namespace

std::string export_outcome(bool translated) {
    return outcome_text(translated, std::to_string(runRecord.chequesInFile));
}

void prepare_interrupted_outcome() {
    if (report_record_count() == 0) return;  // the export refuses such a report before anything
    // The sentence is made now but the count goes on changing, so a one-character marker holds its
    // place.
    prepare_diagnostic_on_fatal_end(outcome_text(true, std::string(1, LOG_SECOND_COUNT)));
}

RunLog::RunLog() { run_record_reset(); }

// ESC and the usage text are the operator's choices, not failures.
RunLog::~RunLog() {
    // The first argument is true only for an accepted run that did not succeed and recorded a
    // failure. After ESC the failure is still None, and after the usage text accepted_ is still
    // false, so both pass false. line() reads runRecord at this moment, so the record must stay
    // untouched until the log object is destroyed.
    log_run(accepted_ && !ok_ && runRecord.failure != RunFailure::None, line());
    if (ok_) log_success_recorded();
}

void RunLog::accepted() {
    accepted_ = true;
    // The counts come as bare numbers, after their nouns: the handler cannot
    // choose between one and many.
    std::string fatal = run_heading() + ": bytes received: ";
    // The markers stand where values known only at the signal belong; the text around them is
    // built beforehand because a signal handler must not allocate memory.
    fatal += LOG_FIRST_COUNT;
    fatal += ", cheques put into the table: ";
    fatal += LOG_SECOND_COUNT;
    fatal += "; ended by ";
    fatal += LOG_SIGNAL;
    log_prepare_fatal(fatal);
}

bool RunLog::exported(bool ok) {
    ok_ = ok;
    return ok;
}

std::string RunLog::line() const {
    // This comes first because run_heading would otherwise describe line settings that were not
    // accepted.
    if (!accepted_) return "arguments not accepted, usage text shown";
    std::string text = run_heading() + ": ";
    if (runRecord.lengthKnown) {
        // The division drops an incomplete last record: two and a half records' worth of bytes
        // count as 2 cheques.
        text += std::to_string(runRecord.received) + " of " + count_of(runRecord.announced, "byte") +
                " and " + count_of(runRecord.received / REPORT_RECORD_SIZE, "cheque") + " received; ";
    } else {
        text += "no report received; ";
    }
    if (ok_) return text + export_outcome(false);
    if (runRecord.failure != RunFailure::None) return text + failure_text() + table_state();
    // Neither success nor a recorded failure is left to mean ESC; lengthKnown tells whether the
    // report had begun by then.
    return text + (runRecord.lengthKnown ? "abandoned with ESC during the report" : "abandoned with ESC") +
           table_state();
}
