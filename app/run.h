// Entry of the program: banner, command line, report transfer, export.
#pragma once

// The whole run; true only when the export succeeded (exit status 1).
bool run_program(int argc, char** argv);
