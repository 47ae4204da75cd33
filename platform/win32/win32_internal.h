// What the Windows files of the platform share with each other and with no
// one else. They stand in layers, each calling only those below it:
//   win32_text.cpp      UTF-8 and UTF-16, the system's reason texts and the
//                       platform's one last-error record
//   win32_clock.cpp     the tick clock: deadlines, clock_ms, pauses
//   win32_guard.cpp     puts devices back on every way out (exit, console
//                       control events) and, on an ending event, runs the
//                       report handed to it; it calls only what was handed
//   win32_status.cpp    the status line on a console's standard error
//   win32_serial.cpp,   the port and the console keyboard; each hands its
//   win32_keyboard.cpp  restore to the guard and knows nothing of the other
//   win32_files.cpp     files; hands what an ending event must do to a
//                       table being written to the guard
//   win32_log.cpp       the run's record in the event log; hands the record
//                       of an ending event to the guard
//   win32_wait.cpp      every wait: on the port and the keyboard together
// The other files (console, ports, process, misc) use at most the text
// helpers, the clock and, for the console's writes, the guard's hold.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace win32_detail {

// ---- Text (win32_text.cpp) ----
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);
// The system's text for an error code, in UTF-8, without the trailing
// line end and full stop that FormatMessage adds, so that it reads like
// the POSIX texts inside a sentence ("Access is denied"). "error N" when
// the system has no text for it.
std::string system_text(DWORD code);
// The same, with a text of the platform's own for a code the system has
// none for (Wine lacks some).
std::string system_text(DWORD code, std::string_view fallback);
// Records a failure for platform_last_error: the code (GetLastError's) and
// its system text, or a text of the platform's own.
void note_error(DWORD code);
void note_error(DWORD code, std::string message);
void clear_error();
// True under Wine, which some tests of the backend need to know.
bool running_under_wine();

// ---- Clock (win32_clock.cpp) ----
// A point on the performance counter: it only moves forward and ignores
// changes of the wall clock.
class Deadline {
public:
    explicit Deadline(int milliseconds);
    // Milliseconds left, 0 once passed.
    DWORD remaining_ms() const;
    void sleep_out() const;

private:
    std::int64_t at_;  // on the performance counter
};

// A moment in which a look may take a wait's finding for its own: under
// Wine every look at a handle is a round trip to the server, a wake-up of
// the process, and an idle turn would otherwise make three of them after
// each wait. The wait that found nothing opens it; it closes after
// QUIET_TRUST_US, well before anything could be missed.
inline constexpr int QUIET_TRUST_US = 1000;
class Quiet {
public:
    void found_nothing();          // a wait just found nothing on the handle
    void forget() { until_ = 0; }  // it found something, or was not asked
    bool trusted() const;          // that finding still stands in for a look

private:
    std::int64_t until_ = 0;  // on the performance counter; 0: none
};

// ---- Restore on every way out (win32_guard.cpp) ----
// A device whose settings we changed hands over, before changing them, how
// to put them back. On a normal exit and on every console control event
// (Ctrl-C, Ctrl-Break, closing the window, logoff, shutdown) each restore
// runs once; after a control event the process then ends with
// STATUS_CONTROL_C_EXIT. A restore runs on the exit path or on the
// handler's own thread: it must not wait for the main thread.
void guard_on_every_way_out(void (*restore)() noexcept);
// What an ending control event reports once the devices are put back (the
// event log's record). The latest one handed over counts.
void guard_report_on_fatal_event(void (*report)(DWORD event) noexcept);
// The status an ending control event ends the process with;
// STATUS_CONTROL_C_EXIT until this is called (the run's success recorded).
void guard_exit_status_on_fatal_event(UINT status);
// Called before every write to the console: once an ending event's handler
// has begun, any thread but its own waits here for the end, so that
// nothing is printed after the event (the failure a cancelled read would
// show, say).
void guard_hold_if_ending();
// What an ending control event does to a file being written, after the
// restores and before the report (win32_files.cpp hands it over once).
void guard_fix_up_on_fatal_event(void (*fixUp)() noexcept);
// Installs the control handler even before any device hands over a restore,
// so that the tests of the backend can drive it; idempotent.
void guard_install();
// Runs what an ending control event runs, without ending the process:
// restores, then the report. For the tests; the handler calls it too.
void guard_run_restores(DWORD event);
// Held by the main thread while it changes a device's settings or its
// handle: the restores wait for a change to be whole, so that a control
// event never lands between our settings and their note and leaves ours
// behind. Once the restores have run, allowed() is false and nothing is
// changed again: the process is ending. Keep it to quick calls, never a
// wait: a control event waits for it.
class DeviceChange {
public:
    DeviceChange();
    ~DeviceChange();
    DeviceChange(const DeviceChange&) = delete;
    DeviceChange& operator=(const DeviceChange&) = delete;
    bool allowed() const;
};

// ---- Serial port (win32_serial.cpp) ----
// The event a wait should watch for the port: the pending read's, starting
// one if none is; null when the port is not open, has gone away, or
// already holds characters.
HANDLE port_wait_event(std::uint8_t port);
// Collects the pending read once its event is set: the bytes go into the
// port's buffer, a failure marks the port gone.
void port_collect(std::uint8_t port);
// What the waits found of the port's pending read: a status right after
// a wait that found it still pending takes that for its own look.
Quiet& port_quiet(std::uint8_t port);
bool port_open(std::uint8_t port);
bool port_gone(std::uint8_t port);
bool port_buffered(std::uint8_t port);
// The first character of the buffer as a status word, taken out of it; 0
// while the buffer is empty.
std::uint16_t port_take(std::uint8_t port);
// The DCB for a BIOS settings byte, made from the device's earlier one:
// what serial_init sets. Pure, so that each settings byte can be checked
// without a port.
DCB settings_to_dcb(const DCB& earlier, std::uint8_t settings);
// The device name a settings name opens: "COM4" -> "\\.\COM4"; a name that
// already starts with "\\" is kept.
std::wstring device_path(std::string_view device);
// The name without the colon of "COM4:", the DOS habit; any other name as
// it is (win32_ports.cpp).
std::string port_name(std::string name);

// ---- Keyboard (win32_keyboard.cpp) ----
// The handle a wait should watch for keys (the console's input, or the
// event of the reader of a pipe or file), null when keys cannot come.
// Sets the console up on first use, like a key test.
HANDLE kbd_wait_handle();
// The keyboard's handle was signalled: takes what is there, keeps the keys
// and drops every other console event. True when a key is now held.
bool kbd_collect();
bool kbd_key_held();
// What the waits found of the keyboard's handle: a key test right after a
// wait that found no key takes that for its own look.
Quiet& kbd_quiet();

// ---- Console (win32_console.cpp) ----
// LF to CRLF, leaving a CRLF that is already there as it is.
std::string crlf_lines(std::string_view text);

// ---- Event log (win32_log.cpp) ----
// The event id of every run's record: severity, customer bit and facility
// 0, code 1. The program's message table (windows/puxador_events.mc) has
// the message "%1" under this id, so that Event Viewer shows the text alone.
inline constexpr DWORD LOG_RUN_EVENT = 1;

// ---- Status line (win32_status.cpp) ----
void status_line_erase_now() noexcept;

}  // namespace win32_detail
