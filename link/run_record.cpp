#include "link/run_record.h"

#include <algorithm>
#include <cstring>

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

void run_record_cheque_put(std::string_view amount) {
    ++runRecord.chequesPut;
    // Added as text, digit by digit from the right: 390 of the widest
    // amounts overflow 64 bits.
    const char* total = runRecord.amountPut;
    std::size_t at = std::strlen(total);
    std::size_t from = amount.size();
    char sum[sizeof runRecord.amountPut];  // the lowest digit first
    std::size_t n = 0;
    unsigned carry = 0;
    for (;;) {
        while (from > 0 && (amount[from - 1] < '0' || amount[from - 1] > '9')) --from;
        if (from == 0 && at == 0 && carry == 0) break;
        // Never for a table's amounts: the total stays as it was.
        if (n == sizeof sum - 1) return;
        unsigned digit = carry;
        if (from > 0) digit += static_cast<unsigned>(amount[--from] - '0');
        if (at > 0) digit += static_cast<unsigned>(total[--at] - '0');
        sum[n++] = static_cast<char>('0' + digit % 10);
        carry = digit / 10;
    }
    for (std::size_t i = 0; i < n; ++i) runRecord.amountPut[i] = sum[n - 1 - i];
    runRecord.amountPut[n] = '\0';
}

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
