// "qrdout.csv", the table's companion for spreadsheets: the same cheques in
// the same order, in the form a spreadsheet set to Portuguese (Brazil)
// opens without questions. Semicolons between the cells, a decimal comma,
// one header row, CRLF line ends; ASCII alone, so no byte order mark.
//
//   QUANTIA    the amount: exactly the digits of the table's QUANTIA, with a
//              decimal comma ("1234,56")
//   BANCO      the bank, as the table's BANCO holds it: a whole number
//   FAVORECIDO the payee, as the table's FAVORECIDO holds it: a whole number
//   DIA, MES   the day and the month: whole numbers
//   DATA       the table's DATA text ("00001205") as a formula that yields
//              the text, ="00001205": taken as it is, it would be the
//              number 1205, and no spreadsheet may make a date of it with a
//              year the cheque never had
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "app/cheque.h"

inline constexpr std::string_view CSV_HEADER = "QUANTIA;BANCO;FAVORECIDO;DIA;MES;DATA\r\n";

// Room for the longest row: a 20-character amount, a bank, a payee, a day
// and a month of at most six characters each, the eight-character date in
// its formula, the separators and the line end.
inline constexpr std::size_t CSV_ROW_MAX = 64;

// Writes the cheque's row and its line end at the start of row; answers
// the row's length, or 0 when the amount or the bank does not fit the
// table's field (such a cheque is never in a written table).
std::size_t format_csv_row(const ChequeRecord& cheque, std::span<char, CSV_ROW_MAX> row);
