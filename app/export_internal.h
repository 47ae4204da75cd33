// The export's steps, for export.cpp and for the tests that drive one step
// at a time (a fault in the middle of the table, a swapped file). Nothing
// else in the program calls them: the run goes through export_cheques.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/cheque.h"
#include "app/cheque_table.h"
#include "app/export.h"
#include "dbf/dbf_types.h"
#include "platform/platform.h"

// What one export run holds. release_export gives it all back; should a run
// leave early without it, the destructor does.
struct ExportRun {
    std::uint16_t chequeCount = 0;         // whole cheques in the report
    HeapPtr<ChequeRecord> cheques;         // chequeArray's memory, chequeCount entries
    HeapPtr<char> image;                   // recordImage's memory, CHEQUE_IMAGE_LENGTH bytes
    std::optional<ExportViews> views;      // engaged while the views show cheques and image
    TableHandle* table = nullptr;          // the open table; nullptr until dbf_open succeeded
    bool csvWanted = false;                // qrdout.csv is to be written
    HeapPtr<char> csv;                     // qrdout.csv's text once the cheques are in the table (csvWanted)
    std::size_t csvLength = 0;             // bytes of csv that hold the text
    std::optional<std::uint16_t> refused;  // the index of a cheque the table refused
    bool released = false;                 // release_export has run

    ExportRun() = default;
    ExportRun(const ExportRun&) = delete;
    ExportRun& operator=(const ExportRun&) = delete;
    ~ExportRun();
};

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
// Resets the views, frees the image and the array, then writes the table's
// last records (dbf_flush) and closes it (also one never opened); answers
// DBF_WRITE_FAILED when the flush failed, else what dbf_close answered.
std::int16_t release_export(ExportRun& run);
