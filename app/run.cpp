#include "app/run.h"

bool run_program(int, char**) { return false; }  // placeholder
