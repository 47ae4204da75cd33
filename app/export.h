// The export run that turns the received report into "qrdout.dbf", and the
// checks of the working directory that come before the report is asked for.
#pragma once

#include "app/messages.h"

// What an export run writes.
enum class ExportFiles {
    Table,        // qrdout.dbf
    TableAndCsv,  // qrdout.dbf, and qrdout.csv once the table is on the disk
};

// Before the prompt: takes the working directory for this run and makes
// sure the table can be made in it. A second run in the same directory, or
// a directory that plainly cannot take the table, is told at once, before
// the operator sends a report that could not be stored. With the companion,
// its temporary name must be free to take too.
[[nodiscard]] bool claim_output_directory(ExportFiles files = ExportFiles::Table);

// True only when every cheque was put into the table, the table was closed
// and synced, qrdout.csv (when asked for) was written and synced, and "OK"
// was printed. Whatever is asked for, an earlier qrdout.csv goes with the
// earlier table, so that none is left beside a table it does not match.
bool export_cheques(ExportFiles files = ExportFiles::Table);
