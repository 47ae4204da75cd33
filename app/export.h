// The export run that turns the received report into "qrdout.dbf", and the
// checks of the working directory that come before the report is asked for.
#pragma once

#include <cstdint>
#include <optional>

#include "app/cheque.h"
#include "app/cheque_table.h"
#include "app/messages.h"
#include "dbf/dbf_types.h"
#include "platform/platform.h"

// What one export run holds. release_export gives it all back; should a run
// leave early without it, the destructor does.
struct ExportRun {
    std::uint16_t chequeCount = 0;      // whole cheques in the report
    HeapPtr<ChequeRecord> cheques;      // chequeArray's memory, chequeCount entries
    HeapPtr<char> image;                // recordImage's memory, CHEQUE_IMAGE_LENGTH bytes
    std::optional<ExportViews> views;   // engaged while the views show cheques and image
    TableHandle* table = nullptr;       // the open table; nullptr until dbf_open succeeded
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
// and synced, and "OK" was printed.
bool export_cheques();

// Reserves the cheque array and the record image, sets up the views of them
// and makes the table; prints the message of the step that failed.
[[nodiscard]] bool prepare_export(ExportRun& run);
// True when the open table has the fields of chequeFields, in order, and
// their record length: what recordImage is built for.
[[nodiscard]] bool has_cheque_layout(const TableHandle& table);
// Appends recordImage as table record index + 1.
[[nodiscard]] bool append_cheque_record(ExportRun& run, std::uint16_t index);
// Resets the views, frees the image and the array, then closes the table
// (also one never opened); answers what dbf_close answered.
std::int16_t release_export(ExportRun& run);
