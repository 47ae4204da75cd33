// The real program where its surroundings work against it: a second run in
// the same directory, a directory that cannot take the table, a name that
// another process swaps while the table is made, a file-size limit, and
// standard descriptors that were closed at start.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/cheques.h"
#include "support/console_texts.h"
#include "support/dbfread.h"
#include "support/session.h"

namespace {

namespace fs = std::filesystem;

using support::BANNER;
using support::Cheque;
using support::ExitStatus;
using support::Input;
using support::Process;
using support::PROMPT;
using support::Pty;
using support::RUN_START;
using support::RUN_TIMEOUT_MS;
using support::Session;

const std::vector<std::string> LINE_COM1 = {"1", "9600", "n", "8", "1"};
const std::vector<std::string> LINE_COM2 = {"2", "9600", "n", "8", "1"};
const std::string IN_USE = "Erro: qrdout.dbf em uso por outra execucao\n";
const std::string CANNOT_CREATE = "Erro: criacao de qrdout.dbf !!!\n";

// The simulated machine on its own pseudo-terminal behind link (relative to
// the session's directory), sending these cheques once a receiver
// configured the line; returns once the link exists.
std::unique_ptr<Process> start_machine(Session& session, const std::string& link,
                                       const std::vector<Cheque>& cheques,
                                       const std::vector<std::string>& extra = {}) {
    const std::string file = session.write_file(link.substr(link.rfind('/') + 1) + ".cheques",
                                                support::cheque_lines(cheques));
    std::vector<std::string> args = {"--no-pace", "--cheques", file};
    args.insert(args.end(), extra.begin(), extra.end());
    return session.start_simulator(args, link);
}

struct Outcome {
    ExitStatus status;
    std::string output;
    std::string errors;
};

// One whole run on COM1 against the simulated machine sending cheques.
Outcome run_report(Session& session, const std::vector<Cheque>& cheques) {
    auto machine = start_machine(session, support::COM1_DEVICE, cheques);
    auto program = session.start_program(LINE_COM1, Input::DevNull);
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    (void)machine->wait(RUN_TIMEOUT_MS);  // a refused run never takes its report
    return {status, program->output(), program->errors()};
}

class GuardTest : public support::EndToEndTest {};

// ---- One run per directory ---------------------------------------------------

// The second run is refused before it touches its port or waits for
// anything: the machine on its port never sees the line configured, and
// the first run takes its own report undisturbed. The first run's machine
// is played here, so that its report comes only after the second run.
TEST_F(GuardTest, SecondRunInTheDirectoryIsRefusedAtOnceOnAnyPort) {
    PUXADOR_SKIP_WITHOUT_READERS();
    const std::vector<Cheque> firstCheques = support::varied_cheques(5);
    auto secondMachine = start_machine(session, support::COM2_DEVICE, support::varied_cheques(7),
                                       {"--wait", "2000"});

    (void)session.port();  // linked as COM1 before the run opens it
    auto first = session.start_program(LINE_COM1);
    ASSERT_TRUE(first->wait_for_output(PROMPT, RUN_TIMEOUT_MS)) << first->output() << first->errors();

    auto second = session.start_program(LINE_COM2, Input::DevNull);
    const ExitStatus secondStatus = second->wait(RUN_TIMEOUT_MS);
    EXPECT_EQ(second->output(), BANNER + IN_USE);
    EXPECT_TRUE(secondStatus.exited_with(0)) << secondStatus.describe() << "\n" << second->errors();
    const ExitStatus unused = secondMachine->wait(RUN_TIMEOUT_MS);
    EXPECT_TRUE(unused.exited_with(3)) << "no receiver may have configured COM2: " << unused.describe();

    ASSERT_TRUE(first->running());
    session.port().write_master(support::report_frame(firstCheques));
    const ExitStatus firstStatus = first->wait(RUN_TIMEOUT_MS);
    EXPECT_EQ(first->output(), RUN_START + "OK\n");
    EXPECT_TRUE(firstStatus.exited_with(1)) << firstStatus.describe() << "\n" << first->errors();
    support::expect_table_of_first(session.file("qrdout.dbf"), firstCheques, firstCheques.size());
}

// Both runs wait at once, then both reports come.
TEST_F(GuardTest, RunsInTwoDirectoriesAtOnceBothSucceed) {
    PUXADOR_SKIP_WITHOUT_READERS();
    Session other;
    struct Side {
        Session* session;
        std::vector<Cheque> cheques;
        std::unique_ptr<Process> run;
    };
    Side sides[] = {{&session, support::varied_cheques(9), nullptr},
                    {&other, support::varied_cheques(31), nullptr}};
    for (Side& side : sides) {
        (void)side.session->port();  // linked as COM1 before the run opens it
        side.run = side.session->start_program(LINE_COM1);
    }
    for (Side& side : sides) {
        ASSERT_TRUE(side.run->wait_for_output(PROMPT, RUN_TIMEOUT_MS))
            << side.run->output() << side.run->errors();
    }
    for (Side& side : sides) {
        ASSERT_TRUE(side.run->running());
        side.session->port().write_master(support::report_frame(side.cheques));
    }
    for (Side& side : sides) {
        SCOPED_TRACE(side.session->dir());
        const ExitStatus status = side.run->wait(RUN_TIMEOUT_MS);
        EXPECT_EQ(side.run->output(), RUN_START + "OK\n");
        EXPECT_TRUE(status.exited_with(1)) << status.describe() << "\n" << side.run->errors();
        support::expect_table_of_first(side.session->file("qrdout.dbf"), side.cheques, side.cheques.size());
    }
}

// ---- A directory that cannot take the table ---------------------------------

// Where the run of a case below is made and how it is started.
struct Place {
    std::string cwd;
    support::ProgramStart start;
};

// A directory that cannot take the table: what this machine must allow for
// the case, how it is set up in a fresh session, and the reason the run
// must give.
struct Unwritable {
    const char* name;
    // Empty when the case can be set up here; otherwise why not.
    std::string (*unavailable)();
    // Sets the case up; a file system it mounts goes into mounted.
    Place (*prepare)(Session& session, std::string& mounted);
    const char* reason;
    // The file the reason is about.
    const char* file = "qrdout.dbf";
    // The run asks for the companion (--csv).
    bool csv = false;
};

// Names the case in the test's name and messages.
void PrintTo(const Unwritable& c, std::ostream* out) { *out << c.name; }

std::string needs_nothing() { return {}; }

std::string needs_root() { return geteuid() == 0 ? "" : "mounting a read-only tmpfs needs root"; }

std::string needs_root_and_chattr() {
    return geteuid() == 0 && fs::exists("/usr/bin/chattr") ? "" : "an inode flag (chattr) needs root";
}

// An old table that no one, root included, may replace: flag is "+i"
// (immutable) or "+a" (append-only). The fixture takes the flag back.
Place flagged_file(Session& session, const char* name, const char* flag) {
    const std::string table = session.write_file(name, "an old file that no one may replace");
    if (std::system(("chattr " + std::string(flag) + " '" + table + "' 2>/dev/null").c_str()) != 0)
        throw std::runtime_error(std::string("chattr ") + flag +
                                 " failed: the file system keeps no such flag");
    return Place{session.dir(), {}};
}

std::string needs_root_and_setpriv() {
    if (geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        return "running as another user needs root and setpriv";
    // Root of a user namespace that maps no other id cannot become one.
    static const bool dropped =
        std::system("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/true 2>/dev/null") == 0;
    if (!dropped) return "cannot become nobody (65534) here: the user namespace maps no such id";
    // A tree under a directory closed to other users (root's home, a
    // clone in /root) keeps nobody from starting the program through
    // qemu-user, which then ends with status 1 and says nothing.
    static const bool starts = [] {
        std::string command = "cd / && /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";
        for (const std::string& word : support::target_command(support::PROGRAM))
            command += " '" + word + "'";
        return std::system((command + " '?' >/dev/null 2>&1").c_str()) == 0;
    }();
    return starts ? ""
                  : std::string("nobody (65534) cannot start ") + support::PROGRAM +
                        " here: a directory above it is closed to other users";
}

std::string needs_root_setpriv_and_chattr() {
    const std::string why = needs_root_and_setpriv();
    return why.empty() ? needs_root_and_chattr() : why;
}

// The run as nobody (65534), which root's permissions do not cover.
support::ProgramStart as_nobody() {
    return {support::PROGRAM, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}};
}

// A directory that nobody may write, in a session directory it may enter;
// mode 01777 makes it shared, as /tmp is.
std::string open_directory(Session& session, const char* name, fs::perms mode) {
    const std::string cwd = session.file(name);
    fs::create_directory(cwd);
    fs::permissions(cwd, mode);
    fs::permissions(session.dir(), fs::perms(0755));
    return cwd;
}

// An old file of mode 000 that no one may replace, in a directory that
// nobody may write: the run, as nobody, may not open it to read its flags.
Place unreadable_flagged_file(Session& session, const char* name) {
    const std::string cwd = open_directory(session, "shared", fs::perms(0777));
    const std::string file = cwd + "/" + name;
    std::ofstream(file) << "an old file that no one may replace";
    fs::permissions(file, fs::perms::none);
    if (std::system(("chattr +i '" + file + "' 2>/dev/null").c_str()) != 0)
        throw std::runtime_error("chattr +i failed: the file system keeps no such flag");
    return Place{cwd, as_nobody()};
}

const Unwritable UNWRITABLE[] = {
    {"QrdoutIsADirectory", needs_nothing,
     [](Session& session, std::string&) {
         fs::create_directory(session.file("qrdout.dbf"));
         return Place{session.dir(), {}};
     },
     "Is a directory"},
    {"ReadOnlyFileSystem", needs_root,
     [](Session& session, std::string& mounted) {
         const std::string cwd = session.file("ro");
         fs::create_directory(cwd);
         if (mount("tmpfs", cwd.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0)
             throw std::runtime_error(std::string("mount: ") + std::strerror(errno));
         mounted = cwd;
         return Place{cwd, {}};
     },
     "Read-only file system"},
    // Root may write anywhere: the run becomes nobody, in a directory it may
    // enter and read but not write.
    {"DirectoryTheRunMayNotWrite", needs_root_and_setpriv,
     [](Session& session, std::string&) {
         const std::string cwd = session.file("theirs");
         fs::create_directory(cwd);
         fs::permissions(cwd, fs::perms(0755));
         fs::permissions(session.dir(), fs::perms(0755));
         return Place{
             cwd,
             {support::PROGRAM, {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}}};
     },
     "Permission denied"},
    {"ImmutableTable", needs_root_and_chattr,
     [](Session& session, std::string&) { return flagged_file(session, "qrdout.dbf", "+i"); },
     "Operation not permitted (the file is immutable: chattr +i)"},
    {"AppendOnlyTable", needs_root_and_chattr,
     [](Session& session, std::string&) { return flagged_file(session, "qrdout.dbf", "+a"); },
     "Operation not permitted (the file is append-only: chattr +a)"},
    // An old companion that cannot go would stand beside the new table, with
    // or without --csv.
    {"CompanionIsADirectory", needs_nothing,
     [](Session& session, std::string&) {
         fs::create_directory(session.file("qrdout.csv"));
         return Place{session.dir(), {}};
     },
     "Is a directory", "qrdout.csv"},
    {"ImmutableCompanion", needs_root_and_chattr,
     [](Session& session, std::string&) { return flagged_file(session, "qrdout.csv", "+i"); },
     "Operation not permitted (the file is immutable: chattr +i)", "qrdout.csv"},
    // Flags read without an open: a mode-000 file is judged too.
    {"ImmutableTableOfMode000", needs_root_setpriv_and_chattr,
     [](Session& session, std::string&) { return unreadable_flagged_file(session, "qrdout.dbf"); },
     "Operation not permitted (the file is immutable: chattr +i)"},
    {"ImmutableCompanionOfMode000", needs_root_setpriv_and_chattr,
     [](Session& session, std::string&) { return unreadable_flagged_file(session, "qrdout.csv"); },
     "Operation not permitted (the file is immutable: chattr +i)", "qrdout.csv"},
    // A file mounted over the name cannot be deleted (EBUSY), root or not.
    {"CompanionIsAMountPoint", needs_root,
     [](Session& session, std::string& mounted) {
         const std::string source = session.write_file("elsewhere.csv", "a file from elsewhere");
         const std::string target = session.write_file("qrdout.csv", "");
         if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
             throw std::runtime_error(std::string("mount --bind: ") + std::strerror(errno));
         mounted = target;
         return Place{session.dir(), {}};
     },
     "Device or resource busy (a file system is mounted on it)", "qrdout.csv"},
    // With --csv the companion is written under its temporary name first.
    {"CompanionPartIsADirectory", needs_nothing,
     [](Session& session, std::string&) {
         fs::create_directory(session.file("qrdout.csv.part"));
         return Place{session.dir(), {}};
     },
     "Is a directory", "qrdout.csv.part", true},
    // Another user's old table in a shared directory (as in /tmp): the
    // sticky bit keeps us from deleting it, and the report would be lost.
    {"AnotherUsersTableInAStickyDirectory", needs_root_and_setpriv,
     [](Session& session, std::string&) {
         const std::string cwd = open_directory(session, "tmp", fs::perms(01777));
         std::ofstream(cwd + "/qrdout.dbf") << "root's old table";
         return Place{cwd, as_nobody()};
     },
     "Operation not permitted"},
};

class DirectoryThatCannotTakeTheTable : public ::testing::TestWithParam<Unwritable> {
protected:
    void TearDown() override {
        if (!mounted.empty()) (void)umount2(mounted.c_str(), MNT_DETACH);
        // An inode flag would keep the session's directory from going.
        if (geteuid() == 0 && fs::exists("/usr/bin/chattr")) {
            // Where the file system keeps no such flags chattr fails, and
            // there is nothing to clear. (A (void) cast would not quiet
            // the unused-result warning of a fortified build.)
            const int cleared = std::system(("chattr -R -i -a '" + session.dir() + "' 2>/dev/null").c_str());
            static_cast<void>(cleared);
        }
    }
    Session session;
    std::string mounted;
};

// Said at once, in place of the prompt: no port is there to be opened, and
// the run would otherwise report that first.
TEST_P(DirectoryThatCannotTakeTheTable, IsToldBeforeThePrompt) {
    const Unwritable& c = GetParam();
    if (const std::string why = c.unavailable(); !why.empty()) GTEST_SKIP() << why;
    Place place;
    try {
        place = c.prepare(session, mounted);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "cannot be set up here: " << e.what();
    }
    std::vector<std::string> arguments = LINE_COM1;
    if (c.csv) arguments.insert(arguments.begin(), "--csv");
    auto program = session.start_program(arguments, Input::DevNull, place.start, place.cwd);
    const ExitStatus status = program->wait(RUN_TIMEOUT_MS);
    EXPECT_EQ(program->output(), BANNER + CANNOT_CREATE);
    EXPECT_EQ(program->errors(), "puxador: " + std::string(c.file) + ": " + c.reason + "\n");
    EXPECT_TRUE(status.exited_with(0)) << status.describe();
}

INSTANTIATE_TEST_SUITE_P(GuardTest, DirectoryThatCannotTakeTheTable, ::testing::ValuesIn(UNWRITABLE),
                         [](const ::testing::TestParamInfo<Unwritable>& info) {
                             return std::string(info.param.name);
                         });

// ---- Only the file it created is written --------------------------------------

enum class Moment { DeleteToCreate, CreateToOpen };
enum class Plant { Symlink, HardLink };

// Watches the run's directory and, at the moment chosen, puts a name for
// target in place of qrdout.dbf, once, as an attacker who may write the
// directory would.
class Planter {
public:
    Planter(std::string dir, Moment moment, Plant plant, std::string target)
        : dir_(std::move(dir)), moment_(moment), plant_(plant), target_(std::move(target)) {
        // Made beforehand, so that at the moment only a rename is left.
        if (moment_ == Moment::CreateToOpen) make_name(dir_ + "/planted");
        fd_ = inotify_init1(IN_CLOEXEC);
        if (fd_ < 0 || pipe2(stop_, O_CLOEXEC) != 0 ||
            inotify_add_watch(fd_, dir_.c_str(),
                              moment_ == Moment::DeleteToCreate ? IN_DELETE : IN_CLOSE_WRITE) < 0) {
            throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
        }
        thread_ = std::thread([this] { watch(); });
    }
    ~Planter() {
        stop();
        close(fd_);
        close(stop_[0]);
        close(stop_[1]);
    }
    Planter(const Planter&) = delete;
    Planter& operator=(const Planter&) = delete;

    // Whether a name was planted. The watch ends first: a plant that landed
    // after the answer would change the run's table behind the test's back.
    bool planted() {
        stop();
        return planted_;
    }

private:
    void stop() {
        if (!thread_.joinable()) return;
        (void)!write(stop_[1], "x", 1);
        thread_.join();
    }

    int make_name(const std::string& name) const {
        return plant_ == Plant::Symlink ? symlink(target_.c_str(), name.c_str())
                                        : link(target_.c_str(), name.c_str());
    }

    void watch() {
        alignas(inotify_event) char events[4096];
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || (p[1].revents & POLLIN) != 0) return;
            const ssize_t n = read(fd_, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(events + at);
                if (e->len > 0 && std::strcmp(e->name, "qrdout.dbf") == 0) {
                    const std::string name = dir_ + "/qrdout.dbf";
                    planted_ = moment_ == Moment::DeleteToCreate
                                   ? make_name(name) == 0
                                   : rename((dir_ + "/planted").c_str(), name.c_str()) == 0;
                    return;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

    const std::string dir_;
    const Moment moment_;
    const Plant plant_;
    const std::string target_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<bool> planted_{false};
    std::thread thread_;
};

// Another process swaps a symbolic link or a hard link to a table elsewhere
// into the name qrdout.dbf at the moment given, in every trial. That table
// is never changed; the run either writes its own table and says "OK" or
// refuses with its messages.
void swap_names_at(Moment moment) {
    // The table elsewhere: a cheque table of an earlier run, which a run
    // that followed the name would overwrite or append to.
    Session elsewhere;
    const std::vector<Cheque> theirs = support::varied_cheques(4);
    ASSERT_TRUE(run_report(elsewhere, theirs).status.exited_with(1));
    const std::string target = elsewhere.file("qrdout.dbf");
    const std::string before = support::read_file(target);

    const std::vector<Cheque> ours = support::varied_cheques(12);
    const std::vector<std::string> endings = {"OK\n", CANNOT_CREATE + "Erro: escrita\n",
                                              "Erro: abertura de qrdout.dbf !!!\nErro: escrita\n",
                                              "Erro: escrita\n"};
    // At least TRIALS, and more until a name was planted at all: a swap
    // that never lands shows nothing.
    constexpr int TRIALS = 6;
    constexpr int MAX_TRIALS = 40;
    for (Plant plant : {Plant::Symlink, Plant::HardLink}) {
        const char* kind = plant == Plant::Symlink ? "symbolic link" : "hard link";
        int refused = 0;
        int plants = 0;
        int trial = 0;
        for (; trial < MAX_TRIALS && (trial < TRIALS || plants == 0); ++trial) {
            SCOPED_TRACE(std::string(kind) + ", trial " + std::to_string(trial + 1));
            Session run;
            run.write_file("qrdout.dbf", "an earlier table, deleted by the run");
            Outcome outcome;
            bool planted = false;
            {
                Planter planter(run.dir(), moment, plant, target);
                outcome = run_report(run, ours);
                planted = planter.planted();
            }
            ASSERT_EQ(outcome.output.rfind(RUN_START, 0), 0u) << outcome.output;
            const std::string ending = outcome.output.substr(RUN_START.size());
            if (support::read_file(target) != before) {
                ADD_FAILURE() << "the table elsewhere was changed; the run ended with:\n" << ending;
                std::ofstream(target, std::ios::binary | std::ios::trunc) << before;
            }
            EXPECT_NE(std::find(endings.begin(), endings.end(), ending), endings.end()) << ending;
            EXPECT_TRUE(outcome.status.exited_with(ending == "OK\n" ? 1 : 0)) << outcome.status.describe();
            if (ending == "OK\n" && !planted) {
                support::expect_table_of_first(run.file("qrdout.dbf"), ours, ours.size());
            }
            if (ending != "OK\n") ++refused;
            if (planted) ++plants;
        }
        EXPECT_GT(plants, 0) << kind << ": no trial of " << trial << " planted a name";
        std::cout << kind << ": " << plants << " of " << trial << " trials planted a name, " << refused
                  << " runs refused\n";
    }
}

TEST_F(GuardTest, NameSwappedBetweenTheDeleteAndTheCreateNeverReachesAnotherFile) {
    PUXADOR_SKIP_WITHOUT_READERS();
    swap_names_at(Moment::DeleteToCreate);
}

TEST_F(GuardTest, NameSwappedBetweenTheCreateAndTheOpenNeverReachesAnotherFile) {
    swap_names_at(Moment::CreateToOpen);
}

// ---- File-size limit and closed descriptors ---------------------------------------

// Past the limit a write fails (the process is not killed): the run ends as
// a failed write with the console and the port put back, and the table
// keeps the records written before.
TEST_F(GuardTest, FileSizeLimitEndsTheRunAsAFailedWrite) {
    PUXADOR_SKIP_WITHOUT_READERS();
    const std::vector<Cheque> cheques = support::varied_cheques(390);
    const termios keyboardBefore = session.keyboard().slave_termios();
    const termios portBefore = support::left_silent(session.port().slave_termios());
    // 20 KiB: the header and two record buffers of 9 records fit, the
    // third buffer does not.
    auto started = session.start_program(
        LINE_COM1, Input::Terminal,
        {support::PROGRAM, {"/bin/bash", "-c", "ulimit -f 20 && exec \"$0\" \"$@\""}});
    Process& program = *started;
    ASSERT_TRUE(program.wait_for_output(PROMPT, RUN_TIMEOUT_MS)) << program.output() << program.errors();
    session.port().write_master(support::report_frame(cheques));
    const ExitStatus status = program.wait(RUN_TIMEOUT_MS);

    EXPECT_EQ(program.output(), RUN_START + "Erro: escrita\n");
    EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << program.errors();
    EXPECT_EQ(support::without_port_holders(program.errors()),
              "puxador: qrdout.dbf: File too large\npuxador: " + session.file("qrdout.dbf") +
                  " holds 18 of 390 cheques received\n");
    EXPECT_TRUE(support::same_termios(session.keyboard().slave_termios(), keyboardBefore))
        << support::describe_termios(session.keyboard().slave_termios());
    EXPECT_TRUE(support::same_termios(session.port().slave_termios(), portBefore))
        << support::describe_termios(session.port().slave_termios());
    // The third buffer went out in part: the table is cut back to the 18
    // whole records, with its end-of-file byte, as both readers agree.
    support::expect_table_of_first(session.file("qrdout.dbf"), cheques, 18);
    EXPECT_EQ(fs::file_size(session.file("qrdout.dbf")), 706u + 18u * 826u + 1u);
    std::string problem;
    EXPECT_EQ(support::count_with_dbfdump(session.file("qrdout.dbf"), problem), 18) << problem;
}

// A delete of the old companion that fails for another reason than its
// absence (an I/O error, injected by strace into the second unlink: the
// first is the old table's) ends the run before a new table is made: no
// "OK" beside a stale qrdout.csv.
TEST_F(GuardTest, AFailedDeleteOfTheOldCompanionStopsTheRunBeforeTheTable) {
    if (!fs::exists("/usr/bin/strace") ||
        std::system(
            "/usr/bin/strace -qq -o /dev/null -e inject=unlink:error=EIO:when=1 /bin/true 2>/dev/null") != 0)
        GTEST_SKIP() << "injecting a failed unlink needs strace with fault injection, allowed to trace here";
    session.write_file("qrdout.dbf", "an old table");
    session.write_file("qrdout.csv", "an old companion\n");
    (void)session.port();  // links ports/com1 to the session's terminal
    auto started = session.start_program(
        LINE_COM1, Input::Terminal,
        {support::PROGRAM,
         {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=unlink,unlinkat", "-e",
          "inject=unlink,unlinkat:error=EIO:when=2", "--",
          // LeakSanitizer cannot run under a tracer: a sanitized build's
          // check at exit would abort the run.
          "/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0"}});
    Process& program = *started;
    ASSERT_TRUE(program.wait_for_output(PROMPT, RUN_TIMEOUT_MS)) << program.output() << program.errors();
    session.port().write_master(support::report_frame(support::varied_cheques(3)));
    const ExitStatus status = program.wait(RUN_TIMEOUT_MS);
    EXPECT_EQ(program.output(), RUN_START + CANNOT_CREATE + "Erro: escrita\n");
    EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << program.errors();
    const std::string errors = support::without_port_holders(program.errors());
    EXPECT_EQ(errors.substr(0, errors.find('\n') + 1), "puxador: qrdout.csv: Input/output error\n") << errors;
    EXPECT_FALSE(fs::exists(session.file("qrdout.dbf"))) << "a new table beside the old companion";
    EXPECT_TRUE(fs::exists(session.file("qrdout.csv")));
}

// A limit below the header: no piece of a header is left, which every
// reader would refuse, but an empty file.
TEST_F(GuardTest, FileSizeLimitBelowTheHeaderLeavesAnEmptyTable) {
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "a limit of 100 bytes needs prlimit (util-linux)";
    (void)session.port();  // links ports/com1 to the session's terminal
    auto started = session.start_program(LINE_COM1, Input::Terminal,
                                         {support::PROGRAM, {"/usr/bin/prlimit", "--fsize=100", "--"}});
    Process& program = *started;
    ASSERT_TRUE(program.wait_for_output(PROMPT, RUN_TIMEOUT_MS)) << program.output() << program.errors();
    session.port().write_master(support::report_frame(support::varied_cheques(3)));
    const ExitStatus status = program.wait(RUN_TIMEOUT_MS);
    EXPECT_EQ(program.output(), RUN_START + "Erro: escrita\nErro: escrita\n");
    EXPECT_TRUE(status.exited_with(0)) << status.describe() << "\n" << program.errors();
    const std::string errors = support::without_port_holders(program.errors());
    EXPECT_EQ(errors.substr(0, errors.find('\n') + 1), "puxador: qrdout.dbf: File too large\n") << errors;
    ASSERT_TRUE(fs::exists(session.file("qrdout.dbf")));
    EXPECT_EQ(fs::file_size(session.file("qrdout.dbf")), 0u);
}

// Where descriptor fd of process pid leads: "/dev/null", "pipe:[...]", a
// path; empty when it is not open.
std::string descriptor_target(pid_t pid, int fd) {
    std::error_code error;
    const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd),
                                             error);
    return error ? std::string() : target.string();
}

// True when one of the descriptors of process pid leads to path.
bool holds(pid_t pid, const std::string& path) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code readError;
        if (fs::read_symlink(entry.path(), readError).string() == path) return true;
    }
    return false;
}

// True while process pid sleeps in poll: the run waits for its report, with
// the port configured and flushed.
bool waits_in_poll(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream wchan(proc + "/wchan");
    std::string where;
    std::getline(wchan, where);
    if (where.find("poll") != std::string::npos) return true;
    // Where the kernel hides wchan: the system call it sleeps in.
    std::ifstream syscall(proc + "/syscall");
    long number = -1;
    syscall >> number;
#ifdef SYS_poll
    if (number == SYS_poll) return true;
#endif
    return number == SYS_ppoll;
}

// Started with standard descriptors closed, the run's port and table take
// none of them: each closed one is /dev/null while the run waits, and the
// messages go nowhere, never into the table.
TEST_F(GuardTest, ClosedStandardDescriptorsAreNeverTakenByTheTable) {
    PUXADOR_SKIP_WITHOUT_READERS();
    struct Row {
        const char* closing;
        std::vector<int> closed;
    };
    const Row rows[] = {
        {"<&- >&-", {0, 1}},
        {">&-", {1}},
        {"<&- >&- 2>&-", {0, 1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.closing);
        Session fresh;
        const std::vector<Cheque> cheques = support::varied_cheques(11);
        const Pty& port = fresh.port();
        auto started = fresh.start_program(
            LINE_COM1, Input::DevNull,
            {support::PROGRAM, {"/bin/bash", "-c", std::string("exec \"$0\" \"$@\" ") + row.closing}});
        Process& program = *started;
        ASSERT_TRUE(
            support::wait_until([&] { return holds(program.pid(), port.slave_path()); }, RUN_TIMEOUT_MS))
            << "the run never opened its port: " << program.errors();
        for (const int fd : row.closed) {
            EXPECT_EQ(descriptor_target(program.pid(), fd), "/dev/null") << "descriptor " << fd;
        }
        ASSERT_TRUE(support::wait_until([&] { return waits_in_poll(program.pid()); }, RUN_TIMEOUT_MS))
            << "the run never waited for its report: " << program.errors();
        port.write_master(support::report_frame(cheques));
        const ExitStatus status = program.wait(RUN_TIMEOUT_MS);
        EXPECT_TRUE(status.exited_with(1)) << status.describe() << "\n" << program.errors();
        support::expect_table_of_first(fresh.file("qrdout.dbf"), cheques, cheques.size());
    }
}

}  // namespace
