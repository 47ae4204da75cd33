// Cheques as the tests give them to the simulated machine, the frame that
// carries them, and "qrdout.dbf" read back by an independent reader
// (python3-dbfread) and compared field for field with texts spelled out
// here, independently of the program.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace support {

// One cheque as the simulator's input file gives it.
struct Cheque {
    int day;
    int month;
    int payee;  // 0..65535, shown as a signed 16-bit number
    int bank;   // -99..999 for a cheque that can be written
    std::uint32_t amountCents;
    std::uint32_t amountPrefix;
};

// A varied report that the program writes whole: negative payees and
// banks, amounts with and without a prefix.
std::vector<Cheque> varied_cheques(int count);
// The simulator's --cheques file for these cheques.
std::string cheque_lines(const std::vector<Cheque>& cheques);
// The whole frame the machine sends for these cheques: sync byte, length
// high byte first, 15 bytes per cheque, the payload's 8-bit sum.
std::vector<std::uint8_t> report_frame(const std::vector<Cheque>& cheques);

// The stored text of every field of a written cheque (months and days 1-99).
std::map<std::string, std::string> expected_fields(const Cheque& c);

// What python3-dbfread makes of a table: the header's record count and
// every record's stored field texts.
struct TableRead {
    bool ok = false;
    std::string problem;
    long headerCount = -1;
    std::vector<std::map<std::string, std::string>> records;
};
TableRead read_with_dbfread(const std::string& table);

// The header counts `count` records and they are the first `count` cheques,
// field for field; with exactSize, the file is exactly those records and its
// end-of-file byte, otherwise what follows them is not looked at.
void expect_table_of_first(const std::string& table, const std::vector<Cheque>& cheques, std::size_t count,
                           bool exactSize = true);

std::string read_file(const std::string& path);

}  // namespace support
