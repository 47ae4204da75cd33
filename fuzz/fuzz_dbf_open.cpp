// Opens arbitrary bytes as a table in the in-memory fake, and when they
// open, appends a record, inserts one in front of the first and closes.
// Whatever the bytes, nothing may stay claimed, open or obtained.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "fake/fake_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fake::reset();
    const int blocksBefore = fake::live_blocks();
    fake::set_file("t.dbf", std::vector<std::uint8_t>(data, data + size));

    TableHandle* handle = nullptr;
    if (dbf_open("t.dbf", &handle) == DBF_OK) {
        if (handle->fieldCount == 0 || handle->fields == nullptr || handle->bufferRecords == 0 ||
            handle->bufferRecords * handle->recordLength + 1u > handle->bufferSize) {
            __builtin_trap();
        }
        // Only where the file holds the records its header counts: a count
        // far beyond them would make the fake grow the file to gigabytes.
        const std::int64_t end = handle->headerLength + std::int64_t{handle->recordCount} * handle->recordLength;
        if (handle->recordCount >= 0 && end < static_cast<std::int64_t>(size)) {
            const std::string image(handle->recordLength - 1u, 'x');
            (void)dbf_put_record(handle, handle->recordCount + 1, image.c_str());  // may fail on odd files
            (void)dbf_put_record(handle, 1, image.c_str());
        }
        (void)dbf_close(handle);  // the answer varies; the release must not
    }
    for (const TableHandle& slot : HandleTable) {
        if (slot.state != 0) __builtin_trap();
    }
    if (fake::open_files() != 0 || fake::live_blocks() != blocksBefore) __builtin_trap();
    return 0;
}
