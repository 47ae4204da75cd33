// The fake platform's run-time devices, status line, clock and system log.
#include "fake/fake_operator.h"

#include <string>
#include <vector>

#include "fake/fake_internal.h"
#include "fake/fake_platform.h"
#include "platform/catalogue.h"

namespace fake {
namespace {

struct OperatorState {
    std::string devices[2] = {"ports/com1", "ports/com2"};
    std::vector<DeviceHolder> holders;
    bool holdersComplete = true;  // the search in steps ends
    bool holdersGiven = false;    // the search in steps has handed them over
    bool stderrTerminal = false;
    std::vector<std::string> draws;
    int erases = 0;
    bool shown = false;
    int writesOverStatus = 0;
    std::uint64_t now = 0;
    std::uint64_t step = 0;
    int readings = 0;
    std::span<const unsigned char> catalogue;  // the user's language's; empty: English
    std::string directory = "/office";
    char separator = '/';
    std::vector<LogLine> lines;
    bool prepared = false;
    std::string fatal;
    std::string notice;
    std::uint32_t counts[2] = {0, 0};
    bool successRecorded = false;
};

// Never destroyed, so that no test's static teardown can outlive it.
OperatorState& state() {
    static OperatorState* s = new OperatorState();
    return *s;
}

}  // namespace

void set_serial_device(std::uint8_t port, const std::string& device) {
    if (port < 2) state().devices[port] = device;
}
void set_device_holders(std::vector<DeviceHolder> holders, bool complete) {
    state().holders = std::move(holders);
    state().holdersComplete = complete;
    state().holdersGiven = false;
}
void set_stderr_terminal(bool terminal) { state().stderrTerminal = terminal; }
const std::vector<std::string>& status_draws() { return state().draws; }
int status_erases() { return state().erases; }
bool status_shown() { return state().shown; }
int console_writes_over_status() { return state().writesOverStatus; }
void set_clock_step(std::uint64_t step) { state().step = step; }
int clock_readings() { return state().readings; }
void set_current_directory(const std::string& path, char separator) {
    state().directory = path;
    state().separator = separator;
}
void set_language(const std::string& language) {
    state().catalogue = {};
    for (const BuiltInCatalogue& c : built_in_catalogues())
        if (language == c.language) state().catalogue = c.mo;
}
const std::vector<LogLine>& log_lines() { return state().lines; }
bool success_recorded() { return state().successRecorded; }

std::string fatal_line(int sig) {
    const OperatorState& s = state();
    if (!s.prepared) return {};
    std::string line;
    for (char c : s.fatal) {
        if (c == LOG_FIRST_COUNT) line += std::to_string(s.counts[0]);
        else if (c == LOG_SECOND_COUNT) line += std::to_string(s.counts[1]);
        else if (c == LOG_SIGNAL) line += "signal " + std::to_string(sig);
        else line += c;
    }
    return line;
}

std::string fatal_notice() {
    std::string line;
    for (char c : state().notice) {
        if (c == LOG_FIRST_COUNT) line += std::to_string(state().counts[0]);
        else if (c == LOG_SECOND_COUNT) line += std::to_string(state().counts[1]);
        else line += c;
    }
    return line;
}

namespace detail {
void reset_operator() { state() = OperatorState{}; }

std::uint32_t fatal_second_count() { return state().counts[1]; }

std::string fatal_notice_now() { return fatal_notice(); }

void note_console_write() {
    if (state().shown) ++state().writesOverStatus;
}
}  // namespace detail

}  // namespace fake

std::string_view message_language() { return catalogue_language(fake::state().catalogue); }

const char* message_text(const char* msgid) {
    const char* translated = *msgid == '\0' ? nullptr : catalogue_find(fake::state().catalogue, msgid);
    return translated != nullptr ? translated : msgid;
}

std::string serial_device(std::uint8_t port) {
    return port < 2 ? fake::state().devices[port] : std::string();
}

void serial_device_choose(std::uint8_t port, std::string_view device) {
    if (port < 2) fake::state().devices[port] = device;
}

bool serial_holders_search(std::uint8_t port, int, std::vector<DeviceHolder>& found) {
    fake::OperatorState& s = fake::state();
    if (port < 2 && !s.holdersGiven) found.insert(found.end(), s.holders.begin(), s.holders.end());
    s.holdersGiven = true;
    return s.holdersComplete;
}

bool status_line_available() { return fake::state().stderrTerminal; }

void status_line_show(std::string_view text) {
    if (!fake::state().stderrTerminal) return;
    fake::state().draws.emplace_back(text);
    fake::state().shown = true;
}

void status_line_erase() {
    if (!fake::state().shown) return;
    fake::state().shown = false;
    ++fake::state().erases;
}

std::uint64_t clock_ms() {
    fake::OperatorState& s = fake::state();
    ++s.readings;
    const std::uint64_t now = s.now;
    s.now += s.step;
    return now;
}

std::string current_directory() { return fake::state().directory; }

char path_separator() { return fake::state().separator; }

void log_run(bool failure, std::string_view line) {
    fake::state().lines.push_back({failure, std::string(line)});
}

void log_prepare_fatal(std::string_view text) {
    fake::state().prepared = true;
    fake::state().fatal = text;
}

void log_success_recorded() { fake::state().successRecorded = true; }

void console_prepare_fatal(std::string_view text) { fake::state().notice = text; }

void log_fatal_counts(std::uint32_t first, std::uint32_t second) {
    fake::state().counts[0] = first;
    fake::state().counts[1] = second;
}
