// Operations of the table-file library (dBASE III tables). Types, results
// and status codes are in dbf_types.h, where the error model is explained.
#pragma once

#include <cstdint>

#include "dbf/dbf_types.h"

// Creates an empty table file with the given fields (it is left closed).
[[nodiscard]] std::int16_t dbf_create(const char* path, std::uint8_t fieldCount,
                                      const FieldSpec* specs);
// Opens a table; *out is written only on success.
[[nodiscard]] std::int16_t dbf_open(const char* path, TableHandle** out);
// Writes what is buffered, rewrites the header's date and count, frees the slot.
[[nodiscard]] std::int16_t dbf_close(TableHandle* handle);
// Puts image (recordLength - 1 bytes) as record recordNumber, appending or inserting.
[[nodiscard]] std::int16_t dbf_put_record(TableHandle* handle, std::int32_t recordNumber,
                                          const char* image);
// Records in the table, those waiting in the buffer included.
[[nodiscard]] std::int16_t dbf_record_count(TableHandle* handle, std::int32_t* count);
// Writes the buffer window.
[[nodiscard]] std::int16_t dbf_flush(TableHandle* handle);
// 0 when handle is an open slot of the handle table, else 1 (code 390).
[[nodiscard]] std::int16_t dbf_check_handle(const TableHandle* handle);
// Right-justifies a decimal number text into width bytes at destination.
[[nodiscard]] std::int16_t dbf_format_number(const char* text, std::int16_t width,
                                             std::int16_t decimals, char* destination);
