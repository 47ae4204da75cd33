// Operations shared between the sources of the table-file library. They are
// not part of its public interface; tests include this header to reach them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "dbf/dbf_types.h"

// Every open table lives in one of these slots; state 0 marks a free slot.
inline constexpr int DBF_MAX_TABLES = 10;
extern TableHandle HandleTable[DBF_MAX_TABLES];

inline constexpr std::int32_t DBF_HEADER_COUNT_OFFSET = 4;      // the header's record count, 4 bytes
inline constexpr int DBF_DESCRIPTOR_SIZE = 32;                  // the header, and each field's descriptor
inline constexpr std::size_t DBF_MAX_NAME = 10;                 // characters of a field name
inline constexpr std::uint16_t DBF_HEADER_SCRATCH_SIZE = 4200;  // holds the largest header and its 0x1A
inline constexpr std::int32_t DBF_MIN_TABLE_BYTES = 66;         // header, one descriptor, 0x0D, 0x00
inline constexpr std::int32_t DBF_MOVE_BUFFER_SIZE = 8192;      // one piece of a tail being moved
inline constexpr int DBF_MAX_FIELDS = 128;
inline constexpr std::uint16_t DBF_MAX_WIDTHS = 4000;  // largest sum of widths creation accepts
inline constexpr std::uint8_t DBF_VERSION = 0x03;
inline constexpr std::uint8_t DBF_VERSION_MEMO = 0x83;
inline constexpr std::uint8_t DBF_DESCRIPTORS_END = 0x0D;
inline constexpr std::uint8_t DBF_END_OF_FILE = 0x1A;
inline constexpr std::uint8_t DBF_RECORD_IN_USE = 0x20;

// Slot states.
inline constexpr std::uint8_t DBF_STATE_FREE = 0;
inline constexpr std::uint8_t DBF_STATE_OPEN = 1;
inline constexpr std::uint8_t DBF_STATE_APPENDING = 2;
inline constexpr std::uint8_t DBF_STATE_INSERTING = 4;

// Stores code in dbf_errno and answers result: the one way a failure is reported.
[[nodiscard]] std::int16_t dbf_fail(std::int16_t code, std::int16_t result);

// Obtains size bytes (not cleared) as the handle's buffer; 3301 when they cannot be had.
[[nodiscard]] std::int16_t dbf_alloc_buffer(std::uint16_t size, TableHandle* handle);
// Releases the buffer and empties the window; bufferSize and bufferRecords stay. Always 0.
std::int16_t dbf_free_buffer(TableHandle* handle);
// Obtains fieldCount entries (not cleared) as the field table; 3401 when none can be had.
[[nodiscard]] std::int16_t dbf_alloc_fields(TableHandle* handle);
// Releases the field table and sets fieldCount to 0. Always 0.
std::int16_t dbf_free_fields(TableHandle* handle);

// Little-endian 32-bit numbers of the file header.
[[nodiscard]] std::uint32_t dbf_get_long(const std::uint8_t* bytes);
void dbf_put_long(std::uint32_t value, std::uint8_t* bytes);

// The date bytes of a table header, from today's system date.
struct HeaderDate {
    std::uint8_t month;  // 1-12
    std::uint8_t day;    // 1-31
    std::uint8_t year;   // year - 1900, modulo 256
};
[[nodiscard]] HeaderDate dbf_today();

// Hands the platform what an ending signal must leave of the table: the
// file cut behind its counted records and the end-of-file byte, and the
// header counting them.
void dbf_publish_table_end(const TableHandle* handle);

// Moves the tailLength bytes lying gapOffset bytes behind the current file
// position (the base) toward the end of the file by gapSize bytes, piece by
// piece from the end, and leaves the file at base + gapOffset.
[[nodiscard]] std::int16_t dbf_open_gap(std::int16_t fd, std::int32_t gapOffset, std::int32_t tailLength,
                                        std::uint16_t gapSize);

// Checks a number text and finds its significant part; 1 when it is refused,
// in which case the outputs are not written.
[[nodiscard]] std::int16_t dbf_parse_number(const char* text, const char** significantStart,
                                            std::int16_t* significantLength, std::int16_t* textDecimals);

// Runs a release step when the scope is left, unless cancelled because its
// resource was handed on.
template <class Release>
class DbfCleanup {
public:
    explicit DbfCleanup(Release release) : release_(std::move(release)) {}
    DbfCleanup(const DbfCleanup&) = delete;
    DbfCleanup& operator=(const DbfCleanup&) = delete;
    ~DbfCleanup() {
        if (active_) release_();
    }
    void cancel() { active_ = false; }

private:
    Release release_;
    bool active_ = true;
};
