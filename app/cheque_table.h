// Layout of the output table "qrdout.dbf" and the text of one of its records.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "app/cheque.h"
#include "dbf/dbf_types.h"

inline constexpr std::uint8_t CHEQUE_FIELD_COUNT = 21;

// Field indices that carry text; every other field stays blank.
inline constexpr std::uint8_t FIELD_QUANTIA = 0;
inline constexpr std::uint8_t FIELD_BANCO = 1;
inline constexpr std::uint8_t FIELD_FAVORECIDO = 3;
inline constexpr std::uint8_t FIELD_DATA = 5;

// The 21 fields of the table, in record order. Fields 0-2 are the numeric
// ones, the only ones put_field right-justifies.
inline constexpr std::array<FieldSpec, CHEQUE_FIELD_COUNT> chequeFields{{
    {"QUANTIA", 'N', 20, 2},    {"BANCO", 'N', 3, 0},    {"NUMCHQ", 'N', 6, 0},   {"FAVORECIDO", 'C', 62, 0},
    {"LOCALIDADE", 'C', 21, 0}, {"DATA", 'D', 8, 0},     {"HORA", 'C', 5, 0},     {"VERSO3", 'C', 50, 0},
    {"VERSO4", 'C', 50, 0},     {"VERSO5", 'C', 50, 0},  {"VERSO6", 'C', 50, 0},  {"VERSO7", 'C', 50, 0},
    {"VERSO8", 'C', 50, 0},     {"VERSO9", 'C', 50, 0},  {"VERSO10", 'C', 50, 0}, {"VERSO11", 'C', 50, 0},
    {"VERSO12", 'C', 50, 0},    {"VERSO13", 'C', 50, 0}, {"VERSO14", 'C', 50, 0}, {"VERSO15", 'C', 50, 0},
    {"VERSO16", 'C', 50, 0},
}};

// Bytes of one table record: the deletion flag and the 825 of the fields.
inline constexpr std::uint16_t CHEQUE_RECORD_LENGTH = 826;
// Bytes of recordImage: the fields without the flag.
inline constexpr std::uint16_t CHEQUE_IMAGE_LENGTH = CHEQUE_RECORD_LENGTH - 1;

// Where each field's text begins in recordImage; set by ExportViews.
extern std::array<std::uint16_t, CHEQUE_FIELD_COUNT> fieldOffsets;
// Sum of the field widths (825) while an ExportViews lives.
extern std::uint16_t imageLength;
// One record's text without its deletion flag: imageLength bytes while an
// export runs (a view of the run's memory, set by ExportViews), empty
// otherwise.
extern std::span<char> recordImage;

// While it lives, chequeArray and recordImage show the given memory and
// fieldOffsets and imageLength hold the layout; its end blanks all four.
// The one step that sets these views up and the one that resets them, for
// the export and for tests alike. One at a time.
class ExportViews {
public:
    ExportViews(std::span<ChequeRecord> cheques, std::span<char> image);
    ~ExportViews();
    ExportViews(const ExportViews&) = delete;
    ExportViews& operator=(const ExportViews&) = delete;
};

// Room for the longest field text built from a cheque, its NUL included:
// "0000" and two signed bytes, a payee of six characters, two ten-digit
// numbers with ".99".
inline constexpr std::size_t FIELD_TEXT_SIZE = 32;

// The texts format_cheque_record hands to put_field, before the numeric
// ones are justified into their fields.
struct ChequeTexts {
    char amount[FIELD_TEXT_SIZE];  // QUANTIA: the prefix's digits, the whole units, '.', two digits
    char bank[FIELD_TEXT_SIZE];    // BANCO: bank as a signed number
    char payee[FIELD_TEXT_SIZE];   // FAVORECIDO: payee as a signed number
    char date[FIELD_TEXT_SIZE];    // DATA: "0000", month and day of at least two digits each
};
ChequeTexts cheque_texts(const ChequeRecord& cheque);

// Fills recordImage with the text of chequeArray[index]. False when a numeric
// text was refused; the later texts are then not built.
[[nodiscard]] bool format_cheque_record(std::uint16_t index);
