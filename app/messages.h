// The console lines of run control and the export, each written out once,
// and the form of the reason that may follow one on standard error.
#pragma once

#include <string_view>

#include "link/diagnostics.h"
#include "link/run_record.h"
#include "link/translate.h"

inline constexpr const char* OUTPUT_TABLE = "qrdout.dbf";
// The table's companion for spreadsheets, and the name it is written under
// until it is whole and on the disk.
inline constexpr const char* OUTPUT_CSV = "qrdout.csv";
inline constexpr const char* OUTPUT_CSV_PART = "qrdout.csv.part";

inline constexpr std::string_view GENERATING_MESSAGE = "Gerando arquivo QRDOUT.DBF...";
inline constexpr std::string_view OK_MESSAGE = "OK";
inline constexpr std::string_view NO_MEMORY_MESSAGE = "Erro: falta memoria";
inline constexpr std::string_view WRITE_ERROR_MESSAGE = "Erro: escrita";
inline constexpr std::string_view DISK_FULL_MESSAGE = "Erro: disco cheio";
inline constexpr std::string_view CREATE_ERROR_MESSAGE = "Erro: criacao de qrdout.dbf !!!";
inline constexpr std::string_view OPEN_ERROR_MESSAGE = "Erro: abertura de qrdout.dbf !!!";
inline constexpr std::string_view TABLE_FULL_MESSAGE = "Erro: qrdout.dbf cheio !!!";
inline constexpr std::string_view TABLE_IN_USE_MESSAGE = "Erro: qrdout.dbf em uso por outra execucao";

// What "Erro: falta memoria" means after a report without a whole cheque,
// on standard error and in the system log.
inline constexpr const char* NO_CHEQUE_NOTICE = tr_noop(
    "the report holds no cheque; qrdout.dbf was left as it was");

// A step's failure: records why in the run record, prints message as a
// console line and, when there is a reason for it, "puxador: <name>:
// <reason>" on standard error. The system's reason is shown as it came
// (through shown_text); one of our own is recorded in English and shown as
// shown, its translation.
void print_failure(RunFailure failure, std::string_view message, std::string_view name = {},
                   std::string_view reason = {}, std::string_view shown = {});
