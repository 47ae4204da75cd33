// Types, result values and status codes of the table-file library.
//
// Every operation on a table answers a small result: 0 success, 1 failure,
// 2 not a valid table, 3 record number out of range, 4 a write to the file
// failed or was short. The detailed reason is a status code stored in
// dbf_errno just before a failing operation returns. Success never clears
// dbf_errno, and when one operation fails inside another, the inner
// operation's code stands. dbf_format_number, which touches no table,
// answers a bare 1 for a text it cannot place and leaves dbf_errno alone.
// The library never prints and never ends the program.
#pragma once

#include <cstdint>

struct FieldSpec {
    char name[11];          // NUL-terminated, at most 10 characters
    char type;              // C, D, L, M or N (creation also takes lower case)
    std::uint8_t width;     // bytes in the record; read by creation for C and N only
    std::uint8_t decimals;  // digits behind the point; read by creation for N only
};

// ---- Result values ---------------------------------------------------------
inline constexpr std::int16_t DBF_OK = 0;
inline constexpr std::int16_t DBF_FAILED = 1;
inline constexpr std::int16_t DBF_NOT_A_TABLE = 2;
inline constexpr std::int16_t DBF_BAD_RECORD_NUMBER = 3;
inline constexpr std::int16_t DBF_WRITE_FAILED = 4;

// ---- Status codes (dbf_errno) ----------------------------------------------
// Creation
inline constexpr std::int16_t DBF_CREATE_NO_FIELDS = 101;        // field count is 0
inline constexpr std::int16_t DBF_CREATE_TOO_MANY_FIELDS = 102;  // field count above 128
inline constexpr std::int16_t DBF_CREATE_NAME_TOO_LONG = 103;    // a field name longer than 10 characters
inline constexpr std::int16_t DBF_CREATE_BAD_TYPE = 104;         // a type letter other than C, D, L, M, N
inline constexpr std::int16_t DBF_CREATE_BAD_WIDTH = 105;        // a field width of 0 or 255
inline constexpr std::int16_t DBF_CREATE_TOO_WIDE = 106;         // the widths add up to more than 4000
inline constexpr std::int16_t DBF_CREATE_CANNOT_CREATE = 107;    // the file cannot be created
inline constexpr std::int16_t DBF_CREATE_HEADER_SHORT = 108;  // the header was not written whole (result 4)
inline constexpr std::int16_t DBF_CREATE_CLOSE_FAILED = 109;  // closing the new file failed: the header may
                                                              // not be in it (result 4)
// Opening
inline constexpr std::int16_t DBF_OPEN_NO_SLOT = 201;      // all ten handle slots are in use
inline constexpr std::int16_t DBF_OPEN_CANNOT_OPEN = 202;  // the file cannot be opened for reading and
                                                           // writing
// 203: under 66 bytes read, descriptors cut off by the end of the file, a
// header length short of the descriptors and their 0x0D, or records counted
// past the 32-bit positions (header length + count x record length > 2^31 - 1).
inline constexpr std::int16_t DBF_OPEN_HEADER_SHORT = 203;       // the header does not hold what it says
inline constexpr std::int16_t DBF_OPEN_BAD_VERSION = 204;        // byte 0 is neither 0x03 nor 0x83 (result 2)
inline constexpr std::int16_t DBF_OPEN_BAD_RECORD_LENGTH = 205;  // record length - 1 is not the sum of the
                                                                 // widths (result 2)
// Closing
inline constexpr std::int16_t DBF_CLOSE_SEEK_FAILED = 301;   // the seek to header byte 1 failed
inline constexpr std::int16_t DBF_CLOSE_HEADER_SHORT = 302;  // the 7 header bytes were not written whole
                                                             // (result 4)
inline constexpr std::int16_t DBF_CLOSE_FAILED = 303;        // closing the file failed
// Every operation on a handle
inline constexpr std::int16_t DBF_BAD_HANDLE = 390;  // the handle is not an open slot of the handle table
// Putting, counting and writing records
inline constexpr std::int16_t DBF_PUT_BAD_NUMBER = 501;      // record number below 1 or above the count + 1
                                                             // (result 3)
inline constexpr std::int16_t DBF_COUNT_BAD_STATE = 1001;    // the handle state is none of 1, 2 and 4
inline constexpr std::int16_t DBF_FLUSH_APPEND_SEEK = 1201;  // the seek to the end of the records failed
inline constexpr std::int16_t DBF_FLUSH_INSERT_SEEK = 1202;  // the seek to the header length failed
inline constexpr std::int16_t DBF_FLUSH_WRITE_SHORT = 1206;  // the write of the window was short (result 4)
inline constexpr std::int16_t DBF_FLUSH_CUT_FAILED = 1207;   // after that, an appended table could not be cut
                                                             // back to its counted records (result 4)
inline constexpr std::int16_t DBF_FLUSH_COUNT_FAILED = 1208;  // the window is written, the header's count of
                                                              // it was not (result 4; the records stay)
inline constexpr std::int16_t DBF_GAP_NO_MEMORY = 1210;       // no memory for the 8192-byte move buffer
inline constexpr std::int16_t DBF_GAP_SEEK_FIRST = 1211;      // finding the file position, or the seek to the
                                                              // first (last in the file) piece, failed
inline constexpr std::int16_t DBF_GAP_READ = 1212;            // reading a piece failed or came back short
inline constexpr std::int16_t DBF_GAP_SEEK_NEW_PLACE = 1213;  // the seek to a piece's new place failed
inline constexpr std::int16_t DBF_GAP_WRITE_SHORT = 1214;     // a piece was not written whole (result 4)
inline constexpr std::int16_t DBF_GAP_SEEK_NEXT = 1215;       // the seek to the next piece failed
inline constexpr std::int16_t DBF_GAP_SEEK_BACK = 1216;       // the seek back to the start of the gap failed
// Memory
inline constexpr std::int16_t DBF_NO_BUFFER_MEMORY = 3301;  // no memory for a record buffer or the header
                                                            // scratch
inline constexpr std::int16_t DBF_NO_FIELD_TABLE = 3401;    // no memory for the field table, or the table has
                                                            // no fields

// The library's last-error word: 0 at program start, set by every failure.
extern std::int16_t dbf_errno;

// One open table: a slot of the library's table of ten handles.
struct TableHandle {
    std::int16_t fd;              // descriptor of the open table file
    std::uint8_t state;           // 0 free, 1 open, 2 appending, 4 inserting
    std::int32_t recordCount;     // records in the file, the window excluded
    std::int16_t headerDirty;     // non-zero once a window was written
    std::uint16_t recordLength;   // R, deletion flag included
    std::uint16_t bufferSize;     // bytes of the record buffer, kept while released
    std::uint8_t* buffer;         // record buffer, nullptr when there is none
    std::uint16_t bufferRecords;  // (bufferSize - 1) / recordLength, at least 1
    std::int32_t bufferFirst;     // record number of the window's first record; 0 when empty
    std::uint16_t bufferCount;    // records in the window
    std::uint8_t hdrMonth;        // header byte 2 as read at open
    std::uint8_t hdrDay;          // header byte 3 as read at open
    std::uint8_t hdrYear;         // header byte 1 as read at open
    std::uint8_t fieldCount;      // 0-128
    FieldSpec* fields;            // fieldCount entries, nullptr when there is none
    std::uint16_t headerLength;   // H as stored in header bytes 8-9
};
