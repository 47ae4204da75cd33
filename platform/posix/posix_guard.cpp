// Puts the devices we changed back as they were on every way out: a normal
// exit, and the signals that end or stop a run from the terminal or from
// outside. What to put back is handed over by the port and the keyboard,
// what to mend in a file being written by the files, and what to report on
// an ending signal by the system log, so that this file depends on none of
// them.
#include <errno.h>
#include <signal.h>
#include <stdlib.h>

#include <initializer_list>

#include "platform/posix/posix_internal.h"

namespace {

struct Guarded {
    void (*restore)() noexcept;  // never null once count covers the entry
    void (*reapply)() noexcept;  // null: kept in our settings while we are stopped
};

// The port and the console: a few entries at most.
constexpr int CAPACITY = 4;

// Plain static state, filled before the handlers can see it.
Guarded guarded[CAPACITY];
volatile sig_atomic_t guardedCount = 0;
void (*volatile fatalReport)(int) noexcept = nullptr;
void (*volatile fatalFixUp)() noexcept = nullptr;

// Last changed, first put back: a device changed after another one saved
// its settings is restored before that one's settings are put back.
void restore_all() noexcept {
    for (int i = guardedCount - 1; i >= 0; --i) guarded[i].restore();
}

void unblock(int sig) noexcept {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Interrupt, terminate, hang-up, quit and the other ending signals: put
// things back, then die of the same signal, so that the caller sees how we
// ended.
void on_fatal_signal(int sig) {
    restore_all();
    // The file first: what it holds outlasts the log's line about it.
    if (void (*fixUp)() noexcept = fatalFixUp; fixUp != nullptr) fixUp();
    if (void (*report)(int) noexcept = fatalReport; report != nullptr) report(sig);
    signal(sig, SIG_DFL);
    unblock(sig);
    raise(sig);
}

// Ctrl-Z: the shell gets the console back while we are stopped. When raise
// returns we run again (or the stop was discarded, in an orphaned process
// group) and take it back where we may.
void on_stop_signal(int sig) {
    const int savedErrno = errno;
    for (int i = guardedCount - 1; i >= 0; --i)
        if (guarded[i].reapply != nullptr) guarded[i].restore();
    struct sigaction ours;
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, &ours);
    raise(sig);    // pending: the signal is blocked while its handler runs
    unblock(sig);  // stops here
    sigaction(sig, &ours, nullptr);
    for (int i = 0; i < guardedCount; ++i)
        if (guarded[i].reapply != nullptr) guarded[i].reapply();
    errno = savedErrno;
}

void on_continue_signal(int) {
    const int savedErrno = errno;
    for (int i = 0; i < guardedCount; ++i)
        if (guarded[i].reapply != nullptr) guarded[i].reapply();
    errno = savedErrno;
}

// Signals whose default ends the process without a core: each is caught, so
// that the console and the port are put back before we die of it.
constexpr int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

void install(int sig, void (*handler)(int), bool blockEndings) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0) return;
    // A signal the caller chose to ignore (nohup, a background job) stays ignored.
    if (old.sa_handler == SIG_IGN) return;
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    // A second ending signal waits until the first handler has re-raised its
    // own: the restore and the log line happen once.
    if (blockEndings)
        for (int fatal : FATAL_SIGNALS) sigaddset(&act.sa_mask, fatal);
    act.sa_flags = SA_RESTART;
    sigaction(sig, &act, nullptr);
}

void restore_at_exit() { restore_all(); }

void install_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    atexit(restore_at_exit);
    for (int sig : FATAL_SIGNALS) install(sig, on_fatal_signal, true);
    install(SIGTSTP, on_stop_signal, false);
    install(SIGCONT, on_continue_signal, false);
}

}  // namespace

void posix_detail::guard_on_every_way_out(void (*restore)() noexcept, void (*reapply)() noexcept) {
    for (int i = 0; i < guardedCount; ++i)
        if (guarded[i].restore == restore) return;
    if (guardedCount == CAPACITY) abort();  // a platform file asked more than it may
    guarded[guardedCount] = Guarded{restore, reapply};
    guardedCount = guardedCount + 1;  // the entry is whole before a handler can see it
    install_handlers();
}

void posix_detail::guard_report_on_fatal_signal(void (*report)(int sig) noexcept) { fatalReport = report; }

void posix_detail::guard_fix_up_on_fatal_signal(void (*fixUp)() noexcept) {
    fatalFixUp = fixUp;
    install_handlers();
}
