// Handle table, last-error word, buffer and field-table helpers, byte order
// and date of the table-file library.
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"

std::int16_t dbf_errno = 0;
TableHandle HandleTable[DBF_MAX_TABLES] = {};

std::int16_t dbf_fail(std::int16_t code, std::int16_t result) {
    dbf_errno = code;
    return result;
}

std::int16_t dbf_check_handle(const TableHandle* handle) {
    // Compared slot by slot: a pointer from elsewhere must never be taken
    // for a slot, and ordering unrelated pointers is not defined.
    for (const TableHandle& slot : HandleTable) {
        if (&slot == handle) {
            return slot.state != DBF_STATE_FREE ? DBF_OK : dbf_fail(DBF_BAD_HANDLE, DBF_FAILED);
        }
    }
    return dbf_fail(DBF_BAD_HANDLE, DBF_FAILED);
}

std::int16_t dbf_alloc_buffer(std::uint16_t size, TableHandle* handle) {
    handle->buffer = static_cast<std::uint8_t*>(heap_alloc(size));
    if (handle->buffer == nullptr) return dbf_fail(DBF_NO_BUFFER_MEMORY, DBF_FAILED);
    handle->bufferSize = size;
    return DBF_OK;
}

std::int16_t dbf_free_buffer(TableHandle* handle) {
    heap_free(handle->buffer);
    handle->buffer = nullptr;
    handle->bufferFirst = 0;
    handle->bufferCount = 0;
    return DBF_OK;
}

std::int16_t dbf_alloc_fields(TableHandle* handle) {
    if (handle->fieldCount == 0) {
        handle->fields = nullptr;
        return dbf_fail(DBF_NO_FIELD_TABLE, DBF_FAILED);
    }
    handle->fields = static_cast<FieldSpec*>(heap_alloc(sizeof(FieldSpec) * handle->fieldCount));
    if (handle->fields == nullptr) return dbf_fail(DBF_NO_FIELD_TABLE, DBF_FAILED);
    return DBF_OK;
}

std::int16_t dbf_free_fields(TableHandle* handle) {
    heap_free(handle->fields);
    handle->fields = nullptr;
    handle->fieldCount = 0;
    return DBF_OK;
}

std::uint32_t dbf_get_long(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

void dbf_put_long(std::uint32_t value, std::uint8_t* bytes) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

HeaderDate dbf_today() {
    const SystemDate today = date_today();
    // (year mod 256) - 108, mod 256: the low byte of year - 1900 for any year.
    const auto year = static_cast<std::uint8_t>(static_cast<std::uint32_t>(today.year) - 108u);
    return HeaderDate{today.month, today.day, year};
}
