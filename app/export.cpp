#include "app/export_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "app/cheque_csv.h"
#include "app/run_log.h"
#include "dbf/dbf.h"
#include "link/diagnostics.h"
#include "link/outside_text.h"
#include "link/report.h"
#include "link/run_record.h"
#include "link/translate.h"

namespace {

// The directory that holds the table: it is locked, checked and synced.
constexpr const char* OUTPUT_DIRECTORY = ".";

// Fewer free allocation units than this before a cheque end the run: the
// table writes its 8192-byte record buffer at once, two units of 4 KiB.
constexpr std::uint64_t MIN_FREE_UNITS = 2;
constexpr std::uint32_t DISK_FULL_PAUSE_MS = 3000;

// Reasons of our own, where a check of ours refuses the table.
constexpr const char* NOT_CREATED_REASON = tr_noop("not the file this run created");
constexpr const char* NOT_CHEQUE_TABLE_REASON = tr_noop("not laid out as the cheque table");

// A table step's failure message, with the reason of the platform call that
// failed in that step. Each step forgets the reasons of earlier calls first
// (platform_error_clear), so a later cleanup cannot stand in for the cause.
void report_step_failure(RunFailure failure, std::string_view message, const char* name = OUTPUT_TABLE) {
    print_failure(failure, message, name, platform_last_error().message);
}

// Deletes an old file of the run's before the new table is made; true when
// none is left, also when there was none. Any other failure is the create
// step's: a file that stays would stand beside the new table as if it
// belonged to it.
bool delete_old_file(const char* name) {
    platform_error_clear();
    if (file_delete(name) == 0 || platform_error_no_such_file()) return true;
    report_step_failure(RunFailure::TableNotCreated, CREATE_ERROR_MESSAGE, name);
    return false;
}

// Deletes, creates and opens "qrdout.dbf", and checks that what is open is
// the cheque table this run created; true when it is.
bool open_output_table(ExportRun& run) {
    // The old table is replaced, never appended to; whether there was one
    // does not matter.
    if (!delete_old_file(OUTPUT_TABLE)) return false;
    runRecord.tableReplaced = true;  // for the run's line in the system log
    // A companion of the old table must not stand beside the new one.
    if (!delete_old_file(OUTPUT_CSV)) return false;
    prepare_interrupted_outcome();

    platform_error_clear();
    const std::int16_t created = dbf_create(OUTPUT_TABLE, CHEQUE_FIELD_COUNT, chequeFields.data());
    if (created == DBF_WRITE_FAILED) {
        report_step_failure(RunFailure::WriteError, WRITE_ERROR_MESSAGE);
        return false;
    }
    if (created != DBF_OK) {
        report_step_failure(RunFailure::TableNotCreated, CREATE_ERROR_MESSAGE);
        return false;
    }
    runRecord.tableCreated = true;
    prepare_interrupted_outcome();
    // The new name must survive a power cut as well as the records do.
    platform_error_clear();
    if (dir_sync(OUTPUT_DIRECTORY) != 0) {
        report_step_failure(RunFailure::WriteError, WRITE_ERROR_MESSAGE, OUTPUT_DIRECTORY);
        return false;
    }
    platform_error_clear();
    if (dbf_open(OUTPUT_TABLE, &run.table) != DBF_OK) {
        report_step_failure(RunFailure::TableNotOpened, OPEN_ERROR_MESSAGE);
        return false;
    }
    // In a directory that others may write, another file can take the new
    // table's name between the create and the open: the cheques then go
    // nowhere but into the file this run made, and the image must fit the
    // records of the table it is written into.
    if (!file_is_created(run.table->fd)) {
        print_failure(RunFailure::TableNotOpened, OPEN_ERROR_MESSAGE, OUTPUT_TABLE, NOT_CREATED_REASON,
                      tr(NOT_CREATED_REASON));
        return false;
    }
    if (!has_cheque_layout(*run.table)) {
        print_failure(RunFailure::TableNotOpened, OPEN_ERROR_MESSAGE, OUTPUT_TABLE, NOT_CHEQUE_TABLE_REASON,
                      tr(NOT_CHEQUE_TABLE_REASON));
        return false;
    }
    return true;
}

// True when the current directory's file system has room for the next record.
bool disk_has_room() {
    const std::optional<DiskFree> free = disk_free_units();
    if (!free) {
        // Not a full disk: the room is not known, and writing on is no better.
        report_step_failure(RunFailure::WriteError, WRITE_ERROR_MESSAGE, OUTPUT_DIRECTORY);
        return false;
    }
    const std::uint64_t units = free->units;
    if (units >= MIN_FREE_UNITS) return true;
    // No system call failed: the reason is the count itself.
    const char* reason = units == 0
                             ? tr_noop("no free block on its file system, {1} needed for the next cheque")
                             : tr_noop("1 free block on its file system, {1} needed for the next cheque");
    const std::string needed = std::to_string(MIN_FREE_UNITS);
    print_failure(RunFailure::DiskFull, DISK_FULL_MESSAGE, OUTPUT_TABLE, fill(reason, {needed}),
                  fill(tr(reason), {needed}));
    // Leaves the operator time to read the message.
    pause_ms(DISK_FULL_PAUSE_MS);
    return false;
}

// Decodes, checks the room for, builds and appends every cheque in order;
// stops at the first failure.
bool write_cheques(ExportRun& run) {
    for (std::uint16_t i = 0; i < run.chequeCount; ++i) {
        read_cheque(i);
        if (!disk_has_room()) return false;
        // A refused bank or amount text ends the run with nothing on the
        // console; standard error tells it once the table is closed.
        if (!format_cheque_record(i)) {
            run_record_failed(RunFailure::ChequeRefused);
            run.refused = i;
            return false;
        }
        if (!append_cheque_record(run, i)) return false;
    }
    return true;
}

// Why the table refuses a cheque: its first number text that does not fit
// its field, in the order the record is built.
std::string refusal_reason(const ChequeRecord& cheque) {
    const ChequeTexts texts = cheque_texts(cheque);
    char scratch[FIELD_TEXT_SIZE];
    for (const auto& [text, index] :
         {std::pair<const char*, std::uint8_t>{texts.bank, FIELD_BANCO}, {texts.amount, FIELD_QUANTIA}}) {
        const FieldSpec& field = chequeFields[index];
        if (dbf_format_number(text, field.width, field.decimals, scratch) == DBF_OK) continue;
        const std::string width = std::to_string(field.width);
        if (index == FIELD_BANCO)
            return fill(tr("its bank {1} does not fit {2} ({3} places)"), {text, field.name, width});
        return fill(tr("its amount {1} does not fit {2} ({3} places, {4} decimals)"),
                    {text, field.name, width, std::to_string(field.decimals)});
    }
    return tr("its record cannot be built");
}

// Makes the closed table and its directory entry durable; true when both are.
bool sync_output_table() {
    platform_error_clear();
    if (file_sync_path(OUTPUT_TABLE) != 0) {
        runRecord.tableUnsynced = true;  // for the run's line in the system log
        report_step_failure(RunFailure::WriteError, WRITE_ERROR_MESSAGE);
        return false;
    }
    platform_error_clear();
    if (dir_sync(OUTPUT_DIRECTORY) != 0) {
        report_step_failure(RunFailure::WriteError, WRITE_ERROR_MESSAGE, OUTPUT_DIRECTORY);
        return false;
    }
    return true;
}

// The table of a full report: header, 390 records and the end-of-file byte.
constexpr std::uint64_t FULL_TABLE_BYTES = 32u + 32u * CHEQUE_FIELD_COUNT + 2u +
                                           std::uint64_t{REPORT_CAPACITY / REPORT_RECORD_SIZE} *
                                               CHEQUE_RECORD_LENGTH +
                                           1u;
static_assert(FULL_TABLE_BYTES == 322'847);

// Before the prompt: a disk that could not take a full report's table is
// told, with the figures; the run goes on, for the report may be small.
void warn_of_little_room() {
    const std::optional<DiskFree> free = disk_free_units();
    if (!free) {
        print_diagnostic(OUTPUT_DIRECTORY, fill(tr("free space cannot be counted ({1})"),
                                                {shown_text(platform_last_error().message)}));
        return;
    }
    const std::uint64_t bytes = free->units * free->unitBytes;
    if (bytes >= FULL_TABLE_BYTES) return;
    print_diagnostic(OUTPUT_DIRECTORY,
                     fill(tr("only {1} bytes free; the table of a full report (390 cheques) takes {2} bytes"),
                          {std::to_string(bytes), std::to_string(FULL_TABLE_BYTES)}));
}

// Bytes of qrdout.csv's text for count cheques, at most.
std::size_t csv_capacity(std::uint16_t count) { return CSV_HEADER.size() + std::size_t{count} * CSV_ROW_MAX; }

// Closes a descriptor on every way out that did not close it.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) (void)file_close(fd_);  // a failure is reported already
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }
    // Closes it now; 0 or -1, as file_close.
    int close() { return file_close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// Writes, syncs and closes qrdout.csv's text under its temporary name;
// false, with the message printed, at the first step that failed.
bool write_csv_part(const ExportRun& run) {
    // A part left by a run that was cut short: the directory's lock keeps
    // every other run out, so nobody else is writing it.
    (void)file_delete(OUTPUT_CSV_PART);
    platform_error_clear();
    OpenFile file(file_create_new(OUTPUT_CSV_PART));
    const auto length = static_cast<std::int32_t>(run.csvLength);
    const bool done = file.fd() >= 0 && file_write(file.fd(), run.csv.get(), length) == length &&
                      file_sync(file.fd()) == 0 && file.close() == 0;
    if (!done) report_step_failure(RunFailure::CsvNotWritten, WRITE_ERROR_MESSAGE, OUTPUT_CSV_PART);
    return done;
}

}  // namespace

ExportRun::~ExportRun() {
    if (!released) (void)release_export(*this);
}

bool claim_output_directory(ExportFiles files) {
    platform_error_clear();
    switch (dir_lock(OUTPUT_DIRECTORY)) {
        case DirLock::Held: break;
        case DirLock::Busy: print_failure(RunFailure::TableInUse, TABLE_IN_USE_MESSAGE); return false;
        case DirLock::Unavailable:
            // A file system without locks must not stop every run: the run
            // goes on as it would have without the lock, and says so.
            print_diagnostic(OUTPUT_DIRECTORY,
                             fill(tr("cannot be locked ({1}); a second run here would not be refused"),
                                  {shown_text(platform_last_error().message)}));
            break;
    }
    platform_error_clear();
    if (!create_possible(OUTPUT_TABLE)) {
        report_step_failure(RunFailure::TableNotCreated, CREATE_ERROR_MESSAGE);
        return false;
    }
    // An old companion that cannot be deleted would stand beside the new
    // table as if it were its own, with or without --csv.
    platform_error_clear();
    if (!create_possible(OUTPUT_CSV)) {
        report_step_failure(RunFailure::TableNotCreated, CREATE_ERROR_MESSAGE, OUTPUT_CSV);
        return false;
    }
    // The companion is written under its temporary name first: one that
    // cannot be replaced would fail the run after the table was.
    platform_error_clear();
    if (files == ExportFiles::TableAndCsv && !create_possible(OUTPUT_CSV_PART)) {
        report_step_failure(RunFailure::TableNotCreated, CREATE_ERROR_MESSAGE, OUTPUT_CSV_PART);
        return false;
    }
    warn_of_little_room();
    return true;
}

bool export_cheques(ExportFiles files) {
    runRecord.exportStarted = true;
    prepare_interrupted_outcome();
    console_write_line(GENERATING_MESSAGE);
    ExportRun run;
    run.csvWanted = files == ExportFiles::TableAndCsv;
    if (!prepare_export(run)) {
        // The failure is printed already. A table that was opened is closed
        // with nothing put, so nothing is written to it.
        (void)release_export(run);
        return false;
    }
    // The companion's text is made while the decoded cheques are at hand.
    const bool written = write_cheques(run) && (!run.csvWanted || format_csv(run));
    // Taken while the decoded cheques are still at hand.
    const std::string refusal = run.refused ? refusal_reason(chequeArray[*run.refused]) : std::string();
    platform_error_clear();
    const std::int16_t closed = release_export(run);
    if (run.refused) {
        // What the table holds, the summary after the export says.
        print_diagnostic(OUTPUT_TABLE,
                         fill(tr("cheque {1} of {2} refused: {3}"),
                              {std::to_string(*run.refused + 1), std::to_string(run.chequeCount), refusal}));
    }
    if (!written) return false;
    // The last records reach the file in release_export's flush and the
    // header's count at close: a failure of either loses them, so it is no
    // success.
    if (closed != DBF_OK) {
        report_step_failure(RunFailure::WriteError, WRITE_ERROR_MESSAGE);
        return false;
    }
    // "OK" promises that the table is on the disk.
    if (!sync_output_table()) return false;
    if (run.csvWanted && !write_csv(run)) return false;
    console_write_line(OK_MESSAGE);
    return true;
}

bool prepare_export(ExportRun& run) {
    run.chequeCount = report_record_count();
    // A report without a whole cheque is refused like a failed reservation,
    // before an earlier table is touched.
    if (run.chequeCount > 0) {
        run.cheques.reset(static_cast<ChequeRecord*>(heap_alloc(sizeof(ChequeRecord) * run.chequeCount)));
    }
    if (!run.cheques) {
        print_failure(run.chequeCount == 0 ? RunFailure::NoWholeCheque : RunFailure::NoMemory,
                      NO_MEMORY_MESSAGE);
        // The console's text is the one for no memory; say what it means here.
        if (run.chequeCount == 0) print_diagnostic(tr(NO_CHEQUE_NOTICE));
        return false;
    }
    std::uninitialized_value_construct_n(run.cheques.get(), run.chequeCount);

    run.image.reset(static_cast<char*>(heap_alloc(CHEQUE_IMAGE_LENGTH)));
    if (!run.image) {
        print_failure(RunFailure::NoMemory, NO_MEMORY_MESSAGE);
        return false;
    }
    // Reserved with the rest, before the old table goes: a companion that
    // could not be made must not cost the table.
    if (run.csvWanted) {
        run.csv.reset(static_cast<char*>(heap_alloc(csv_capacity(run.chequeCount))));
        if (!run.csv) {
            print_failure(RunFailure::NoMemory, NO_MEMORY_MESSAGE);
            return false;
        }
    }
    run.views.emplace(std::span{run.cheques.get(), run.chequeCount},
                      std::span{run.image.get(), CHEQUE_IMAGE_LENGTH});

    if (!open_output_table(run)) {
        // Follows the step's own message; the run record keeps that one.
        print_failure(RunFailure::WriteError, WRITE_ERROR_MESSAGE);
        return false;
    }
    return true;
}

bool has_cheque_layout(const TableHandle& table) {
    if (table.fieldCount != CHEQUE_FIELD_COUNT || table.recordLength != CHEQUE_RECORD_LENGTH) return false;
    for (std::size_t i = 0; i < chequeFields.size(); ++i) {
        const FieldSpec& want = chequeFields[i];
        const FieldSpec& got = table.fields[i];
        if (std::strcmp(got.name, want.name) != 0 || got.type != want.type || got.width != want.width ||
            got.decimals != want.decimals) {
            return false;
        }
    }
    return true;
}

bool append_cheque_record(ExportRun& run, std::uint16_t index) {
    platform_error_clear();
    const std::int16_t put = dbf_put_record(run.table, std::int32_t{index} + 1, recordImage.data());
    // For the run's line in the system log: what the file holds whole grows
    // by a buffer's worth at a time, and is cut back to it when a write fails.
    if (run.table != nullptr) run_record_cheques_in_file(static_cast<std::uint16_t>(run.table->recordCount));
    if (put == DBF_OK) {
        run_record_cheque_put(cheque_texts(chequeArray[index]).amount);
        return true;
    }
    if (put == DBF_BAD_RECORD_NUMBER) {
        print_failure(RunFailure::TableFull, TABLE_FULL_MESSAGE);
        return false;
    }
    if (put == DBF_WRITE_FAILED) {
        report_step_failure(RunFailure::WriteError, WRITE_ERROR_MESSAGE);
        return false;
    }
    // A handle that is no open table: nothing to tell the operator, but the
    // record was not written.
    run_record_failed(RunFailure::WriteError);
    return false;
}

std::int16_t release_export(ExportRun& run) {
    run.released = true;
    run.views.reset();
    run.image.reset();
    run.cheques.reset();
    std::int16_t flushed = DBF_OK;
    if (run.table != nullptr) {
        // The records still in the buffer go out here rather than inside the
        // close, so that the run can count what the file holds.
        flushed = dbf_flush(run.table);
        run_record_cheques_in_file(static_cast<std::uint16_t>(run.table->recordCount));
    }
    const std::int16_t closed = dbf_close(run.table);
    run.table = nullptr;
    return flushed != DBF_OK ? DBF_WRITE_FAILED : closed;
}

bool format_csv(ExportRun& run) {
    std::span<char> text{run.csv.get(), csv_capacity(run.chequeCount)};
    std::copy(CSV_HEADER.begin(), CSV_HEADER.end(), text.begin());
    std::size_t length = CSV_HEADER.size();
    for (const ChequeRecord& cheque : chequeArray) {
        const std::size_t row = format_csv_row(cheque, text.subspan(length).first<CSV_ROW_MAX>());
        // Every cheque is in the table already, so each has its row.
        if (row == 0) {
            run_record_failed(RunFailure::ChequeRefused);
            return false;
        }
        length += row;
    }
    run.csvLength = length;
    return true;
}

bool write_csv(const ExportRun& run) {
    // An ending signal while the part stands deletes it: the part is ours
    // under the directory's lock, and is never a companion.
    file_delete_on_fatal_end(OUTPUT_CSV_PART);
    if (!write_csv_part(run)) {
        (void)file_delete(OUTPUT_CSV_PART);
        file_delete_on_fatal_end(nullptr);
        return false;
    }
    // One step from no companion to the whole one: a reader never sees a
    // part of it under its name.
    platform_error_clear();
    const bool renamed = file_rename(OUTPUT_CSV_PART, OUTPUT_CSV) == 0;
    if (!renamed) {
        report_step_failure(RunFailure::CsvNotWritten, WRITE_ERROR_MESSAGE, OUTPUT_CSV);
        (void)file_delete(OUTPUT_CSV_PART);
    }
    file_delete_on_fatal_end(nullptr);
    if (!renamed) return false;
    platform_error_clear();
    if (dir_sync(OUTPUT_DIRECTORY) != 0) {
        report_step_failure(RunFailure::CsvNotWritten, WRITE_ERROR_MESSAGE, OUTPUT_DIRECTORY);
        return false;
    }
    runRecord.csvWritten = true;
    return true;
}
