// Opening and closing tables.
#include <cstring>
#include <limits>

#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"

namespace {

constexpr std::int32_t HEADER_REWRITE_LENGTH = 7;  // bytes 1-7: date and record count

// Record-buffer size by the sum of the field widths: at least 7 records a
// buffer up to a sum of 1024, at least 4 above.
std::uint16_t buffer_size_for(std::uint16_t widths) {
    if (widths <= 64) return 512;
    if (widths <= 128) return 1024;
    if (widths <= 256) return 2048;
    if (widths <= 512) return 4096;
    if (widths <= 1024) return 8192;
    return 16384;
}

// Gives back what a slot holds and frees it. Answers what closing the file
// answered (0 when no file was open).
int release_slot(TableHandle* slot, bool fileOpen) {
    (void)dbf_free_buffer(slot);
    (void)dbf_free_fields(slot);
    int closed = 0;
    if (fileOpen) {
        // The descriptor's number may soon name another file.
        file_fix_up_clear(slot->fd);
        closed = file_close(slot->fd);
    }
    *slot = TableHandle{};
    return closed;
}

// Counts the descriptors in the bytes read; -1 when a descriptor, or the
// byte that would end them, lies beyond those bytes.
int count_fields(const std::uint8_t* header, std::int32_t bytesRead) {
    int count = 0;
    while (count < DBF_MAX_FIELDS) {
        const std::int32_t at = DBF_DESCRIPTOR_SIZE * (count + 1);
        if (at >= bytesRead) return -1;
        if (header[at] == DBF_DESCRIPTORS_END) break;
        if (at + DBF_DESCRIPTOR_SIZE > bytesRead) return -1;
        ++count;
    }
    return count;
}

// The first free slot, emptied and marked open; nullptr when all are in use.
TableHandle* take_free_slot() {
    for (TableHandle& slot : HandleTable) {
        if (slot.state == DBF_STATE_FREE) {
            slot = TableHandle{};
            slot.state = DBF_STATE_OPEN;
            return &slot;
        }
    }
    return nullptr;
}

// Reads the start of the file, as much as the largest header, into the
// slot's buffer, checks that it is a table and keeps its date and count.
std::int16_t read_header(TableHandle* slot, std::int32_t* bytesRead) {
    if (dbf_alloc_buffer(DBF_HEADER_SCRATCH_SIZE, slot) != DBF_OK) return DBF_FAILED;
    const std::uint8_t* header = slot->buffer;
    *bytesRead = file_read(slot->fd, slot->buffer, DBF_HEADER_SCRATCH_SIZE);
    if (*bytesRead < DBF_MIN_TABLE_BYTES) return dbf_fail(DBF_OPEN_HEADER_SHORT, DBF_FAILED);
    if (header[0] != DBF_VERSION && header[0] != DBF_VERSION_MEMO) {
        return dbf_fail(DBF_OPEN_BAD_VERSION, DBF_NOT_A_TABLE);
    }

    slot->recordCount = static_cast<std::int32_t>(dbf_get_long(header + 4));
    slot->headerDirty = 0;
    slot->hdrYear = header[1];
    slot->hdrMonth = header[2];
    slot->hdrDay = header[3];
    return DBF_OK;
}

// Builds the slot's field table from the descriptors read, and sums their widths.
std::int16_t read_descriptors(TableHandle* slot, std::int32_t bytesRead, std::uint16_t* widths) {
    const std::uint8_t* header = slot->buffer;
    // Nothing is taken from bytes the read did not deliver.
    const int fieldCount = count_fields(header, bytesRead);
    if (fieldCount < 0) return dbf_fail(DBF_OPEN_HEADER_SHORT, DBF_FAILED);
    slot->fieldCount = static_cast<std::uint8_t>(fieldCount);
    if (dbf_alloc_fields(slot) != DBF_OK) return DBF_FAILED;

    *widths = 0;
    for (int i = 0; i < fieldCount; ++i) {
        const std::uint8_t* descriptor = header + DBF_DESCRIPTOR_SIZE * (i + 1);
        FieldSpec& field = slot->fields[i];
        field = FieldSpec{};
        // A name that fills all 11 bytes (not written by this library) is cut to 10.
        const auto nameLength = strnlen(reinterpret_cast<const char*>(descriptor), DBF_MAX_NAME);
        std::memcpy(field.name, descriptor, nameLength);
        field.type = static_cast<char>(descriptor[11]);
        field.width = descriptor[16];
        field.decimals = descriptor[17];
        *widths = static_cast<std::uint16_t>(*widths + field.width);
    }
    return DBF_OK;
}

// Checks the header and record lengths the header states against its
// descriptors and its count, and keeps them in the slot.
std::int16_t check_lengths(TableHandle* slot, std::uint16_t widths) {
    const std::uint8_t* header = slot->buffer;
    const auto storedLength = static_cast<std::uint16_t>(header[10] | header[11] << 8);
    if (static_cast<std::uint16_t>(storedLength - 1) != widths) {
        return dbf_fail(DBF_OPEN_BAD_RECORD_LENGTH, DBF_NOT_A_TABLE);
    }
    const auto headerLength = static_cast<std::uint16_t>(header[8] | header[9] << 8);
    // Records located inside the descriptors would overwrite them; a header
    // that ends with the 0x0D alone still holds them all.
    if (headerLength < DBF_DESCRIPTOR_SIZE * (slot->fieldCount + 1) + 1) {
        return dbf_fail(DBF_OPEN_HEADER_SHORT, DBF_FAILED);
    }
    // Every record counted must lie at a position the 32-bit offsets reach,
    // so the count is never negative and never overflows.
    const std::uint32_t storedCount = dbf_get_long(header + 4);
    if (headerLength + std::uint64_t{storedCount} * (widths + 1u) >
        std::numeric_limits<std::int32_t>::max()) {
        return dbf_fail(DBF_OPEN_HEADER_SHORT, DBF_FAILED);
    }
    slot->headerLength = headerLength;
    slot->recordLength = static_cast<std::uint16_t>(widths + 1);
    return DBF_OK;
}

// Gives the header's bytes back and takes the record buffer in their place.
std::int16_t make_record_buffer(TableHandle* slot, std::uint16_t widths) {
    // A record of 16384 bytes or more (only from other software) would get
    // no room in the largest buffer: it gets exactly one record and the 0x1A.
    std::uint16_t size = buffer_size_for(widths);
    if ((size - 1) / slot->recordLength == 0) size = static_cast<std::uint16_t>(slot->recordLength + 1);
    (void)dbf_free_buffer(slot);
    if (dbf_alloc_buffer(size, slot) != DBF_OK) return DBF_FAILED;
    slot->bufferRecords = static_cast<std::uint16_t>((slot->bufferSize - 1) / slot->recordLength);
    return DBF_OK;
}

}  // namespace

std::int16_t dbf_open(const char* path, TableHandle** out) {
    TableHandle* slot = take_free_slot();
    if (slot == nullptr) return dbf_fail(DBF_OPEN_NO_SLOT, DBF_FAILED);
    bool fileOpen = false;
    // Until the caller gets the slot, every way out frees it with all it holds.
    DbfCleanup freeSlot([&] { (void)release_slot(slot, fileOpen); });

    const int fd = file_open_rw(path);
    if (fd < 0) return dbf_fail(DBF_OPEN_CANNOT_OPEN, DBF_FAILED);
    slot->fd = static_cast<std::int16_t>(fd);
    fileOpen = true;

    std::int32_t bytesRead = 0;
    std::uint16_t widths = 0;
    std::int16_t result = read_header(slot, &bytesRead);
    if (result == DBF_OK) result = read_descriptors(slot, bytesRead, &widths);
    if (result == DBF_OK) result = check_lengths(slot, widths);
    if (result == DBF_OK) result = make_record_buffer(slot, widths);
    if (result != DBF_OK) return result;

    freeSlot.cancel();
    *out = slot;
    return DBF_OK;
}

// The first failure decides the result and the code; whatever fails, the
// file is closed and the slot freed. No sync: a caller that must know the
// table is on the disk syncs the file itself, and pays for it only then.
std::int16_t dbf_close(TableHandle* handle) {
    if (dbf_check_handle(handle) != DBF_OK) return DBF_FAILED;
    std::int16_t result = DBF_OK;
    const auto record = [&result](std::int16_t code, std::int16_t failure) {
        if (result == DBF_OK) result = dbf_fail(code, failure);
    };

    if ((handle->state == DBF_STATE_APPENDING || handle->state == DBF_STATE_INSERTING) &&
        handle->bufferCount != 0) {
        // dbf_flush has stored its own code.
        if (dbf_flush(handle) != DBF_OK) result = DBF_WRITE_FAILED;
    }

    if (handle->headerDirty != 0) {
        if (file_seek(handle->fd, 1, SeekFrom::Start) != 1) {
            record(DBF_CLOSE_SEEK_FAILED, DBF_FAILED);
        } else {
            const HeaderDate today = dbf_today();
            std::uint8_t bytes[HEADER_REWRITE_LENGTH] = {today.year, today.month, today.day};
            dbf_put_long(static_cast<std::uint32_t>(handle->recordCount), bytes + 3);
            if (file_write(handle->fd, bytes, HEADER_REWRITE_LENGTH) != HEADER_REWRITE_LENGTH) {
                record(DBF_CLOSE_HEADER_SHORT, DBF_WRITE_FAILED);
            }
        }
    }

    if (release_slot(handle, true) != 0) record(DBF_CLOSE_FAILED, DBF_FAILED);
    return result;
}
