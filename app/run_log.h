// What a run tells beyond its console texts: in the system log, one line at
// its end with the port, the line, what arrived and how the run ended.
#pragma once

#include <string>

// Lives for the whole run and sends its line on every way out; a fatal
// signal's line is prepared as soon as the port is known.
class RunLog {
public:
    RunLog();   // the run record starts empty
    ~RunLog();  // sends the line
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // The command line was accepted: prepares the line a fatal signal sends.
    void accepted();
    // The export ran and answered ok; returns it.
    bool exported(bool ok);

    // The line as it stands now.
    std::string line() const;

private:
    bool accepted_ = false;  // the port and the line settings are known
    bool ok_ = false;        // the export ran and every cheque was written
};

// How the export ended, in one sentence: on success the cheques, their
// total and the files' full paths; otherwise how many of the cheques
// received the table holds. In English for the system log; translated for
// the line on standard error after the export's last console text.
std::string export_outcome(bool translated);

// Prepares what an ending signal in the middle of the export writes on
// standard error: export_outcome's sentence as the export stands now, with
// the count the table holds when the signal comes. Called as the export
// moves on (begun, old table removed, new one created).
void prepare_interrupted_outcome();
