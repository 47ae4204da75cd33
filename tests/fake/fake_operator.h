// Control side of the fake platform's run-time devices, status line, clock
// and system log (see fake_platform.h for the rest). fake::reset() clears
// this state too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

// serial_device answers these; "ports/com1" and "ports/com2" after reset.
// serial_device_choose sets them too.
void set_serial_device(std::uint8_t port, const std::string& device);
// The search for holders hands this list over, for either port, in its
// first step and then answers complete (false: it never ends). Empty and complete after reset.
void set_device_holders(std::vector<DeviceHolder> holders, bool complete = true);

// Whether standard error is a terminal; false after reset.
void set_stderr_terminal(bool terminal);
// Every text status_line_show drew, in order.
const std::vector<std::string>& status_draws();
int status_erases();               // status_line_erase calls that erased a shown line
bool status_shown();               // a status line is on the screen now
int console_writes_over_status();  // console_write calls made while a status line was shown

// clock_ms starts at 0 and moves on by step after every reading (0 after
// reset: the clock stands still).
void set_clock_step(std::uint64_t step);
int clock_readings();

// The user's language: the built-in catalogue of language ("pt_BR") from
// now on; empty (as after reset) keeps the texts as written, in English.
void set_language(const std::string& language);

// current_directory answers this, and path_separator the separator; "/office"
// and '/' after reset.
void set_current_directory(const std::string& path, char separator = '/');

struct LogLine {
    bool failure;
    std::string text;
};
// Every log_run call since reset.
const std::vector<LogLine>& log_lines();
// log_success_recorded was called since reset.
bool success_recorded();
// What the handler of a fatal signal sig would send now: the prepared line
// with its counts and the signal filled in; empty when none is prepared.
std::string fatal_line(int sig);
// What the same handler would write on standard error now, its counts
// filled in; empty when nothing is prepared.
std::string fatal_notice();

}  // namespace fake
