// What a run did, kept for its line in the system log. The stages fill it
// as they go, each with what it alone knows: the transfer the frame's
// length and bytes, the export the table and its cheques, and the step that
// fails why. Run control resets it at the start and writes the line at the
// end. It lives here, below the export, because the transfer fills it too.
#pragma once

#include <cstdint>
#include <string_view>

// Why a run failed, as the step that failed printed it on the console.
enum class RunFailure : std::uint8_t {
    None,             // no step failed: the run succeeded, is still going, or ended with ESC
    PortUnavailable,  // the port could not be had, or went away before the frame
    Communication,    // a line error or silence inside the frame
    Checksum,         // the frame's checksum did not match
    ReportTooLarge,   // the frame announced more than the report area holds
    TableInUse,       // another run holds the working directory
    NoWholeCheque,    // the report holds no whole cheque
    NoMemory,         // the cheque array or the record image could not be had
    TableNotCreated,  // qrdout.dbf could not be created
    TableNotOpened,   // qrdout.dbf could not be opened, or is not what this run created
    DiskFull,         // too little room for the next cheque
    WriteError,       // a write, close or sync of the table failed
    TableFull,        // a record number the table cannot take
    ChequeRefused,    // a bank or amount too large for its field
    CsvNotWritten,    // the table was written, qrdout.csv could not be
};

struct RunRecord {
    bool lengthKnown = false;               // the frame's length bytes arrived
    std::uint16_t announced = 0;            // payload length of the frame; valid when lengthKnown
    std::uint16_t received = 0;             // payload bytes received; <= announced
    bool tableReplaced = false;             // the export removed or created qrdout.dbf
    bool tableCreated = false;              // the export made a new qrdout.dbf
    bool exportStarted = false;             // the export began (the report came whole)
    std::uint16_t chequesPut = 0;           // records handed to the table
    char amountPut[24] = "0";               // their amounts added, in cents: decimal digits, NUL-terminated
    std::uint16_t chequesInFile = 0;        // records the file holds whole; <= chequesPut
    bool tableUnsynced = false;             // the table was written, but its sync failed
    bool csvWritten = false;                // qrdout.csv is in place beside the table
    RunFailure failure = RunFailure::None;  // the first failure of the run
    char reason[256] = {};  // why it failed in the system's words, where the step had them; NUL-terminated
};

extern RunRecord runRecord;

// Back to a run that has done nothing yet.
void run_record_reset();
// The frame announced this many payload bytes, none received yet.
void run_record_length(std::uint16_t announced);
// count payload bytes of the frame are in. Cheap enough for every byte.
void run_record_received(std::uint16_t count);
// One more cheque was handed to the table; amount is its QUANTIA text
// ("12345.67": digits and a point), added to amountPut.
void run_record_cheque_put(std::string_view amount);
// The table's file now holds count whole records: what a reader finds, and
// what a fatal signal's line counts. Records handed to the table wait in
// its buffer until they are written.
void run_record_cheques_in_file(std::uint16_t count);
// A step failed and printed why. The first failure is kept: a message that
// follows from it (a write error after a failed create) does not replace it.
// The reason is kept with it, cut to fit.
void run_record_failed(RunFailure failure, std::string_view reason = {});
