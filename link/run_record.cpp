#include "link/run_record.h"

#include "platform/platform.h"

RunRecord runRecord;

void run_record_reset() {
    runRecord = RunRecord{};
    log_fatal_counts(0, 0);
}

void run_record_cheque_put() {
    ++runRecord.chequesPut;
    log_fatal_counts(runRecord.received, runRecord.chequesPut);
}
