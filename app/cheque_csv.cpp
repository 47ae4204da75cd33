#include "app/cheque_csv.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "app/cheque_table.h"
#include "dbf/dbf.h"

namespace {

// The text a numeric field of the table holds for text, without the
// justifying spaces; empty when the field refuses it.
std::string_view field_digits(const char* text, std::uint8_t fieldIndex, std::span<char> scratch) {
    const FieldSpec& field = chequeFields[fieldIndex];
    if (static_cast<std::size_t>(field.width) > scratch.size() ||
        dbf_format_number(text, field.width, field.decimals, scratch.data()) != DBF_OK) {
        return {};
    }
    std::string_view digits(scratch.data(), static_cast<std::size_t>(field.width));
    digits.remove_prefix(std::min(digits.find_first_not_of(' '), digits.size()));
    return digits;
}

}  // namespace

std::size_t format_csv_row(const ChequeRecord& cheque, std::span<char, CSV_ROW_MAX> row) {
    const ChequeTexts texts = cheque_texts(cheque);
    std::array<char, FIELD_TEXT_SIZE> amountField;
    std::array<char, FIELD_TEXT_SIZE> bankField;
    const std::string_view amount = field_digits(texts.amount, FIELD_QUANTIA, amountField);
    const std::string_view bank = field_digits(texts.bank, FIELD_BANCO, bankField);
    if (amount.empty() || bank.empty()) return 0;

    // The table's point becomes the decimal comma; the table keeps the two
    // decimals, so there always is one.
    const std::size_t point = amount.find('.');
    const std::string_view whole = amount.substr(0, point);
    const std::string_view cents = amount.substr(point + 1);
    // The DATA field holds the date text's first characters only: a month
    // or day above 99 runs on into the next field.
    const int dateLength = static_cast<int>(std::min<std::size_t>(
        std::string_view(texts.date).size(), static_cast<std::size_t>(chequeFields[FIELD_DATA].width)));
    const int length = std::snprintf(
        row.data(), row.size(), "%.*s,%.*s;%.*s;%s;%d;%d;=\"%.*s\"\r\n", static_cast<int>(whole.size()),
        whole.data(), static_cast<int>(cents.size()), cents.data(), static_cast<int>(bank.size()),
        bank.data(), texts.payee, int{cheque.day}, int{cheque.month}, dateLength, texts.date);
    return length > 0 && static_cast<std::size_t>(length) < row.size() ? static_cast<std::size_t>(length) : 0;
}
