// Putting records through the write-behind window, counting them, writing
// the window, and opening a gap in the file for inserted records.
#include <cstring>
#include <limits>

#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"

namespace {

// File offsets beyond 32 bits cannot be reached; a seek there fails.
bool fits_offset(std::int64_t offset) {
    return offset >= 0 && offset <= std::numeric_limits<std::int32_t>::max();
}

// Where the counted records end: the end-of-file byte's place.
std::int64_t records_end(const TableHandle* handle) {
    return handle->headerLength + std::int64_t{handle->recordCount} * handle->recordLength;
}

// Cuts a table whose window write failed back to its counted records and
// the end-of-file byte behind them, so that no reader finds a cut record.
// The byte before the cut is overwritten rather than appended, so that a
// full disk or a file-size limit still lets it be written.
bool cut_back_to_counted_records(TableHandle* handle) {
    const std::int64_t end = records_end(handle);
    if (!fits_offset(end + 1)) return false;
    const auto at = static_cast<std::int32_t>(end);
    const std::uint8_t endOfFile = DBF_END_OF_FILE;
    return file_truncate(handle->fd, at + 1) == 0 && file_seek(handle->fd, at, SeekFrom::Start) == at &&
           file_write(handle->fd, &endOfFile, 1) == 1;
}

// Writes count into the header. The records it counts are whole in the
// file already; the window's next write seeks to the end by itself.
bool write_header_count(std::int16_t fd, std::int32_t count) {
    std::uint8_t bytes[4];
    dbf_put_long(static_cast<std::uint32_t>(count), bytes);
    return file_seek(fd, DBF_HEADER_COUNT_OFFSET, SeekFrom::Start) == DBF_HEADER_COUNT_OFFSET &&
           file_write(fd, bytes, sizeof bytes) == static_cast<std::int32_t>(sizeof bytes);
}

}  // namespace

void dbf_publish_table_end(const TableHandle* handle) {
    const std::int64_t end = records_end(handle);
    if (!fits_offset(end + 1)) {
        file_fix_up_clear(handle->fd);
        return;
    }
    FileFixUp fix;
    fix.fd = handle->fd;
    fix.cutLength = static_cast<std::int32_t>(end + 1);
    fix.patchCount = 2;
    fix.patches[0].offset = static_cast<std::int32_t>(end);
    fix.patches[0].length = 1;
    fix.patches[0].bytes[0] = DBF_END_OF_FILE;
    fix.patches[1].offset = DBF_HEADER_COUNT_OFFSET;
    fix.patches[1].length = 4;
    dbf_put_long(static_cast<std::uint32_t>(handle->recordCount), fix.patches[1].bytes);
    file_fix_up_on_fatal_end(fix);
}

std::int16_t dbf_record_count(TableHandle* handle, std::int32_t* count) {
    if (dbf_check_handle(handle) != DBF_OK) return DBF_FAILED;
    switch (handle->state) {
        case DBF_STATE_OPEN: *count = handle->recordCount; return DBF_OK;
        case DBF_STATE_APPENDING:
        case DBF_STATE_INSERTING:
            // Counts taken from a header near 2^31 wrap rather than overflow.
            *count = static_cast<std::int32_t>(std::int64_t{handle->recordCount} + handle->bufferCount);
            return DBF_OK;
        default: return dbf_fail(DBF_COUNT_BAD_STATE, DBF_FAILED);
    }
}

std::int16_t dbf_put_record(TableHandle* handle, std::int32_t recordNumber, const char* image) {
    if (dbf_check_handle(handle) != DBF_OK) return DBF_FAILED;
    std::int32_t count = 0;
    if (dbf_record_count(handle, &count) != DBF_OK) return DBF_FAILED;
    if (recordNumber < 1 || recordNumber > std::int64_t{count} + 1)
        return dbf_fail(DBF_PUT_BAD_NUMBER, DBF_BAD_RECORD_NUMBER);

    if (handle->buffer == nullptr) {
        // The last write of a window failed and gave the buffer back.
        if (dbf_alloc_buffer(handle->bufferSize, handle) != DBF_OK) return DBF_FAILED;
        handle->bufferFirst = recordNumber;
        handle->bufferCount = 0;
    } else if (handle->state == DBF_STATE_OPEN) {
        handle->bufferFirst = recordNumber;
        handle->bufferCount = 0;
    } else if (std::int64_t{handle->bufferFirst} + handle->bufferCount != recordNumber) {
        // A written window has bufferFirst 0 and is never continued.
        // Any failed write of the window is a write failure to the caller.
        if (dbf_flush(handle) != DBF_OK) return DBF_WRITE_FAILED;
        handle->bufferFirst = recordNumber;
        handle->bufferCount = 0;
    }

    std::uint8_t* slot = handle->buffer + handle->bufferCount * handle->recordLength;
    slot[0] = DBF_RECORD_IN_USE;
    // A table of other software may have fields of width 0 only: then there
    // is no text to copy, and the caller may have no buffer to give.
    if (handle->recordLength > 1) std::memcpy(slot + 1, image, handle->recordLength - 1u);
    handle->state = handle->bufferFirst == std::int64_t{handle->recordCount} + 1 ? DBF_STATE_APPENDING
                                                                                 : DBF_STATE_INSERTING;

    ++handle->bufferCount;
    if (handle->bufferCount < handle->bufferRecords) return DBF_OK;
    if (dbf_flush(handle) != DBF_OK) return DBF_WRITE_FAILED;
    return DBF_OK;
}

// On any failure of the window's write the buffer is given back, to be
// obtained again by the next put, and the window's records are lost;
// recordCount and the header keep counting the records as they were. When
// only the header's count fails after a whole window, the records stay and
// recordCount counts them: the close writes the count again. A failed
// insert leaves the file as dbf.h describes: undoing the move could fail in
// its turn and leave it worse.
std::int16_t dbf_flush(TableHandle* handle) {
    if (dbf_check_handle(handle) != DBF_OK) return DBF_FAILED;
    if (handle->bufferCount == 0) return DBF_OK;
    DbfCleanup dropWindow([handle] { (void)dbf_free_buffer(handle); });
    const std::int32_t recordLength = handle->recordLength;
    std::int32_t n = handle->bufferCount * recordLength;

    const bool appending = handle->state == DBF_STATE_APPENDING;
    if (appending) {
        // Should the process be ended while the records go out, the table
        // keeps those counted so far, and the header counts them.
        dbf_publish_table_end(handle);
        const std::int64_t end = records_end(handle);
        if (!fits_offset(end) || file_seek(handle->fd, static_cast<std::int32_t>(end), SeekFrom::Start) < 0) {
            return dbf_fail(DBF_FLUSH_APPEND_SEEK, DBF_FAILED);
        }
        // The new end-of-file byte goes in the same write as the records.
        handle->buffer[n] = DBF_END_OF_FILE;
        ++n;
    } else {
        // Cutting a table whose tail is being moved would lose records.
        file_fix_up_clear(handle->fd);
        if (file_seek(handle->fd, handle->headerLength, SeekFrom::Start) < 0) {
            return dbf_fail(DBF_FLUSH_INSERT_SEEK, DBF_FAILED);
        }
        // The tail takes the old end-of-file byte along as its last byte.
        const std::int64_t gapOffset = std::int64_t{handle->bufferFirst - 1} * recordLength;
        const std::int64_t tailLength = std::int64_t{handle->recordCount - handle->bufferFirst + 1} *
                                            recordLength +
                                        1;
        // The gap routine works in file positions: header, records, the window.
        if (!fits_offset(std::int64_t{handle->headerLength} + gapOffset + tailLength + n)) {
            return dbf_fail(DBF_GAP_SEEK_FIRST, DBF_FAILED);
        }
        const std::int16_t moved = dbf_open_gap(handle->fd, static_cast<std::int32_t>(gapOffset),
                                                static_cast<std::int32_t>(tailLength),
                                                static_cast<std::uint16_t>(n));
        if (moved != DBF_OK) return moved;
    }

    if (file_write(handle->fd, handle->buffer, n) != n) {
        // A window that went out in part (a full disk, a file-size limit)
        // would leave a cut record behind the counted ones.
        if (appending && !cut_back_to_counted_records(handle)) {
            return dbf_fail(DBF_FLUSH_CUT_FAILED, DBF_WRITE_FAILED);
        }
        return dbf_fail(DBF_FLUSH_WRITE_SHORT, DBF_WRITE_FAILED);
    }
    dropWindow.cancel();
    const auto count = static_cast<std::int32_t>(std::int64_t{handle->recordCount} + handle->bufferCount);
    // The count follows the records it counts, never goes ahead of them:
    // should the process be killed, or the close fail, the header still
    // counts every record before the last window. Until the count is
    // written, an ending signal cuts the window off again, so that the file
    // holds what the caller was told it holds.
    const bool counted = write_header_count(handle->fd, count);
    handle->recordCount = count;
    handle->bufferFirst = 0;
    handle->bufferCount = 0;
    handle->headerDirty = 1;
    dbf_publish_table_end(handle);
    if (!counted) return dbf_fail(DBF_FLUSH_COUNT_FAILED, DBF_WRITE_FAILED);
    return DBF_OK;
}

// The pieces go from the end of the tail toward the gap, so that no byte is
// overwritten before it was read; the file grows by gapSize bytes. Every
// seek is relative to the current position.
//
// Only the first piece, the end of the file, may come back short: a table
// written without its end-of-file byte ends there. The pieces then reach
// that many bytes further back, into the records in front of the gap, and
// write them into the gap, where the window covers them. A shortfall larger
// than the gap, or a short piece further in, would shift bytes over records
// that must stay: a failed read, before anything is written.
std::int16_t dbf_open_gap(std::int16_t fd, std::int32_t gapOffset, std::int32_t tailLength,
                          std::uint16_t gapSize) {
    const std::int32_t base = file_seek(fd, 0, SeekFrom::Current);
    if (base < 0) return dbf_fail(DBF_GAP_SEEK_FIRST, DBF_FAILED);
    HeapPtr<std::uint8_t> move(static_cast<std::uint8_t*>(heap_alloc(DBF_MOVE_BUFFER_SIZE)));
    if (move == nullptr) return dbf_fail(DBF_GAP_NO_MEMORY, DBF_FAILED);

    std::int32_t pieceLength = tailLength;
    std::int32_t pieceStart = base + gapOffset;
    if (tailLength >= DBF_MOVE_BUFFER_SIZE) {
        pieceLength = DBF_MOVE_BUFFER_SIZE;
        pieceStart = base + gapOffset + tailLength - DBF_MOVE_BUFFER_SIZE;
    }
    std::int32_t position = file_seek(fd, pieceStart - base, SeekFrom::Current);
    if (position < 0) return dbf_fail(DBF_GAP_SEEK_FIRST, DBF_FAILED);

    std::int32_t remaining = tailLength;
    for (bool firstPiece = true;; firstPiece = false) {
        const std::int32_t got = file_read(fd, move.get(), pieceLength);
        if (got < 0 || (got < pieceLength && (!firstPiece || pieceLength - got > gapSize))) {
            return dbf_fail(DBF_GAP_READ, DBF_FAILED);
        }
        position = file_seek(fd, gapSize - got, SeekFrom::Current);
        if (position < 0) return dbf_fail(DBF_GAP_SEEK_NEW_PLACE, DBF_FAILED);
        if (file_write(fd, move.get(), got) != got) return dbf_fail(DBF_GAP_WRITE_SHORT, DBF_WRITE_FAILED);
        position += got;
        remaining -= got;
        if (remaining <= 0) break;
        pieceLength = remaining >= DBF_MOVE_BUFFER_SIZE ? DBF_MOVE_BUFFER_SIZE : remaining;
        position = file_seek(fd, -(got + gapSize + pieceLength), SeekFrom::Current);
        if (position < 0) return dbf_fail(DBF_GAP_SEEK_NEXT, DBF_FAILED);
    }
    move.reset();

    if (file_seek(fd, base - position + gapOffset, SeekFrom::Current) < 0) {
        return dbf_fail(DBF_GAP_SEEK_BACK, DBF_FAILED);
    }
    return DBF_OK;
}
