#include "app/export.h"

bool export_cheques() { return false; }  // placeholder until the export exists
