// Types, result values and status codes of the table-file library.
//
// Every operation answers a small result: 0 success, 1 failure, 2 not a
// valid table, 3 record number out of range, 4 a write to the file failed
// or was short. The detailed reason is a status code stored in dbf_errno
// just before a failing operation returns. Success never clears dbf_errno,
// and when one operation fails inside another, the inner operation's code
// stands. The library never prints and never ends the program.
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
// (to be completed: one named constant per code, its condition as a comment)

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
