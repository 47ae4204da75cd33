// Whole runs of the real program against the simulated machine on a
// pseudo-terminal, with "qrdout.dbf" read back by independent readers.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/cheques.h"
#include "support/console_texts.h"
#include "support/dbfread.h"
#include "support/process.h"
#include "support/session.h"

namespace {

namespace fs = std::filesystem;

using support::RUN_TIMEOUT_MS;

using support::RUN_START;

using support::Cheque;
using support::cheque_lines;
using support::expect_table_of_first;
using support::read_file;
using support::read_with_dbfread;
using support::TableRead;
using support::varied_cheques;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh directory for one run: the program opens ports/com1 there, which
// the simulator links to the pseudo-terminal it creates (in cwd, which may
// be a file system mounted inside the session's directory).
class ExportEndToEnd : public support::EndToEndTest {
protected:
    void SetUp() override {
        support::EndToEndTest::SetUp();  // no test at all with a real device behind a port
        dir = session.dir();
    }
    void TearDown() override {
        if (!mounted.empty()) (void)umount2(mounted.c_str(), MNT_DETACH);
    }

    struct Outcome {
        support::ExitStatus status;
        std::string output;
        std::string errors;
    };

    // Runs "puxador 1 9600 n 8 1" in cwd (the session's directory or one
    // inside it), started as start says, while the simulator sends the
    // report that simulatorSource describes (its payload options).
    Outcome run(const fs::path& cwd, const std::vector<std::string>& simulatorSource,
                const support::ProgramStart& start = {},
                const std::vector<std::string>& args = {"1", "9600", "n", "8", "1"}) {
        std::vector<std::string> simArgs = simulatorSource;
        simArgs.push_back("--no-pace");
        const std::string link = (fs::relative(cwd, dir) / support::COM1_DEVICE).lexically_normal().string();
        auto simulator = session.start_simulator(simArgs, link);
        auto program = session.start_program(args, support::Input::DevNull, start, cwd.string());
        Outcome outcome{program->wait(RUN_TIMEOUT_MS), program->output(), program->errors()};
        const support::ExitStatus sent = simulator->wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(sent.exited_with(0)) << "simulator: " << sent.describe() << "\n" << simulator->errors();
        return outcome;
    }

    Outcome run_cheques(const fs::path& cwd, const std::vector<Cheque>& cheques) {
        const fs::path file = dir / "cheques.txt";
        write_file(file, cheque_lines(cheques));
        return run(cwd, {"--cheques", file.string()});
    }

    fs::path dir;      // the session's, removed with everything in it after the test
    fs::path mounted;  // a file system mounted for the test, or empty
};

TEST_F(ExportEndToEnd, ThreeChequesBecomeThreeRecords) {
    PUXADOR_SKIP_WITHOUT_READERS();
    const std::vector<Cheque> cheques = {
        {5, 12, 4660, 1, 123456, 0},
        {15, 6, 40000, -99, 100000, 0},  // payee above 32767 shows negative
        {1, 1, 7, 341, 12345678, 123456789},
    };
    const Outcome outcome = run_cheques(dir, cheques);
    EXPECT_TRUE(outcome.status.exited_with(1)) << outcome.status.describe();
    EXPECT_EQ(outcome.output, RUN_START + "OK\n");
    expect_table_of_first(dir / "qrdout.dbf", cheques, 3);

    // A second reader, shapelib's, sees the same texts (leading blanks trimmed).
    support::Process dump({{PUXADOR_DBFDUMP, "-h", "-r", "-m", "qrdout.dbf"}, dir.string()});
    ASSERT_TRUE(dump.wait(RUN_TIMEOUT_MS).exited_with(0))
        << "dbfdump (Debian package shapelib): " << dump.errors();
    for (const char* line : {"QUANTIA: 1234.56 ", "BANCO: -99", "FAVORECIDO: -25536 ", "DATA: 00000615",
                             "QUANTIA: 123456789123456.78"}) {
        EXPECT_NE(dump.output().find(line), std::string::npos) << line;
    }
}

// The companion's row of a cheque, spelled out from the cheque as sent.
std::string csv_row(const Cheque& c) {
    const std::string whole = (c.amountPrefix ? std::to_string(c.amountPrefix) : "") +
                              std::to_string(c.amountCents / 100);
    char cents[3];
    std::snprintf(cents, sizeof cents, "%02u", static_cast<unsigned>(c.amountCents % 100));
    char date[16];
    std::snprintf(date, sizeof date, "0000%02d%02d", c.month, c.day);
    const int payee = c.payee >= 0x8000 ? c.payee - 0x10000 : c.payee;
    return whole + "," + cents + ";" + std::to_string(c.bank) + ";" + std::to_string(payee) + ";" +
           std::to_string(c.day) + ";" + std::to_string(c.month) + ";=\"" + date + "\"\r\n";
}

// With --csv the companion stands beside the table, whole, with the
// permissions the umask gives; a later run without it takes it away with
// the table it belonged to.
TEST_F(ExportEndToEnd, CompanionBesideTheTableAndGoneWithIt) {
    PUXADOR_SKIP_WITHOUT_READERS();
    const std::vector<Cheque> cheques = varied_cheques(390);
    const fs::path file = dir / "cheques.txt";
    write_file(file, cheque_lines(cheques));
    const Outcome outcome = run(dir, {"--cheques", file.string()}, {}, {"--csv", "1", "9600", "n", "8", "1"});
    EXPECT_TRUE(outcome.status.exited_with(1)) << outcome.status.describe();
    EXPECT_EQ(outcome.output, RUN_START + "OK\n");
    expect_table_of_first(dir / "qrdout.dbf", cheques, 390);
    std::string want = "QUANTIA;BANCO;FAVORECIDO;DIA;MES;DATA\r\n";
    for (const Cheque& c : cheques) want += csv_row(c);
    EXPECT_EQ(read_file(dir / "qrdout.csv"), want);
    EXPECT_FALSE(fs::exists(dir / "qrdout.csv.part"));
    EXPECT_EQ(fs::status(dir / "qrdout.csv").permissions(), fs::status(dir / "qrdout.dbf").permissions());

    ASSERT_TRUE(run_cheques(dir, varied_cheques(2)).status.exited_with(1));
    EXPECT_FALSE(fs::exists(dir / "qrdout.csv")) << "a companion beside a table it does not match";
}

// 390 cheques fill the report to its 5,850 bytes.
TEST_F(ExportEndToEnd, FullReportOf390Cheques) {
    PUXADOR_SKIP_WITHOUT_READERS();
    const std::vector<Cheque> cheques = varied_cheques(390);
    const Outcome outcome = run_cheques(dir, cheques);
    EXPECT_TRUE(outcome.status.exited_with(1)) << outcome.status.describe();
    EXPECT_EQ(outcome.output, RUN_START + "OK\n");
    expect_table_of_first(dir / "qrdout.dbf", cheques, 390);
}

TEST_F(ExportEndToEnd, BankOf1000EndsTheRunAtTheFifthCheque) {
    PUXADOR_SKIP_WITHOUT_READERS();
    std::vector<Cheque> cheques = varied_cheques(10);
    cheques[4].bank = 1000;
    const Outcome outcome = run_cheques(dir, cheques);
    EXPECT_TRUE(outcome.status.exited_with(0)) << outcome.status.describe();
    EXPECT_EQ(outcome.output, RUN_START);
    expect_table_of_first(dir / "qrdout.dbf", cheques, 4);
}

TEST_F(ExportEndToEnd, NewReportReplacesAnOldTable) {
    PUXADOR_SKIP_WITHOUT_READERS();
    const std::vector<Cheque> old = varied_cheques(50);
    ASSERT_TRUE(run_cheques(dir, old).status.exited_with(1));
    expect_table_of_first(dir / "qrdout.dbf", old, 50);

    const std::vector<Cheque> cheques = {{28, 2, 1, 2, 3, 0}, {29, 2, 65535, 0, 0, 5}};
    const Outcome outcome = run_cheques(dir, cheques);
    EXPECT_TRUE(outcome.status.exited_with(1)) << outcome.status.describe();
    EXPECT_EQ(outcome.output, RUN_START + "OK\n");
    expect_table_of_first(dir / "qrdout.dbf", cheques, 2);
}

// The reader of standard output leaves after the first byte of the banner:
// the run goes on, writes the whole table and still ends with 1.
TEST_F(ExportEndToEnd, ClosedStandardOutputLosesNoCheque) {
    PUXADOR_SKIP_WITHOUT_READERS();
    const std::vector<Cheque> cheques = varied_cheques(12);
    const fs::path file = dir / "cheques.txt";
    write_file(file, cheque_lines(cheques));
    const Outcome outcome = run(
        dir, {"--cheques", file.string()},
        {support::PROGRAM,
         {"/bin/bash", "-c",
          "\"$0\" \"$@\" 1 9600 n 8 1 | head -c 1 >/dev/null; echo \"status ${PIPESTATUS[0]}\""}},
        {});
    EXPECT_TRUE(outcome.status.exited_with(0)) << outcome.status.describe();
    EXPECT_EQ(outcome.output, "status 1\n");
    expect_table_of_first(dir / "qrdout.dbf", cheques, cheques.size());
}

TEST_F(ExportEndToEnd, ReportWithoutAWholeChequeKeepsTheOldTable) {
    const std::string old = "an earlier qrdout.dbf, left as it was";
    write_file(dir / "qrdout.dbf", old);
    const Outcome outcome = run(dir, {"--payload-hex", "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e"});
    EXPECT_TRUE(outcome.status.exited_with(0)) << outcome.status.describe();
    EXPECT_EQ(outcome.output, RUN_START + "Erro: falta memoria\n");
    EXPECT_NE(outcome.errors.find("puxador: the report holds no cheque; qrdout.dbf was left as it was\n"),
              std::string::npos)
        << outcome.errors;
    EXPECT_EQ(read_file(dir / "qrdout.dbf"), old);
}

// A real file system that fills up: the run ends with a message and the
// table keeps the cheques written before, readable by another program.
TEST_F(ExportEndToEnd, FullDiskKeepsTheFirstCheques) {
    PUXADOR_SKIP_WITHOUT_READERS();
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small tmpfs needs root; run the tests as root (CI does)";
    }
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    const long units = 16;  // a 390-cheque table needs about 80
    const std::string size = "size=" + std::to_string(units * sysconf(_SC_PAGESIZE));
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); a full disk needs a system that allows it";
    }
    mounted = disk;

    const std::vector<Cheque> cheques = varied_cheques(390);
    const Outcome outcome = run_cheques(disk, cheques);
    EXPECT_TRUE(outcome.status.exited_with(0)) << outcome.status.describe();
    // With the buffer written in units of at least 4 KiB the room check
    // always sees the disk fill first; a short write would say "Erro: escrita".
    EXPECT_EQ(outcome.output, RUN_START + "Erro: disco cheio\n");

    const TableRead read = read_with_dbfread(disk / "qrdout.dbf");
    ASSERT_TRUE(read.ok) << read.problem;
    const std::size_t written = read.records.size();
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, cheques.size());
    expect_table_of_first(disk / "qrdout.dbf", cheques, written);
}

// A volume of more than 2^32 units (20 TiB of 4 KiB pages): a 32-bit build
// without 64-bit file offsets gets EOVERFLOW from statvfs there and fails
// every export with "Erro: escrita".
TEST_F(ExportEndToEnd, AVolumePast16TiBTakesTheTable) {
    PUXADOR_SKIP_WITHOUT_READERS();
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a large tmpfs needs root; run the tests as root (CI does)";
    }
    const fs::path disk = dir / "large";
    fs::create_directory(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=20t") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    }
    mounted = disk;
    struct statvfs fs {};
    ASSERT_EQ(statvfs(disk.c_str(), &fs), 0) << std::strerror(errno);
    ASSERT_GT(static_cast<std::uint64_t>(fs.f_bavail), std::uint64_t{1} << 32);

    const std::vector<Cheque> cheques = varied_cheques(12);
    const Outcome outcome = run_cheques(disk, cheques);
    EXPECT_TRUE(outcome.status.exited_with(1)) << outcome.status.describe() << "\n" << outcome.errors;
    expect_table_of_first(disk / "qrdout.dbf", cheques, cheques.size());
}

}  // namespace
