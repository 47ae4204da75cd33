// dbfbench: one table job done by one system, as a process of its own, so
// that the runner can time it, trace its system calls and count its
// instructions from start to exit.
//
//   dbfbench SYSTEM append N FILE   create FILE with the cheque table's 21
//                                   fields and append N records
//   dbfbench SYSTEM insert FILE     put one record in front of the records
//                                   of an existing FILE
//
// SYSTEM: lib (the project's table library), plain (the same bytes in
// 8 KiB writes, no library), pattern (the library's own system calls made
// directly: what its write pattern costs without its code; append only),
// shp-tuple (shapelib, whole records), shp-field (shapelib, field by field;
// append only).
//
// Every system writes the same records: the runner compares the record
// bytes of their files. Exit status 0 on success.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <shapefil.h>

#include "app/cheque_table.h"
#include "dbf/dbf.h"

namespace {

constexpr std::size_t IMAGE_LENGTH = 825;
constexpr std::size_t RECORD_LENGTH = IMAGE_LENGTH + 1;
constexpr std::size_t PLAIN_PIECE = 8192;
// Distinct records cycled through; made before the job starts so that no
// system pays for formatting the others do not.
constexpr std::size_t RING = 64;

// Where each field starts in the image.
constexpr std::array<std::size_t, CHEQUE_FIELD_COUNT> offsets() {
    std::array<std::size_t, CHEQUE_FIELD_COUNT> at{};
    std::size_t sum = 0;
    for (std::size_t i = 0; i < chequeFields.size(); ++i) {
        at[i] = sum;
        sum += chequeFields[i].width;
    }
    return at;
}
constexpr auto OFFSET = offsets();
static_assert(OFFSET[CHEQUE_FIELD_COUNT - 1] + 50 == IMAGE_LENGTH);

// One cheque as the values a field-wise writer is handed and as the record
// text the record-wise writers are handed; the two agree byte for byte.
struct Sample {
    double amount;
    int bank;
    std::string payee;
    std::string date;
    std::array<char, RECORD_LENGTH> record;  // deletion flag, then the image
};

std::vector<Sample> make_samples() {
    std::vector<Sample> ring(RING);
    for (std::size_t i = 0; i < RING; ++i) {
        Sample& s = ring[i];
        const long cents = 100 + static_cast<long>((i * 7919) % 9'999'900);
        s.amount = static_cast<double>(cents) / 100.0;
        s.bank = static_cast<int>(1 + (i * 37) % 998);
        s.payee = std::to_string(1000 + (i * 131) % 60000);
        char date[16];
        std::snprintf(date, sizeof date, "0000%02d%02d", int(1 + i % 12), int(1 + i % 28));
        s.date = date;

        s.record.fill(' ');
        char* image = s.record.data() + 1;
        char text[32];
        std::snprintf(text, sizeof text, "%20.2f", s.amount);
        std::memcpy(image + OFFSET[FIELD_QUANTIA], text, 20);
        std::snprintf(text, sizeof text, "%3d", s.bank);
        std::memcpy(image + OFFSET[FIELD_BANCO], text, 3);
        std::memcpy(image + OFFSET[FIELD_FAVORECIDO], s.payee.data(), s.payee.size());
        std::memcpy(image + OFFSET[FIELD_DATA], s.date.data(), 8);
    }
    return ring;
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "dbfbench: %s\n", why.c_str());
    std::exit(2);
}

// ---- the project's library -------------------------------------------------

void lib_append(const char* path, long n, const std::vector<Sample>& ring) {
    if (dbf_create(path, CHEQUE_FIELD_COUNT, chequeFields.data()) != DBF_OK)
        die("dbf_create: status " + std::to_string(dbf_errno));
    TableHandle* table = nullptr;
    if (dbf_open(path, &table) != DBF_OK) die("dbf_open: status " + std::to_string(dbf_errno));
    for (long i = 0; i < n; ++i) {
        const char* image = ring[static_cast<std::size_t>(i) % RING].record.data() + 1;
        if (dbf_put_record(table, static_cast<std::int32_t>(i + 1), image) != DBF_OK)
            die("dbf_put_record: status " + std::to_string(dbf_errno));
    }
    if (dbf_close(table) != DBF_OK) die("dbf_close: status " + std::to_string(dbf_errno));
}

void lib_insert(const char* path, const Sample& first) {
    TableHandle* table = nullptr;
    if (dbf_open(path, &table) != DBF_OK) die("dbf_open: status " + std::to_string(dbf_errno));
    if (dbf_put_record(table, 1, first.record.data() + 1) != DBF_OK)
        die("dbf_put_record: status " + std::to_string(dbf_errno));
    if (dbf_close(table) != DBF_OK) die("dbf_close: status " + std::to_string(dbf_errno));
}

// ---- plain writes ----------------------------------------------------------

void put_u32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The header the library writes, built by hand: version, date, count,
// lengths, the descriptors, 0x0D and the 0x00 after it. The date is a fixed
// one; the runner compares records and counts, not dates.
std::vector<std::uint8_t> plain_header(std::uint32_t count) {
    const std::size_t length = 32 + 32 * CHEQUE_FIELD_COUNT + 2;
    std::vector<std::uint8_t> h(length, 0);
    h[0] = 0x03;
    h[1] = 126;
    h[2] = 12;
    h[3] = 23;
    put_u32(&h[4], count);
    h[8] = static_cast<std::uint8_t>(length & 0xFF);
    h[9] = static_cast<std::uint8_t>(length >> 8);
    h[10] = static_cast<std::uint8_t>(RECORD_LENGTH & 0xFF);
    h[11] = static_cast<std::uint8_t>(RECORD_LENGTH >> 8);
    for (std::size_t i = 0; i < CHEQUE_FIELD_COUNT; ++i) {
        std::uint8_t* d = &h[32 + 32 * i];
        std::memcpy(d, chequeFields[i].name, std::strlen(chequeFields[i].name));
        d[11] = static_cast<std::uint8_t>(chequeFields[i].type);
        d[16] = chequeFields[i].width;
        d[17] = chequeFields[i].decimals;
    }
    h[length - 2] = 0x0D;
    return h;
}

void write_all(int fd, const void* data, std::size_t n) {
    if (write(fd, data, n) != static_cast<ssize_t>(n)) die("write failed");
}

void plain_append(const char* path, long n, const std::vector<Sample>& ring) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) die("cannot create the file");
    std::array<char, PLAIN_PIECE> piece;
    std::size_t used = 0;
    auto emit = [&](const void* data, std::size_t length) {
        const char* at = static_cast<const char*>(data);
        while (length > 0) {
            const std::size_t take = std::min(length, PLAIN_PIECE - used);
            std::memcpy(piece.data() + used, at, take);
            used += take;
            at += take;
            length -= take;
            if (used == PLAIN_PIECE) {
                write_all(fd, piece.data(), used);
                used = 0;
            }
        }
    };
    const auto header = plain_header(static_cast<std::uint32_t>(n));
    emit(header.data(), header.size());
    for (long i = 0; i < n; ++i) emit(ring[static_cast<std::size_t>(i) % RING].record.data(), RECORD_LENGTH);
    const char end = 0x1A;
    emit(&end, 1);
    if (used > 0) write_all(fd, piece.data(), used);
    if (close(fd) != 0) die("close failed");
}

// The library's calls without the library: the header and 0x1A in one
// write, one read of the header, then per nine records a seek to the end of
// the records and one write of them with the new 0x1A, a seek to the
// header's count and its four bytes, and at the end the date and count in
// seven bytes at offset 1.
void pattern_append(const char* path, long n, const std::vector<Sample>& ring) {
    constexpr std::size_t WINDOW = 9;
    auto header = plain_header(0);
    header.push_back(0x1A);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) die("cannot create the file");
    write_all(fd, header.data(), header.size());
    if (close(fd) != 0) die("close failed");
    fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) die("cannot open the file");
    std::array<char, 8192> window;
    if (read(fd, window.data(), window.size()) != static_cast<ssize_t>(header.size())) die("short read");
    const off_t start = static_cast<off_t>(header.size() - 1);
    long written = 0;
    while (written < n) {
        const long take = std::min<long>(WINDOW, n - written);
        for (long i = 0; i < take; ++i)
            std::memcpy(window.data() + i * RECORD_LENGTH,
                        ring[static_cast<std::size_t>(written + i) % RING].record.data(), RECORD_LENGTH);
        const std::size_t length = static_cast<std::size_t>(take) * RECORD_LENGTH;
        window[length] = 0x1A;
        if (lseek(fd, start + static_cast<off_t>(written) * static_cast<off_t>(RECORD_LENGTH), SEEK_SET) < 0)
            die("seek failed");
        write_all(fd, window.data(), length + 1);
        written += take;
        std::uint8_t count[4];
        put_u32(count, static_cast<std::uint32_t>(written));
        if (lseek(fd, 4, SEEK_SET) != 4) die("seek failed");
        write_all(fd, count, sizeof count);
    }
    std::uint8_t rewrite[7] = {126, 12, 23};
    put_u32(rewrite + 3, static_cast<std::uint32_t>(n));
    if (lseek(fd, 1, SEEK_SET) != 1) die("seek failed");
    write_all(fd, rewrite, sizeof rewrite);
    if (close(fd) != 0) die("close failed");
}

// Moves the records and the 0x1A one record further in 8 KiB pieces, from
// the end backwards, then puts the new record in front and the new count.
void plain_insert(const char* path, const Sample& first) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) die("cannot open the file");
    std::uint8_t h[12];
    if (pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) die("short header");
    const std::uint32_t count = static_cast<std::uint32_t>(h[4] | h[5] << 8 | h[6] << 16 | h[7] << 24);
    const off_t headerLength = h[8] | h[9] << 8;
    struct stat st {};
    if (fstat(fd, &st) != 0) die("fstat failed");
    std::array<char, PLAIN_PIECE> piece;
    off_t end = st.st_size;
    while (end > headerLength) {
        const off_t start = std::max<off_t>(headerLength, end - static_cast<off_t>(PLAIN_PIECE));
        const auto length = static_cast<std::size_t>(end - start);
        if (pread(fd, piece.data(), length, start) != static_cast<ssize_t>(length)) die("short read");
        if (pwrite(fd, piece.data(), length, start + static_cast<off_t>(RECORD_LENGTH)) !=
            static_cast<ssize_t>(length))
            die("short write");
        end = start;
    }
    if (pwrite(fd, first.record.data(), RECORD_LENGTH, headerLength) != static_cast<ssize_t>(RECORD_LENGTH))
        die("short write");
    std::uint8_t c[4];
    put_u32(c, count + 1);
    if (pwrite(fd, c, 4, 4) != 4) die("short write");
    if (close(fd) != 0) die("close failed");
}

// ---- shapelib --------------------------------------------------------------

DBFHandle shp_create(const char* path) {
    DBFHandle dbf = DBFCreate(path);
    if (dbf == nullptr) die("DBFCreate failed");
    for (const FieldSpec& f : chequeFields) {
        if (DBFAddNativeFieldType(dbf, f.name, f.type, f.width, f.decimals) < 0) die("DBFAddField failed");
    }
    return dbf;
}

void shp_tuple_append(const char* path, long n, const std::vector<Sample>& ring) {
    DBFHandle dbf = shp_create(path);
    std::array<char, RECORD_LENGTH> record;
    for (long i = 0; i < n; ++i) {
        // DBFWriteTuple takes a non-const buffer.
        record = ring[static_cast<std::size_t>(i) % RING].record;
        if (!DBFWriteTuple(dbf, static_cast<int>(i), record.data())) die("DBFWriteTuple failed");
    }
    DBFClose(dbf);
}

// The numbers go through shapelib's own formatting; a blank number and the
// "0000MMDD" date are not numbers to it, so they are put as text as they
// stand (its numeric writer would turn the date into a value and a blank
// into asterisks).
void shp_field_append(const char* path, long n, const std::vector<Sample>& ring) {
    DBFHandle dbf = shp_create(path);
    char blank[] = "";
    for (long i = 0; i < n; ++i) {
        const Sample& s = ring[static_cast<std::size_t>(i) % RING];
        const int row = static_cast<int>(i);
        std::string date = s.date;
        bool ok = DBFWriteDoubleAttribute(dbf, row, FIELD_QUANTIA, s.amount) &&
                  DBFWriteIntegerAttribute(dbf, row, FIELD_BANCO, s.bank) &&
                  DBFWriteAttributeDirectly(dbf, row, 2, blank) &&
                  DBFWriteStringAttribute(dbf, row, FIELD_FAVORECIDO, s.payee.c_str()) &&
                  DBFWriteStringAttribute(dbf, row, 4, "") &&
                  DBFWriteAttributeDirectly(dbf, row, FIELD_DATA, date.data());
        for (int field = FIELD_DATA + 1; ok && field < CHEQUE_FIELD_COUNT; ++field)
            ok = DBFWriteStringAttribute(dbf, row, field, "");
        if (!ok) die("DBFWrite*Attribute failed");
    }
    DBFClose(dbf);
}

// shapelib has no insert: a caller moves every record one place on, last
// first, and writes the new one at the front.
void shp_tuple_insert(const char* path, const Sample& first) {
    DBFHandle dbf = DBFOpen(path, "r+b");
    if (dbf == nullptr) die("DBFOpen failed");
    std::array<char, RECORD_LENGTH> copy;
    for (int i = DBFGetRecordCount(dbf) - 1; i >= 0; --i) {
        const char* record = DBFReadTuple(dbf, i);
        if (record == nullptr) die("DBFReadTuple failed");
        std::memcpy(copy.data(), record, RECORD_LENGTH);
        if (!DBFWriteTuple(dbf, i + 1, copy.data())) die("DBFWriteTuple failed");
    }
    copy = first.record;
    if (!DBFWriteTuple(dbf, 0, copy.data())) die("DBFWriteTuple failed");
    DBFClose(dbf);
}

long parse_count(std::string_view text) {
    long n = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (error != std::errc{} || end != text.data() + text.size() || n < 0) die("bad record count");
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto usage = [] {
        die("usage: dbfbench lib|plain|pattern|shp-tuple|shp-field append N FILE | insert FILE");
    };
    if (args.size() < 3) usage();
    const std::string_view system = args[0];
    const std::vector<Sample> ring = make_samples();

    if (args[1] == "append" && args.size() == 4) {
        const long n = parse_count(args[2]);
        const char* path = argv[4];
        if (system == "lib") lib_append(path, n, ring);
        else if (system == "plain") plain_append(path, n, ring);
        else if (system == "pattern") pattern_append(path, n, ring);
        else if (system == "shp-tuple") shp_tuple_append(path, n, ring);
        else if (system == "shp-field") shp_field_append(path, n, ring);
        else usage();
    } else if (args[1] == "insert" && args.size() == 3) {
        const char* path = argv[3];
        // The front record differs from the one behind it in the ring.
        const Sample& first = ring[RING - 1];
        if (system == "lib") lib_insert(path, first);
        else if (system == "plain") plain_insert(path, first);
        else if (system == "shp-tuple") shp_tuple_insert(path, first);
        else usage();
    } else {
        usage();
    }
    return 0;
}
