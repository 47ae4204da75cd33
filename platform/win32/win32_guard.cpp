// Puts the devices we changed back as they were on every way out: a normal
// exit, and the console control events that end a run (Ctrl-C, Ctrl-Break,
// closing the console window, logoff, shutdown). What to put back is handed
// over by the port and the keyboard, what to mend in a file being written
// by the files, and what to report on an ending event by the event log, so
// that this file depends on none of them.
//
// Windows runs a control handler on a thread of its own while the main
// thread goes on. The handler puts everything back, sends the report and
// ends the process with STATUS_CONTROL_C_EXIT (0xC000013A), the status
// Windows itself gives a console program that Ctrl-C ends: a batch file's
// IF ERRORLEVEL 1 reads it (negative) as "not done", as it should; once
// the run has recorded its success, a late event ends it with that status
// (1) instead, and the report is not sent again. From the moment the
// handler begins, nothing more is written by the main thread: the cancel
// of a pending read would otherwise show as a failure of the port. The
// main thread is waited for only while it changes a device (DeviceChange:
// a few quick calls), never for whatever else it does: it may be blocked
// in a read.
#include <stdlib.h>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

constexpr int CAPACITY = 4;  // the port and the console: a few at most

void (*restores[CAPACITY])() noexcept = {};
volatile LONG restoreCount = 0;
void (*volatile fatalReport)(DWORD) noexcept = nullptr;
void (*volatile fatalFixUp)() noexcept = nullptr;
// Which way out came first: 0 none yet, EXITING or ENDING_EVENT. The others
// then do nothing, so that the restores and the report happen once; a
// second control event waits for the first to end the process instead of
// ending it in the middle of the restores.
constexpr LONG EXITING = 1;
constexpr LONG ENDING_EVENT = 2;
volatile LONG wayOut = 0;
// The thread of the handler that ends the process: ExitProcess may run the
// exit's restore on it, which must then not wait for itself.
volatile DWORD endingThread = 0;

// What the process ends with on an ending event: "not done", until the run
// recorded its success.
volatile UINT fatalExitStatus = STATUS_CONTROL_C_EXIT;

// Held around every change of a device (DeviceChange) and around the
// restores; restoresRan is read and written under it.
SRWLOCK changeLock = SRWLOCK_INIT;
bool restoresRan = false;

void restore_all() noexcept {
    AcquireSRWLockExclusive(&changeLock);
    restoresRan = true;
    for (LONG i = 0; i < restoreCount; ++i) restores[i]();
    ReleaseSRWLockExclusive(&changeLock);
}

BOOL WINAPI on_control_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            switch (InterlockedCompareExchange(&wayOut, ENDING_EVENT, 0)) {
                case 0: break;
                case EXITING: return TRUE;              // the exit puts things back and ends us
                default: Sleep(INFINITE); return TRUE;  // the first event's handler ends us
            }
            endingThread = GetCurrentThreadId();
            win32_detail::guard_run_restores(event);
            ExitProcess(fatalExitStatus);
        default: return FALSE;  // not ours: the next handler decides
    }
}

void restore_at_exit() {
    switch (InterlockedCompareExchange(&wayOut, EXITING, 0)) {
        case 0: restore_all(); return;
        case ENDING_EVENT:
            // Another thread exiting: the handler puts things back and ends us.
            if (GetCurrentThreadId() != endingThread) Sleep(INFINITE);
            return;
        default: return;
    }
}

}  // namespace

void win32_detail::guard_install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    atexit(restore_at_exit);
    (void)SetConsoleCtrlHandler(on_control_event, TRUE);  // without a console there are no events
}

void win32_detail::guard_on_every_way_out(void (*restore)() noexcept) {
    for (LONG i = 0; i < restoreCount; ++i)
        if (restores[i] == restore) return;
    if (restoreCount == CAPACITY) abort();  // a platform file asked more than it may
    restores[restoreCount] = restore;
    InterlockedIncrement(&restoreCount);  // the entry is whole before the handler can see it
    guard_install();
}

void win32_detail::guard_report_on_fatal_event(void (*report)(DWORD event) noexcept) {
    fatalReport = report;
    guard_install();
}

void win32_detail::guard_exit_status_on_fatal_event(UINT status) {
    fatalExitStatus = status;
    guard_install();
}

void win32_detail::guard_hold_if_ending() {
    // The handler's own thread says what it must (the status line's erase);
    // every other thread waits for the end it is bringing.
    if (wayOut == ENDING_EVENT && GetCurrentThreadId() != endingThread) Sleep(INFINITE);
}

void win32_detail::guard_fix_up_on_fatal_event(void (*fixUp)() noexcept) {
    fatalFixUp = fixUp;
    guard_install();
}

win32_detail::DeviceChange::DeviceChange() {
    AcquireSRWLockExclusive(&changeLock);
    // An ending event's handler is on its way to ExitProcess: a change that
    // comes after its restores would only turn into a failure the run then
    // reports, beside the handler's own record. (Tests run the restores
    // without an event: they get the refusal.)
    if (restoresRan && wayOut == ENDING_EVENT && GetCurrentThreadId() != endingThread) {
        ReleaseSRWLockExclusive(&changeLock);
        Sleep(INFINITE);
    }
}

win32_detail::DeviceChange::~DeviceChange() { ReleaseSRWLockExclusive(&changeLock); }

bool win32_detail::DeviceChange::allowed() const { return !restoresRan; }

void win32_detail::guard_run_restores(DWORD event) {
    restore_all();
    // The file first: what it holds outlasts the log's record about it.
    if (void (*fixUp)() noexcept = fatalFixUp; fixUp != nullptr) fixUp();
    if (void (*report)(DWORD) noexcept = fatalReport; report != nullptr) report(event);
}
