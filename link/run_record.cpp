#include "link/run_record.h"

#include <algorithm>

#include "platform/platform.h"

RunRecord runRecord;

void run_record_reset() {
    runRecord = RunRecord{};
    log_fatal_counts(0, 0);
}

void run_record_length(std::uint16_t announced) {
    runRecord.lengthKnown = true;
    runRecord.announced = announced;
}

void run_record_received(std::uint16_t count) {
    runRecord.received = count;
    log_fatal_counts(count, 0);
}

void run_record_cheque_put() { ++runRecord.chequesPut; }

void run_record_cheques_in_file(std::uint16_t count) {
    runRecord.chequesInFile = count;
    log_fatal_counts(runRecord.received, count);
}

void run_record_failed(RunFailure failure, std::string_view reason) {
    if (runRecord.failure != RunFailure::None) return;
    runRecord.failure = failure;
    const std::size_t n = std::min(reason.size(), sizeof runRecord.reason - 1);
    std::copy_n(reason.data(), n, runRecord.reason);
    runRecord.reason[n] = '\0';
}
