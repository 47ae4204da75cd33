// Operations of the table-file library (dBASE III tables). Types, results
// and status codes are in dbf_types.h, where the error model is explained.
#pragma once

#include <cstdint>

#include "dbf/dbf_types.h"

// Creates an empty table file with the given fields (it is left closed). An
// existing file is emptied only when it is a regular file with no other
// name; a symbolic link is never followed. Otherwise 107, and that file is
// left as it was. A header that cannot be written whole (a full disk, a
// file-size limit) leaves the new file empty.
[[nodiscard]] std::int16_t dbf_create(const char* path, std::uint8_t fieldCount, const FieldSpec* specs);
// Opens a table; *out is written only on success. A symbolic link is never
// followed (202). A header that cannot hold what it says (its length short of
// its descriptors, records counted past 2^31 - 1) is refused with 203.
[[nodiscard]] std::int16_t dbf_open(const char* path, TableHandle** out);
// Writes the records still in the window, rewrites the header's date and
// count when records were written, closes the file and frees the slot (the
// slot is freed whatever fails). Result 0 means that every byte of the table
// was handed to the system, which now answers reads with the table as
// written. It does not mean that the bytes are on the disk: close does not
// sync, and a power cut may lose the last records or the header's count. A
// caller that needs them durable syncs the file (and, for a new name, its
// directory) after a successful close.
[[nodiscard]] std::int16_t dbf_close(TableHandle* handle);
// Puts image (recordLength - 1 bytes) as record recordNumber: one past the
// last appends, a smaller number inserts in front of that record. Records
// gather in the handle's window and reach the file when it is full, when a
// number does not continue it, and at close; each write of them is followed
// by the header's count, so that the header never counts fewer records than
// those before the last window, nor more than the file holds. A failed write
// of the window (result 4) loses its records; recordCount keeps counting the
// file's. A window written whole whose count then fails (result 4, code
// 1208) stays, counted by recordCount, and the close writes the count.
[[nodiscard]] std::int16_t dbf_put_record(TableHandle* handle, std::int32_t recordNumber, const char* image);
// Records in the table, those waiting in the buffer included.
[[nodiscard]] std::int16_t dbf_record_count(TableHandle* handle, std::int32_t* count);
// Writes the buffer window, then the header's count. An insert first moves
// the records behind the gap toward the end of the file. When it fails
// before the first piece of the tail is written (no move buffer, a failed
// seek or read of that piece, codes 1202, 1210, 1211 and 1212 there) the
// file is as it was. When it fails later, the file is left as the failure found it: the records in
// front of the gap intact, behind them part or all of the tail moved and a
// stale copy of its front in the gap, while recordCount and the header still
// count the old records, so those from the gap on are not where the count
// says. Either way the window is dropped and the table stays usable; no
// attempt is made to undo the move. Only a count that fails after the whole
// window (1208) drops nothing.
[[nodiscard]] std::int16_t dbf_flush(TableHandle* handle);
// 0 when handle is an open slot of the handle table, else 1 (code 390).
[[nodiscard]] std::int16_t dbf_check_handle(const TableHandle* handle);
// Right-justifies a decimal number text into width bytes at destination:
// 0, or 1 when the text is no number or does not fit (dbf_errno untouched).
[[nodiscard]] std::int16_t dbf_format_number(const char* text, std::int16_t width, std::int16_t decimals,
                                             char* destination);
