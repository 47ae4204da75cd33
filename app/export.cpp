#include "app/export.h"

#include <memory>
#include <string>
#include <string_view>

#include "app/cheque_table.h"
#include "dbf/dbf.h"
#include "link/report.h"
#include "link/run_record.h"

namespace {

void print_line(std::string_view text) {
    run_record_note_line(text);  // for the run's line in the system log
    std::string line{text};
    line += '\n';
    console_write(line);
}

// A message about the table file, with its name between the two parts.
void print_table_message(std::string_view before, std::string_view after) {
    std::string line{before};
    line += OUTPUT_TABLE;
    line += after;
    print_line(line);
}

}  // namespace

ExportRun::~ExportRun() {
    if (!released) (void)release_export(*this);
}

bool export_cheques() {
    print_line("Gerando arquivo QRDOUT.DBF...");
    ExportRun run;
    if (!prepare_export(run)) {
        // The failure is printed already, and no table is open: dbf_close
        // answers its bad-handle result, which says nothing new.
        (void)release_export(run);
        return false;
    }
    const bool written = write_cheques(run);
    const std::int16_t closed = release_export(run);
    if (!written) return false;
    // The last records and the header's count reach the disk only at close:
    // a failed close loses them, so it is no success.
    if (closed != DBF_OK) {
        print_line("Erro: escrita");
        return false;
    }
    print_line("OK");
    return true;
}

bool prepare_export(ExportRun& run) {
    run.chequeCount = report_record_count();
    // A report without a whole cheque is refused like a failed reservation,
    // before an earlier table is touched.
    if (run.chequeCount > 0) {
        run.cheques.reset(static_cast<ChequeRecord*>(
            heap_alloc(sizeof(ChequeRecord) * run.chequeCount)));
    }
    if (!run.cheques) {
        print_line("Erro: falta memoria");
        return false;
    }
    std::uninitialized_value_construct_n(run.cheques.get(), run.chequeCount);
    chequeArray = {run.cheques.get(), run.chequeCount};

    compute_field_offsets();
    run.image.reset(static_cast<char*>(heap_alloc(imageLength)));
    if (!run.image) {
        print_line("Erro: falta memoria");
        return false;
    }
    recordImage = {run.image.get(), imageLength};

    if (!open_output_table(run)) {
        print_line("Erro: escrita");
        return false;
    }
    return true;
}

bool open_output_table(ExportRun& run) {
    // The old table is replaced, never appended to; whether there was one
    // does not matter.
    runRecord.tableReplaced = true;  // for the run's line in the system log
    (void)file_delete(OUTPUT_TABLE);

    const std::int16_t created =
        dbf_create(OUTPUT_TABLE, CHEQUE_FIELD_COUNT, chequeFields.data());
    if (created == DBF_WRITE_FAILED) {
        print_line("Erro: escrita");
        return false;
    }
    if (created != DBF_OK) {
        print_table_message("Erro: criacao de ", " !!!");
        return false;
    }
    // The new name must survive a power cut as well as the records do.
    if (dir_sync(".") != 0) {
        print_line("Erro: escrita");
        return false;
    }
    if (dbf_open(OUTPUT_TABLE, &run.table) != DBF_OK) {
        print_table_message("Erro: abertura de ", " !!!");
        return false;
    }
    return true;
}

bool write_cheques(ExportRun& run) {
    for (std::uint16_t i = 0; i < run.chequeCount; ++i) {
        read_cheque(i);
        if (!disk_has_room()) return false;
        // A refused bank or amount text ends the run without a message.
        if (!format_cheque_record(i)) return false;
        if (!append_cheque_record(run, i)) return false;
    }
    return true;
}

bool disk_has_room() {
    if (disk_free_units() >= MIN_FREE_UNITS) return true;
    print_line("Erro: disco cheio");
    // Leaves the operator time to read the message.
    pause_ms(DISK_FULL_PAUSE_MS);
    return false;
}

bool append_cheque_record(ExportRun& run, std::uint16_t index) {
    const std::int16_t put =
        dbf_put_record(run.table, std::int32_t{index} + 1, recordImage.data());
    if (put == DBF_OK) {
        run_record_cheque_put();  // for the run's line in the system log
        return true;
    }
    if (put == DBF_BAD_RECORD_NUMBER) {
        print_table_message("Erro: ", " cheio !!!");
        return false;
    }
    if (put == DBF_WRITE_FAILED) print_line("Erro: escrita");
    return false;
}

std::int16_t release_export(ExportRun& run) {
    run.released = true;
    recordImage = {};
    run.image.reset();
    chequeArray = {};
    run.cheques.reset();
    const std::int16_t closed = dbf_close(run.table);
    run.table = nullptr;
    return closed;
}
