// The export run that turns the received report into "qrdout.dbf", and the
// checks of the working directory that come before the report is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/cheque.h"
#include "app/cheque_table.h"
#include "app/messages.h"
#include "dbf/dbf_types.h"
#include "platform/platform.h"

// What an export run writes.
enum class ExportFiles {
    Table,        // qrdout.dbf
    TableAndCsv,  // qrdout.dbf, and qrdout.csv once the table is on the disk
};

// What one export run holds. release_export gives it all back; should a run
// leave early without it, the destructor does.
struct ExportRun {
    std::uint16_t chequeCount = 0;      // whole cheques in the report
    HeapPtr<ChequeRecord> cheques;      // chequeArray's memory, chequeCount entries
    HeapPtr<char> image;                // recordImage's memory, CHEQUE_IMAGE_LENGTH bytes
    std::optional<ExportViews> views;   // engaged while the views show cheques and image
    TableHandle* table = nullptr;       // the open table; nullptr until dbf_open succeeded
    bool csvWanted = false;             // qrdout.csv is to be written
    HeapPtr<char> csv;                  // qrdout.csv's text once the cheques are in the table (csvWanted)
    std::size_t csvLength = 0;          // bytes of csv that hold the text
    bool released = false;              // release_export has run

    ExportRun() = default;
    ExportRun(const ExportRun&) = delete;
    ExportRun& operator=(const ExportRun&) = delete;
    ~ExportRun();
};

// Before the prompt: takes the working directory for this run and makes
// sure the table can be made in it. A second run in the same directory, or
// a directory that plainly cannot take the table, is told at once, before
// the operator sends a report that could not be stored.
[[nodiscard]] bool claim_output_directory();

// True only when every cheque was put into the table, the table was closed
// and synced, qrdout.csv (when asked for) was written and synced, and "OK"
// was printed. Whatever is asked for, an earlier qrdout.csv goes with the
// earlier table, so that none is left beside a table it does not match.
bool export_cheques(ExportFiles files = ExportFiles::Table);

// Reserves the cheque array and the record image, sets up the views of them
// and makes the table; prints the message of the step that failed.
[[nodiscard]] bool prepare_export(ExportRun& run);
// True when the open table has the fields of chequeFields, in order, and
// their record length: what recordImage is built for.
[[nodiscard]] bool has_cheque_layout(const TableHandle& table);
// Appends recordImage as table record index + 1.
[[nodiscard]] bool append_cheque_record(ExportRun& run, std::uint16_t index);
// The header and one row per cheque of chequeArray into run.csv.
[[nodiscard]] bool format_csv(ExportRun& run);
// Writes run.csv under a temporary name, syncs it and renames it into place
// as qrdout.csv, then syncs the directory; prints the message of the step
// that failed and leaves no qrdout.csv of its own then.
[[nodiscard]] bool write_csv(const ExportRun& run);
// Resets the views, frees the image and the array, then closes the table
// (also one never opened); answers what dbf_close answered.
std::int16_t release_export(ExportRun& run);
