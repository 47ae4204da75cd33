#include "support/cheques.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/dbfread.h"
#include "support/field_texts.h"
#include "support/machine_frame.h"
#include "support/process.h"

namespace support {
namespace {

std::string left(const std::string& text, std::size_t width) {
    return text + std::string(width - text.size(), ' ');
}

// One line per field whose stored text is not the expected one; empty
// when the record is right.
std::string field_differences(const std::map<std::string, std::string>& got,
                              const std::map<std::string, std::string>& want) {
    std::string diff;
    for (const auto& [name, text] : want) {
        const auto found = got.find(name);
        if (found == got.end()) {
            diff += "  " + name + " missing\n";
        } else if (found->second != text) {
            diff += "  " + name + ": \"" + found->second + "\", expected \"" + text + "\"\n";
        }
    }
    if (got.size() != want.size()) diff += "  " + std::to_string(got.size()) + " fields\n";
    return diff;
}

}  // namespace

std::vector<Cheque> varied_cheques(int count) {
    std::vector<Cheque> cheques;
    std::uint32_t x = 12345;
    for (int i = 0; i < count; ++i) {
        x = x * 1103515245u + 12345u;
        cheques.push_back({i * 7 % 31 + 1, i % 12 + 1, static_cast<int>(x >> 16),
                           static_cast<int>((x >> 3) % 1099) - 99, x % 100000000u,
                           i % 3 == 0 ? x % 1000000000u : 0u});
    }
    return cheques;
}

std::string cheque_lines(const std::vector<Cheque>& cheques) {
    std::ostringstream out;
    out << "# day month spare payee bank amountCents amountPrefix\n";
    for (const Cheque& c : cheques) {
        out << c.day << ' ' << c.month << " 0 " << c.payee << ' ' << c.bank << ' ' << c.amountCents << ' '
            << c.amountPrefix << '\n';
    }
    return out.str();
}

std::vector<std::uint8_t> report_frame(const std::vector<Cheque>& cheques) {
    std::vector<std::uint8_t> payload;
    for (const Cheque& c : cheques) {
        append_cheque(payload, c.day, c.month, 0, static_cast<std::uint16_t>(c.payee),
                      static_cast<std::uint16_t>(c.bank), c.amountCents, c.amountPrefix);
    }
    return machine_frame(payload);
}

std::map<std::string, std::string> expected_fields(const Cheque& c) {
    std::map<std::string, std::string> fields;
    const std::string whole = (c.amountPrefix ? std::to_string(c.amountPrefix) : "") +
                              std::to_string(c.amountCents / 100);
    fields["QUANTIA"] = right(whole + "." + two_digits(static_cast<int>(c.amountCents % 100)), 20);
    fields["BANCO"] = right(std::to_string(c.bank), 3);
    fields["NUMCHQ"] = std::string(6, ' ');
    const int payee = c.payee >= 0x8000 ? c.payee - 0x10000 : c.payee;
    fields["FAVORECIDO"] = left(std::to_string(payee), 62);
    fields["LOCALIDADE"] = std::string(21, ' ');
    fields["DATA"] = "0000" + two_digits(c.month) + two_digits(c.day);
    fields["HORA"] = std::string(5, ' ');
    for (int i = 3; i <= 16; ++i) fields["VERSO" + std::to_string(i)] = std::string(50, ' ');
    return fields;
}

TableRead read_with_dbfread(const std::string& table) {
    TableRead result;
    const DbfreadListing listing = list_with_dbfread(table);
    if (!listing.problem.empty()) {
        result.problem = listing.problem;
        return result;
    }
    result.headerCount = listing.count;
    for (const auto& fields : listing.records) {
        std::map<std::string, std::string>& record = result.records.emplace_back();
        for (const auto& [name, text] : fields) record[name] = text;
    }
    result.ok = true;
    return result;
}

void expect_table_of_first(const std::string& table, const std::vector<Cheque>& cheques, std::size_t count,
                           bool exactSize) {
    const TableRead read = read_with_dbfread(table);
    ASSERT_TRUE(read.ok) << read.problem;
    EXPECT_EQ(read.headerCount, static_cast<long>(count));
    // Behind a cut table a reader may find more than the header counts.
    if (exactSize) {
        ASSERT_EQ(read.records.size(), count);
    } else {
        ASSERT_GE(read.records.size(), count);
    }
    int wrong = 0;
    for (std::size_t i = 0; i < count && wrong < 5; ++i) {
        const std::string diff = field_differences(read.records[i], expected_fields(cheques[i]));
        if (!diff.empty()) {
            ADD_FAILURE() << "record " << i + 1 << ":\n" << diff;
            ++wrong;
        }
    }
    if (exactSize) {
        EXPECT_EQ(std::filesystem::file_size(table), 706 + 826 * count + 1);
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace support
