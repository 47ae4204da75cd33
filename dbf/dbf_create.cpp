// Creation of an empty table file from field descriptions.
#include <cstring>

#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "platform/platform.h"

namespace {

// Descriptor byte offsets.
constexpr int DESC_TYPE = 11;
constexpr int DESC_WIDTH = 16;
constexpr int DESC_DECIMALS = 17;

// Fills the descriptor of one field; 0, or the code that refuses it.
std::int16_t build_descriptor(const FieldSpec& field, std::uint8_t* descriptor, std::uint16_t* totalWidth,
                              bool* hasMemo) {
    std::memset(descriptor, 0, DBF_DESCRIPTOR_SIZE);
    const std::size_t nameLength = strnlen(field.name, sizeof field.name);
    if (nameLength > DBF_MAX_NAME) return DBF_CREATE_NAME_TOO_LONG;
    std::memcpy(descriptor, field.name, nameLength);

    // Clearing bits 5 and 7 turns c, d, l, m, n into upper case.
    const auto type = static_cast<char>(static_cast<unsigned char>(field.type) & 0x5F);
    unsigned width = 0;
    switch (type) {
        case 'C': width = field.width; break;
        case 'N': width = field.width; break;
        case 'D': width = 8; break;
        case 'L': width = 1; break;
        case 'M':
            width = 10;
            *hasMemo = true;
            break;
        default: return DBF_CREATE_BAD_TYPE;
    }
    descriptor[DESC_TYPE] = static_cast<std::uint8_t>(type);
    if (width == 0 || width >= 255) return DBF_CREATE_BAD_WIDTH;
    *totalWidth = static_cast<std::uint16_t>(*totalWidth + width);
    if (*totalWidth > DBF_MAX_WIDTHS) return DBF_CREATE_TOO_WIDE;
    descriptor[DESC_WIDTH] = static_cast<std::uint8_t>(width);
    descriptor[DESC_DECIMALS] = type == 'N' ? field.decimals : 0;
    return 0;
}

}  // namespace

// Every check comes before the file is created, so a refused description
// leaves the file system untouched.
std::int16_t dbf_create(const char* path, std::uint8_t fieldCount, const FieldSpec* specs) {
    TableHandle scratch{};
    if (dbf_alloc_buffer(DBF_HEADER_SCRATCH_SIZE, &scratch) != DBF_OK) return DBF_FAILED;
    DbfCleanup releaseScratch([&] { (void)dbf_free_buffer(&scratch); });
    std::uint8_t* header = scratch.buffer;

    std::memset(header, 0, 32);
    const HeaderDate today = dbf_today();
    header[1] = today.year;
    header[2] = today.month;
    header[3] = today.day;
    dbf_put_long(0, header + 4);

    if (fieldCount == 0) return dbf_fail(DBF_CREATE_NO_FIELDS, DBF_FAILED);
    if (fieldCount > DBF_MAX_FIELDS) return dbf_fail(DBF_CREATE_TOO_MANY_FIELDS, DBF_FAILED);

    std::uint16_t totalWidth = 0;
    bool hasMemo = false;
    for (int i = 0; i < fieldCount; ++i) {
        const std::int16_t code = build_descriptor(specs[i], header + DBF_DESCRIPTOR_SIZE * (i + 1),
                                                   &totalWidth, &hasMemo);
        if (code != 0) return dbf_fail(code, DBF_FAILED);
    }
    header[0] = hasMemo ? DBF_VERSION_MEMO : DBF_VERSION;

    const int end = DBF_DESCRIPTOR_SIZE + DBF_DESCRIPTOR_SIZE * fieldCount;
    header[end] = DBF_DESCRIPTORS_END;
    header[end + 1] = 0x00;
    header[end + 2] = DBF_END_OF_FILE;
    const auto headerLength = static_cast<std::uint16_t>(end + 2);  // the 0x1A not counted
    const auto recordLength = static_cast<std::uint16_t>(totalWidth + 1);
    header[8] = static_cast<std::uint8_t>(headerLength & 0xFF);
    header[9] = static_cast<std::uint8_t>(headerLength >> 8);
    header[10] = static_cast<std::uint8_t>(recordLength & 0xFF);
    header[11] = static_cast<std::uint8_t>(recordLength >> 8);

    const int fd = file_create(path);
    if (fd < 0) return dbf_fail(DBF_CREATE_CANNOT_CREATE, DBF_FAILED);

    const std::int32_t fileLength = headerLength + 1;
    if (file_write(fd, header, fileLength) != fileLength) {
        // A piece of a header (a file-size limit inside it) is refused by
        // every reader: an empty file says plainly that no table was made.
        // The short write is the failure to report.
        (void)file_truncate(fd, 0);
        (void)file_close(fd);
        return dbf_fail(DBF_CREATE_HEADER_SHORT, DBF_WRITE_FAILED);
    }
    // Some file systems (NFS, a full quota) report a failed write only at
    // close: the header may then not be in the file.
    if (file_close(fd) != 0) return dbf_fail(DBF_CREATE_CLOSE_FAILED, DBF_WRITE_FAILED);
    return DBF_OK;
}
