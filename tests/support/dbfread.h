// A table as python3-dbfread, a reader written elsewhere, finds it: its
// header's figures, its fields and every record's stored bytes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace support {

struct DbfreadField {
    std::string name;
    char type = 0;
    int length = 0;
    int decimals = 0;
};

struct DbfreadListing {
    std::string problem;  // empty when the reader ran and read the table
    int version = -1;     // the header's first byte
    long count = -1;      // records the header counts
    int headerLength = -1;
    int recordLength = -1;
    std::vector<DbfreadField> fields;
    // Each record's fields in table order: name and stored bytes (raw, no
    // date or number parsed: DATA's "0000MMDD" is no date it could read).
    std::vector<std::vector<std::pair<std::string, std::string>>> records;
};

// Empty when both readers were found when the build was configured
// (python3 with dbfread, and dbfdump); otherwise which is missing and the
// package that brings it.
std::string readers_missing();

// The first line of a test that reads tables with the independent readers:
// without them it skips, and says why.
#define PUXADOR_SKIP_WITHOUT_READERS()                                                            \
    if (const std::string readersMissing = ::support::readers_missing(); !readersMissing.empty()) \
    GTEST_SKIP() << readersMissing

// Runs the reader on table; listing.problem says why when it could not.
DbfreadListing list_with_dbfread(const std::string& table);

// The records shapelib's dbfdump lists (it goes by the header's count);
// -1 with why in problem when it cannot read the table.
long count_with_dbfdump(const std::string& table, std::string& problem);

}  // namespace support
