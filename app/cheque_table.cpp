#include "app/cheque_table.h"
#include "app/cheque_table_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/cheque.h"
#include "dbf/dbf.h"

std::array<std::uint16_t, CHEQUE_FIELD_COUNT> fieldOffsets{};
std::uint16_t imageLength = 0;
std::span<char> recordImage;

namespace {

constexpr unsigned width_sum() {
    unsigned sum = 0;
    for (const FieldSpec& field : chequeFields) sum += field.width;
    return sum;
}
static_assert(width_sum() == CHEQUE_IMAGE_LENGTH, "a qrdout.dbf record is 826 bytes with its flag");

bool is_numeric_field(std::uint8_t fieldIndex) { return chequeFields[fieldIndex].type == 'N'; }

// Running sums of the widths of chequeFields into fieldOffsets and imageLength.
void compute_field_offsets() {
    std::uint16_t offset = 0;
    for (std::size_t i = 0; i < chequeFields.size(); ++i) {
        fieldOffsets[i] = offset;
        offset = static_cast<std::uint16_t>(offset + chequeFields[i].width);
    }
    imageLength = offset;
}

}  // namespace

ExportViews::ExportViews(std::span<ChequeRecord> cheques, std::span<char> image) {
    compute_field_offsets();
    chequeArray = cheques;
    recordImage = image;
}

ExportViews::~ExportViews() {
    recordImage = {};
    chequeArray = {};
    fieldOffsets = {};
    imageLength = 0;
}

bool put_field(const char* text, std::uint8_t fieldIndex) {
    if (fieldIndex >= CHEQUE_FIELD_COUNT) return false;
    const std::size_t offset = fieldOffsets[fieldIndex];
    const FieldSpec& field = chequeFields[fieldIndex];
    if (is_numeric_field(fieldIndex)) {
        if (offset + field.width > recordImage.size()) return false;
        return dbf_format_number(text, field.width, field.decimals, recordImage.data() + offset) == DBF_OK;
    }
    // Copied as it stands: not padded, not cut at the field's width. A DATA
    // text of a month or day above 99 runs on into HORA.
    const std::size_t length = std::strlen(text);
    if (offset + length > recordImage.size()) return false;
    std::copy_n(text, length, recordImage.data() + offset);
    return true;
}

ChequeTexts cheque_texts(const ChequeRecord& cheque) {
    ChequeTexts texts;
    // The machine does not know the year: the office software expects "0000".
    std::snprintf(texts.date, sizeof texts.date, "0000%02d%02d", int{cheque.month}, int{cheque.day});
    std::snprintf(texts.payee, sizeof texts.payee, "%d", int{static_cast<std::int16_t>(cheque.payee)});
    std::snprintf(texts.bank, sizeof texts.bank, "%d", int{static_cast<std::int16_t>(cheque.bank)});
    // The prefix's digits stand directly in front of the whole units: the
    // two values are joined as text, not added.
    std::snprintf(
        texts.amount, sizeof texts.amount, "%lu%lu.%02d", static_cast<unsigned long>(cheque.amountPrefix),
        static_cast<unsigned long>(cheque.amountCents / 100), static_cast<int>(cheque.amountCents % 100));
    return texts;
}

bool format_cheque_record(std::uint16_t index) {
    const ChequeTexts texts = cheque_texts(chequeArray[index]);
    std::fill(recordImage.begin(), recordImage.end(), ' ');
    return put_field(texts.date, FIELD_DATA) && put_field(texts.payee, FIELD_FAVORECIDO) &&
           put_field(texts.bank, FIELD_BANCO) && put_field(texts.amount, FIELD_QUANTIA);
}
