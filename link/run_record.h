// What a run did, kept for its line in the system log. The stages fill it
// as they go; run control resets it at the start and writes the line at the
// end. It lives here, below the export, because the transfer fills it too.
#pragma once

#include <cstdint>

struct RunRecord {
    bool lengthKnown = false;      // the frame's length bytes arrived
    std::uint16_t announced = 0;   // payload length of the frame; valid when lengthKnown
    std::uint16_t received = 0;    // payload bytes received; <= announced
    bool tableReplaced = false;    // the export removed or created qrdout.dbf
    std::uint16_t chequesPut = 0;  // records put into the table
};

extern RunRecord runRecord;

// Back to a run that has done nothing yet.
void run_record_reset();
// One more cheque is in the table.
void run_record_cheque_put();
