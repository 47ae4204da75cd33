// Banner, usage text and the five arguments that become lineSettings.
#pragma once

void print_banner();
void print_usage();

// Parses the arguments into lineSettings; on failure every field is put
// back as it was before the call.
bool parse_command_line(int argc, const char* const* argv);

// The checks in order, each field stored as soon as its argument passed;
// false at the first failure, with the fields stored so far left in place.
bool parse_arguments(int argc, const char* const* argv);
