// The run's record in the Application event log on Windows, from the source
// "puxador": information for a run that did its job or was left by the
// operator, error for one that failed. Every record is event 1 with the
// run's line as its one string. The installer registers puxador.exe as the
// source's message file, whose message for event 1 is that string alone. A
// source that is not registered still logs (Event Viewer then says it has
// no description for the event and shows the string below); registering
// fails silently, and the line is lost.
//
// The record of a run that a console control event ends is sent from the
// control handler, which runs on a thread of its own and may format and
// allocate: the text prepared in advance gets the counts and the event
// there.
#include <atomic>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

using namespace win32_detail;

HANDLE source = nullptr;
bool sourceTried = false;

SRWLOCK fatalLock = SRWLOCK_INIT;
std::string fatalText;   // under fatalLock
std::string noticeText;  // under fatalLock: the line for standard error; empty: none
std::atomic<std::uint32_t> counts[2] = {0, 0};

HANDLE event_source() {
    if (!sourceTried) {
        sourceTried = true;
        source = RegisterEventSourceW(nullptr, L"puxador");
    }
    return source;
}

void report(HANDLE log, bool failure, std::string_view line) {
    if (log == nullptr) return;
    const std::wstring text = widen(line);
    const wchar_t* strings[1] = {text.c_str()};
    (void)ReportEventW(log, failure ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE, 0, LOG_RUN_EVENT,
                       nullptr, 1, 0, strings, nullptr);
}

const char* event_name(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: return "Ctrl-C (CTRL_C_EVENT)";
        case CTRL_BREAK_EVENT: return "Ctrl-Break (CTRL_BREAK_EVENT)";
        case CTRL_CLOSE_EVENT: return "closing of the console (CTRL_CLOSE_EVENT)";
        case CTRL_LOGOFF_EVENT: return "logoff (CTRL_LOGOFF_EVENT)";
        case CTRL_SHUTDOWN_EVENT: return "shutdown (CTRL_SHUTDOWN_EVENT)";
        default: return "a console event";
    }
}

void report_fatal_event(DWORD event) noexcept {
    status_line_erase_now();
    try {
        AcquireSRWLockShared(&fatalLock);
        const std::string prepared = fatalText;
        const std::string notice = noticeText;
        ReleaseSRWLockShared(&fatalLock);
        if (!notice.empty()) {
            std::string shown;
            for (const char c : notice) {
                if (c == LOG_FIRST_COUNT) shown += std::to_string(counts[0].load(std::memory_order_relaxed));
                else if (c == LOG_SECOND_COUNT)
                    shown += std::to_string(counts[1].load(std::memory_order_relaxed));
                else shown += c;
            }
            console_error(shown);
        }
        if (prepared.empty()) return;
        std::string line;
        for (const char c : prepared) {
            if (c == LOG_FIRST_COUNT) line += std::to_string(counts[0].load(std::memory_order_relaxed));
            else if (c == LOG_SECOND_COUNT) line += std::to_string(counts[1].load(std::memory_order_relaxed));
            else if (c == LOG_SIGNAL) line += event_name(event);
            else line += c;
        }
        report(source, true, line);
    } catch (...) {
        // Out of memory on the way out: the record is lost, the run still ends.
    }
}

}  // namespace

std::string current_directory() {
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    if (n == 0) return {};
    std::wstring path(n, L'\0');
    const DWORD m = GetCurrentDirectoryW(n, path.data());
    if (m == 0 || m >= n) return {};
    path.resize(m);
    return narrow(path);
}

char path_separator() { return '\\'; }

void log_run(bool failure, std::string_view line) {
    report(event_source(), failure, line);
    // The run has its record: a late control event sends no second one.
    AcquireSRWLockExclusive(&fatalLock);
    fatalText.clear();
    ReleaseSRWLockExclusive(&fatalLock);
}

void log_success_recorded() { guard_exit_status_on_fatal_event(1); }

void log_prepare_fatal(std::string_view text) {
    (void)event_source();
    AcquireSRWLockExclusive(&fatalLock);
    fatalText.assign(text);
    ReleaseSRWLockExclusive(&fatalLock);
    guard_report_on_fatal_event(report_fatal_event);
}

void console_prepare_fatal(std::string_view text) {
    AcquireSRWLockExclusive(&fatalLock);
    noticeText.assign(text);
    ReleaseSRWLockExclusive(&fatalLock);
    guard_report_on_fatal_event(report_fatal_event);
}

void log_fatal_counts(std::uint32_t first, std::uint32_t second) {
    counts[0].store(first, std::memory_order_relaxed);
    counts[1].store(second, std::memory_order_relaxed);
}
