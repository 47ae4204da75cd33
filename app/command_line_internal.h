// The argument checks behind parse_command_line, for command_line.cpp and
// for the test that shows what a failed check leaves behind.
#pragma once

#include <string>

// The checks in order, each field stored as soon as its argument passed;
// false at the first failure, with the fields stored so far left in place.
bool parse_arguments(int argc, const char* const* argv, std::string* refusal = nullptr);
