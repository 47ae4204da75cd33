// Opens arbitrary bytes as a table in the in-memory fake and, when they
// open, appends records, inserts some, writes the window and closes, with
// one platform call of the run chosen by the input to fail.
//
// Input: byte 0 the fault (its kind of call and how it fails), byte 1 which
// call of that kind fails (1-256), byte 2 how many records to append, byte 3
// where to insert; the rest is the table file.
//
// Whatever the bytes: every answer is one the operation may give, a failure
// leaves a code in dbf_errno, a fault that fails a call is reported by some
// operation, and nothing stays claimed, open or obtained. On a sound table
// with no fault, the file afterwards holds exactly the records a model of
// the puts holds, behind a header that counts them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "dbf/dbf.h"
#include "dbf/dbf_internal.h"
#include "fake/fake_platform.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t PREFIX = 4;
// Room for the largest header (128 descriptors: 4130 bytes) and records
// behind it, so that inserts move tails of more than one 8192-byte piece.
constexpr int MAX_INPUT = 20000;
// Bytes of records the harness appends in one run, so a run stays fast.
constexpr std::int64_t APPEND_BUDGET = 65536;

struct FaultChoice {
    fake::Op op;
    fake::Fault fault;
};

// Byte 0: 0 no fault; else one of the calls the table operations make, and
// how it fails.
bool choose_fault(std::uint8_t byte, FaultChoice* choice) {
    static constexpr fake::Op OPS[] = {fake::Op::Alloc, fake::Op::Open, fake::Op::Read,
                                       fake::Op::Write, fake::Op::Seek, fake::Op::Close};
    static constexpr fake::Fault FAULTS[] = {fake::Fault::Fail, fake::Fault::Short, fake::Fault::DiskFull};
    if (byte == 0) return false;
    const int op = (byte - 1) % 6;
    const int fault = (byte - 1) / 6 % 3;
    choice->op = OPS[op];
    // Only reads and writes can be short, only writes can meet a full disk.
    if (OPS[op] == fake::Op::Write) {
        choice->fault = FAULTS[fault];
    } else if (OPS[op] == fake::Op::Read && FAULTS[fault] == fake::Fault::Short) {
        choice->fault = fake::Fault::Short;
    } else {
        choice->fault = fake::Fault::Fail;
    }
    return true;
}

[[noreturn]] void fail() { __builtin_trap(); }

// Tracks the answers of a run: each must be one its operation may give,
// and a failure must leave a code.
struct Answers {
    bool allSucceeded = true;

    void check(std::int16_t result, std::initializer_list<std::int16_t> allowed) {
        bool known = false;
        for (std::int16_t a : allowed) known = known || a == result;
        if (!known) fail();
        if (result != DBF_OK) {
            allSucceeded = false;
            if (dbf_errno == 0) fail();
        }
        dbf_errno = 0;
    }
};

// The records of the table as a model: the old ones from the file, then
// each put placed at its number.
struct Model {
    std::vector<Bytes> records;
    bool sound = false;  // the file held exactly its header, its records and the 0x1A
};

Bytes image_for(int put, std::uint16_t recordLength) {
    Bytes image(recordLength - 1u, static_cast<std::uint8_t>('A' + put % 26));
    if (!image.empty()) image[0] = static_cast<std::uint8_t>(put);
    return image;
}

void put(TableHandle* handle, Model& model, Answers& answers, int n, std::int32_t number) {
    const Bytes image = image_for(n, handle->recordLength);
    const std::int16_t result = dbf_put_record(handle, number, reinterpret_cast<const char*>(image.data()));
    answers.check(result, {DBF_OK, DBF_FAILED, DBF_BAD_RECORD_NUMBER, DBF_WRITE_FAILED});
    // Only a sound table is compared; a run with a lost window may take
    // numbers the model has no place for.
    if (result == DBF_OK && model.sound && number - 1 <= static_cast<std::int64_t>(model.records.size())) {
        Bytes record(1, DBF_RECORD_IN_USE);
        record.insert(record.end(), image.begin(), image.end());
        model.records.insert(model.records.begin() + (number - 1), record);
    }
}

// After a clean run on a sound table: the header counts the model's records
// and the file holds them, then 0x1A, and nothing else.
void check_against_model(const Model& model, std::uint16_t headerLength) {
    const Bytes file = fake::file_bytes("t.dbf");
    std::size_t at = headerLength;
    if (dbf_get_long(file.data() + 4) != model.records.size()) fail();
    for (const Bytes& record : model.records) {
        if (at + record.size() > file.size() ||
            std::memcmp(file.data() + at, record.data(), record.size()) != 0)
            fail();
        at += record.size();
    }
    if (at + 1 != file.size() || file[at] != DBF_END_OF_FILE) fail();
}

}  // namespace

// Lets every input long enough for the largest header and records behind
// it, unless the command line sets its own limit.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-max_len=", 9) == 0) return 0;
    }
    static std::vector<char*> args;
    static std::string maxLen = "-max_len=" + std::to_string(MAX_INPUT);
    args.assign(*argv, *argv + *argc);
    args.push_back(maxLen.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < PREFIX) return 0;
    fake::reset();
    const int blocksBefore = fake::live_blocks();
    const Bytes table(data + PREFIX, data + size);
    fake::set_file("t.dbf", table);
    FaultChoice fault{};
    const bool faulty = choose_fault(data[0], &fault);
    if (faulty) fake::fail_nth(fault.op, data[1] + 1, fault.fault);

    Answers answers;
    dbf_errno = 0;
    TableHandle* handle = nullptr;
    const std::int16_t opened = dbf_open("t.dbf", &handle);
    answers.check(opened, {DBF_OK, DBF_FAILED, DBF_NOT_A_TABLE});
    Model model;
    std::uint16_t headerLength = 0;
    if (opened == DBF_OK) {
        if (handle->state != DBF_STATE_OPEN || handle->fieldCount == 0 || handle->fields == nullptr ||
            handle->bufferRecords == 0 ||
            handle->bufferRecords * handle->recordLength + 1u > handle->bufferSize ||
            handle->recordCount < 0 ||
            handle->headerLength < DBF_DESCRIPTOR_SIZE * (handle->fieldCount + 1) + 1) {
            fail();
        }
        headerLength = handle->headerLength;
        const std::int32_t count = handle->recordCount;
        const std::int64_t length = handle->recordLength;
        // Only where the file holds the records its header counts: a count
        // far beyond them would make the fake grow the file to gigabytes.
        const std::int64_t end = headerLength + count * length;
        if (end < static_cast<std::int64_t>(table.size())) {
            model.sound = end + 1 == static_cast<std::int64_t>(table.size()) &&
                          table.back() == DBF_END_OF_FILE;
            for (std::int32_t r = 0; r < count && model.sound; ++r) {
                const auto* first = table.data() + headerLength + r * length;
                model.records.emplace_back(first, first + length);
            }
            const int appends = static_cast<int>(std::min<std::int64_t>(data[2], APPEND_BUDGET / length));
            int n = 0;
            for (int i = 0; i < appends; ++i) put(handle, model, answers, ++n, count + 1 + i);
            // An insert, one that continues its window, the window written,
            // then one that breaks a new window off.
            const std::int32_t total = count + appends;
            const std::int32_t at = data[3] % (total + 1) + 1;
            put(handle, model, answers, ++n, at);
            put(handle, model, answers, ++n, at + 1);
            answers.check(dbf_flush(handle), {DBF_OK, DBF_FAILED, DBF_WRITE_FAILED});
            put(handle, model, answers, ++n, at);
            put(handle, model, answers, ++n, 1);
        }
        answers.check(dbf_close(handle), {DBF_OK, DBF_FAILED, DBF_WRITE_FAILED});
    }

    for (const TableHandle& slot : HandleTable) {
        if (slot.state != DBF_STATE_FREE) fail();
    }
    if (fake::open_files() != 0 || fake::live_blocks() != blocksBefore) fail();
    // A short read may still deliver all that was needed; any other fault
    // that fired made a call fail, and that must have been reported.
    const bool quietFault = faulty && fault.op == fake::Op::Read && fault.fault == fake::Fault::Short;
    if (fake::fault_fired() && !quietFault && answers.allSucceeded) fail();
    if (!fake::fault_fired() && model.sound) {
        if (!answers.allSucceeded) fail();
        check_against_model(model, headerLength);
    }
    return 0;
}
