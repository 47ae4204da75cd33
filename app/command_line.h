// Banner, usage text, the options and the five arguments that become
// lineSettings.
#pragma once

#include <string>

void print_banner();
void print_usage();
// What --help adds to the usage text, on standard error: the options, the
// variables, the language and the exit status.
void print_help();

// What the words in front of the five arguments ask for. Every one begins
// with "--", which no valid port does, so a command line without them
// means what it always meant.
struct CommandOptions {
    bool csv = false;      // --csv: qrdout.csv beside the table
    bool help = false;     // --help: the usage text, as for no arguments
    bool version = false;  // --version: the version line alone
    std::string device;    // --device DEVICE: the port argument's device for this run; empty: none given
    bool deviceMissing = false;  // --device came without a device name after it
    std::string unknown;  // the first word of that form that is none of these; empty when all were known
    int skipped = 0;      // words taken as options; the arguments follow them
};
CommandOptions parse_options(int argc, const char* const* argv);

// "puxador 1.0"
std::string version_line();

// Parses the arguments into lineSettings; on failure every field is put
// back as it was before the call, and refusal (when given) says which
// argument was wrong and what it may be, or stays empty when the usage
// text was asked for (no arguments, "?").
bool parse_command_line(int argc, const char* const* argv, std::string* refusal = nullptr);
