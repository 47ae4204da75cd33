#include "app/run_log.h"

#include <string>
#include <string_view>

#include "app/export.h"
#include "app/messages.h"
#include "link/report.h"
#include "link/run_record.h"
#include "link/serial_line.h"
#include "platform/platform.h"

namespace {

// The console's error messages in words for the log, by how they begin.
struct Words {
    std::string_view message;
    std::string_view words;
};
constexpr Words FAILURES[] = {
    {"Erro: falha na comunicacao", "communication error"},
    {"Erro: checksum", "checksum error"},
    {"Erro: relatorio maior", "report larger than 5850 bytes"},
    {CREATE_ERROR_MESSAGE, "table could not be created"},
    {OPEN_ERROR_MESSAGE, "table could not be opened"},
    {DISK_FULL_MESSAGE, "disk full"},
    {WRITE_ERROR_MESSAGE, "write error"},
    {TABLE_FULL_MESSAGE, "table full"},
    {TABLE_IN_USE_MESSAGE, "another run is using this directory"},
};

std::uint8_t port() { return static_cast<std::uint8_t>(lineSettings.port); }

std::string table_path() {
    const std::string dir = current_directory();
    return dir.empty() ? std::string(OUTPUT_TABLE) : dir + (dir.back() == '/' ? "" : "/") + OUTPUT_TABLE;
}

// "port COM1 (/dev/ttyS0) 9600 8N1, table /home/office/qrdout.dbf"
std::string run_heading() {
    static constexpr unsigned SPEEDS[8] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};
    const std::uint8_t s = line_settings_byte(lineSettings);
    const char parity = ((s >> 3) & 0x03) == 1 ? 'O' : ((s >> 3) & 0x03) == 3 ? 'E' : 'N';
    std::string text = "port COM" + std::to_string(port() + 1) + " (" + serial_device(port()) + ") ";
    text += std::to_string(SPEEDS[s >> 5]) + " " + std::to_string(5 + (s & 0x03)) + parity +
            ((s & 0x04) != 0 ? "2" : "1");
    return text + ", table " + table_path();
}

std::string failure_words(const std::string& failure) {
    if (failure.starts_with("Erro: porta COM")) return "port unavailable (" + serial_failure(port()) + ")";
    if (failure.starts_with(NO_MEMORY_MESSAGE))
        return report_record_count() == 0 && runRecord.lengthKnown ? "no whole cheque in the report"
                                                                    : "out of memory";
    for (const Words& w : FAILURES)
        if (failure.starts_with(w.message)) return std::string(w.words);
    return "\"" + failure + "\"";
}

// The first error message the run printed: the one of the step that failed
// (a later one, such as "Erro: escrita" after a failed create, follows from it).
std::string first_failure() {
    const std::string console = console_output();
    std::size_t at = 0;
    while (at < console.size()) {
        std::size_t end = console.find('\n', at);
        if (end == std::string::npos) end = console.size();
        if (console.compare(at, 4, "Erro") == 0) return console.substr(at, end - at);
        at = end + 1;
    }
    return {};
}

std::string table_state() {
    if (!runRecord.tableReplaced) return ", table left as it was";
    if (runRecord.chequesPut == 0) return ", earlier table removed";
    return ", " + table_path() + " holds " + std::to_string(runRecord.chequesPut) + " of " +
           std::to_string(report_record_count()) + " cheques";
}

}  // namespace

RunLog::RunLog() { run_record_reset(); }

// ESC and the usage text are the operator's choices, not failures.
RunLog::~RunLog() { log_run(accepted_ && !ok_ && (!first_failure().empty() || exported_), line()); }

void RunLog::accepted() {
    accepted_ = true;
    const std::string device = serial_device(port());
    for (const DeviceHolder& h : serial_device_holders(port())) {
        console_error("puxador: " + device + " is also open by process " + std::to_string(h.pid) + " (" + h.name +
                      ")\n");
    }
    std::string fatal = run_heading() + ": ";
    fatal += LOG_FIRST_COUNT;
    fatal += " bytes received, ";
    fatal += LOG_SECOND_COUNT;
    fatal += " cheques put into the table; ended by ";
    fatal += LOG_SIGNAL;
    log_prepare_fatal(fatal);
}

bool RunLog::exported(bool ok) {
    exported_ = true;
    ok_ = ok;
    return ok;
}

std::string RunLog::line() const {
    if (!accepted_) return "arguments not accepted, usage text shown";
    std::string text = run_heading() + ": ";
    if (runRecord.lengthKnown) {
        text += std::to_string(runRecord.received) + " of " + std::to_string(runRecord.announced) + " bytes and " +
                std::to_string(runRecord.received / REPORT_RECORD_SIZE) + " cheques received; ";
    } else {
        text += "no report received; ";
    }
    if (ok_) return text + std::to_string(runRecord.chequesPut) + " cheques written to " + table_path();
    if (const std::string failure = first_failure(); !failure.empty())
        return text + failure_words(failure) + table_state();
    if (exported_) {
        return text + "cheque " + std::to_string(runRecord.chequesPut + 1) +
               " refused (bank or amount too large for its field)" + table_state();
    }
    return text + (runRecord.lengthKnown ? "abandoned with ESC during the report" : "abandoned with ESC") +
           table_state();
}
