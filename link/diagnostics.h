// The program's own lines on standard error: everything it says beyond the
// console texts (reasons, warnings, notices, refusals), each as
// "puxador: <text>" on a line of its own. One place writes them, so that
// their form and their language are decided once.
#pragma once

#include <string_view>

inline constexpr std::string_view PROGRAM_NAME = "puxador";

// Writes "puxador: <text>" and a line end on standard error. text is shown
// as given: text from outside must already have gone through shown_text.
void print_diagnostic(std::string_view text);

// "puxador: <text>" as the line an ending signal writes on standard error
// (console_prepare_fatal: LOG_SECOND_COUNT in text stands for its count);
// empty text: none.
void prepare_diagnostic_on_fatal_end(std::string_view text);

// A block of lines on standard error as it is, without the program's name
// (--help's added lines), in one write.
void print_text(std::string_view text);

// "puxador: <name>: <text>", name (a device, a file) shown through
// shown_text.
void print_diagnostic(std::string_view name, std::string_view text);
