// The one seam between the program and the machine.
//
// Everything that touches the outside world goes through these functions,
// and a call that reports a failure says why in the one last error: the serial
// port (as BIOS-style status words), the console keyboard, the waits on
// both, standard output and error, files and what an ending signal does to
// one being written, the process's own descriptors, the working directory
// (its lock and the checks before a table is made), heap memory, the date,
// the clock, free space, pauses, the port's other holders, the user's
// language, the status line and the system log. The implementation is chosen at link time: POSIX
// (platform_posix) or Windows (platform_win32) in the shipped program, or a
// scripted fake (tests/fake, in the unit tests) that can fail any call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---- The last error ----------------------------------------------------------
// Every call here that can fail says why in one place: the failing call
// records a code and a message, and calls that succeed leave them alone, so
// after a failure they describe it until the next failure or a clear. The
// message is the reason alone, in the system's words ("Permission denied")
// or the platform's own where the system has none; the caller names the
// object (the file, the device) when it shows it.
struct PlatformError {
    int code = 0;         // the system's error number (errno on POSIX); 0: none since the clear
    std::string message;  // why, for a person; empty exactly when code is 0
};
PlatformError platform_last_error();
// Forgets the last failure, so that a caller can tell that the one it reports
// came from the calls it made since.
void platform_error_clear();
// True when the last failure is that a name was not there (no such file or
// directory): a delete that found nothing to delete.
bool platform_error_no_such_file();

// ---- Serial port -----------------------------------------------------------
// Status words follow the PC BIOS layout: the high byte is the line status,
// the low byte is the received character after a receive.
inline constexpr std::uint16_t SERIAL_DATA_READY = 0x0100;
inline constexpr std::uint16_t SERIAL_OVERRUN = 0x0200;
inline constexpr std::uint16_t SERIAL_PARITY_ERROR = 0x0400;
inline constexpr std::uint16_t SERIAL_FRAMING_ERROR = 0x0800;
inline constexpr std::uint16_t SERIAL_BREAK = 0x1000;
inline constexpr std::uint16_t SERIAL_TRANSMITTER_EMPTY = 0x6000;  // holding register and shift register
inline constexpr std::uint16_t SERIAL_TIME_OUT = 0x8000;

// How long serial_receive waits for one character.
inline constexpr int SERIAL_RECEIVE_TIMEOUT_MS = 1000;

// Opens (first call) and configures port 0 or 1 with a BIOS settings byte.
// True when the port is open and configured; false when it could not be
// opened or configured, and the last error says why. The answer is the
// one to test: a reason recorded on the way to a success (a first attempt
// that failed before one that worked) is not a failure.
[[nodiscard]] bool serial_init(std::uint8_t port, std::uint8_t settings);

// Never waits. DATA_READY (0x0100) is set when a character can be received;
// TIME_OUT (0x8000) alone when the port is not open or has gone away, with
// nothing left to receive. The call that first finds the port gone (a
// status, a receive or a wait) records why in the last error.
std::uint16_t serial_status(std::uint8_t port);

// Waits at most SERIAL_RECEIVE_TIMEOUT_MS for one character and returns
// (line status << 8) | byte; a time-out gives 0x8000 with byte 0x00, and
// only after a last look at the port that does not wait found nothing (a
// process stopped for longer than the wait still gets what came meanwhile).
// A port that has gone away times out after the whole wait, never at once.
std::uint16_t serial_receive(std::uint8_t port);

// ---- Console keyboard ------------------------------------------------------

inline constexpr int KBD_ESC = 27;  // the one key with a code of its own

// Never waits: true when a key can be read.
bool kbd_key_waiting();

// Reads one key without echo: KBD_ESC only for ESC, 0 for a swallowed escape
// sequence of a terminal (arrow and function keys), -1 when no key was
// there. From a pipe or a file, each byte is a key.
int kbd_read_key();

// ---- Waiting ---------------------------------------------------------------

// Blocks until the port or the keyboard has input, or timeoutMs passes.
// True when it has (a character, a key, or the port went away); false when
// the time passed without, as found by a last look that does not wait, so
// that time in which the process was stopped does not count as silence.
// Consumes nothing a later serial_receive or key test would not see.
bool wait_for_input(std::uint8_t port, int timeoutMs);

// ---- Console output --------------------------------------------------------
// Standard output carries the console texts and nothing else; what goes
// beyond them (the system's reasons, progress, warnings) goes to standard
// error.

// Writes the text to standard output, whole and unbuffered.
void console_write(std::string_view text);

// One console line: the text and its newline, in one write.
inline void console_write_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line += text;
    line += '\n';
    console_write(line);
}

// Writes the text to standard error, whole and unbuffered.
void console_error(std::string_view text);

// The program's last step. When its console is its own alone (started from
// Explorer or a shortcut: the window closes as it ends) and neither
// standard input nor standard output is redirected, writes line to that
// console, never to standard output, and waits for a key, so that the last
// lines can be read. Nothing in a console shared with a shell, cmd or a
// batch file, and nothing on POSIX, whose terminals outlive the program.
void console_hold_at_end(std::string_view line);

// ---- Files -----------------------------------------------------------------
// Binary, exact byte counts. Descriptors are small non-negative integers.
// A call that fails (-1, or a short count) records why in the last error.

enum class SeekFrom { Start, Current };

// Write-only: a new file, or an existing regular file with no other name
// emptied. Never follows a symbolic link, never empties a file that has a
// second name (EMLINK) or is not a regular file (EPERM); -1 on failure. On
// Windows a new file only: an existing name fails (ERROR_FILE_EXISTS), for
// it may be a file another program keeps marked for deletion.
int file_create(const char* path);
// Read and write; never follows a symbolic link (ELOOP); -1 on failure.
int file_open_rw(const char* path);
// One read: the bytes read (fewer than count only at the end of a regular
// file), -1 on error.
std::int32_t file_read(int fd, void* buffer, std::int32_t count);
// Bytes written: all of them, fewer when the disk filled up, -1 on error.
std::int32_t file_write(int fd, const void* buffer, std::int32_t count);
// The new position, or -1 (also for a position that would fall below 0).
std::int32_t file_seek(int fd, std::int32_t offset, SeekFrom from);
int file_sync(int fd);   // 0, or -1 when the data may not be on disk
int file_close(int fd);  // 0 or -1; the descriptor is gone either way
// 0 once the name is gone; -1 otherwise, also when the system accepted the
// delete and the name stayed (on Windows, a file another program holds
// with delete sharing where POSIX deletes are not to be had).
int file_delete(const char* path);
// Write-only, and only a file that did not exist: fails (EEXIST) when
// anything has that name already, a symbolic link (never followed) or a
// dangling one included. -1 on failure.
int file_create_new(const char* path);
// Gives the file at from the name to in the same directory, in one step:
// an existing to is replaced (the name itself, never what a link there
// points to), and at every moment to names either the old file or the new
// one. Not durable until dir_sync. 0 or -1.
int file_rename(const char* from, const char* to);
int dir_sync(const char* path);  // makes the directory's entries durable; 0 or -1
// Cuts the file to length bytes (it grows with zero bytes when shorter);
// 0 or -1. The position is left where it was.
int file_truncate(int fd, std::int32_t length);
// True when fd is open on the very file that the latest file_create made
// (same device and inode), still a regular file with that one name. False
// once another file was put in its place, or when the latest create failed.
bool file_is_created(int fd);
// Makes the file the latest file_create made durable, once every
// descriptor of it is closed; 0 or -1. The sync goes through a descriptor
// kept open since that create, so that it reports every failure to write
// the file back to the disk since then, also one that another process's
// sync saw first (a descriptor opened later would not hear of it). path
// must still name that file, not through a symbolic link: any other file
// under that name is a failure (ESTALE).
int file_sync_path(const char* path);

// ---- What an ending signal leaves of a file ---------------------------------
// A file written in steps (a table and the count in its header) is whole
// only between the steps. A writer publishes, after each step, how to put
// the file back to the last whole state, and when the process is ended
// from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM;
// on Windows Ctrl-C, Ctrl-Break and the console's close) that is done
// before it dies: the file is cut to cutLength bytes, then each patch is
// written at its offset. It is carried out from a signal handler (on
// Windows from the console's handler thread, while the main thread is
// stopped or still running), so it is kept in plain static storage and done
// with async-signal-safe calls alone; a failure there is not reported.

struct FilePatch {
    std::int32_t offset = 0;
    std::uint8_t length = 0;  // bytes used, at most 4
    std::uint8_t bytes[4] = {};
};
struct FileFixUp {
    int fd = -1;                  // the open file; -1 for none
    std::int32_t cutLength = -1;  // -1 leaves the length as it is
    std::uint8_t patchCount = 0;  // at most 2
    FilePatch patches[2];
};
// Replaces what an ending signal does (only one file is kept). Plain stores,
// no system call: cheap enough for every step of a writer.
void file_fix_up_on_fatal_end(const FileFixUp& fixUp);
// Nothing is done on an ending signal any more to the file open on fd; a
// fix-up kept for another descriptor stays. Call it before closing fd, whose
// number may be handed to another file.
void file_fix_up_clear(int fd);
// A file that is whole only once renamed (a temporary name): an ending
// signal deletes the name, after the fix-up above. path must outlive the
// call (a literal); nullptr deletes nothing any more. One name is kept.
void file_delete_on_fatal_end(const char* path);

// ---- Heap ------------------------------------------------------------------

void* heap_alloc(std::size_t size);  // nullptr when the memory cannot be had
void heap_free(void* block);         // accepts nullptr

// Owns a heap_alloc block: released on every path out of a scope.
struct HeapDeleter {
    void operator()(void* block) const noexcept { heap_free(block); }
};
template <class T>
using HeapPtr = std::unique_ptr<T, HeapDeleter>;

// ---- Date, free space, pause -----------------------------------------------

struct SystemDate {
    std::int32_t year;   // full year, e.g. 2026
    std::uint8_t month;  // 1-12
    std::uint8_t day;    // 1-31
};

SystemDate date_today();

// Allocation units of the current directory's file system that an
// unprivileged user may still use, and the bytes of one unit.
struct DiskFree {
    std::uint64_t units = 0;
    std::uint64_t unitBytes = 0;
};
// nullopt when they cannot be counted, with the reason in the last error:
// a count that cannot be had is no full disk.
std::optional<DiskFree> disk_free_units();

void pause_ms(std::uint32_t milliseconds);

// ---- Process and working directory -----------------------------------------

// Makes the process safe to run before anything else is opened: any of
// descriptors 0-2 that is closed is opened on /dev/null, so that no file of
// the run can take the console's place, and a write past the file-size
// limit fails (EFBIG) instead of ending the process (Windows needs neither:
// its files are no standard handles). False when that cannot be done: the
// last error says why, and what could not be done where the reason alone
// would not tell ("No such file or directory (opening /dev/null for a
// closed standard descriptor)").
bool process_prepare();

enum class DirLock {
    Held,         // this process holds the lock until it ends
    Busy,         // another process holds it
    Unavailable,  // the directory cannot be locked here (the last error says why)
};
// Takes an exclusive advisory lock on the directory itself, so that no file
// of its own is left behind, and keeps it until the process ends. Never
// waits.
DirLock dir_lock(const char* path);

// False when a file of this name plainly cannot be created in the current
// directory, and the last error says why: the directory is not writable by
// this process ("Permission denied"), its file system is read-only
// ("Read-only file system"), it was deleted ("No such file or directory
// (...)"), it or a file of that name is immutable, the file is append-only
// (chattr +i, +a: "Operation not permitted (...)"), the name is a directory
// ("Is a directory"), or, on Windows, an old file of that name is
// read-only or held open by another program, whatever sharing it allows.
// True when nothing speaks against it; the create itself may still fail.
bool create_possible(const char* name);

// ---- Serial devices chosen at run time -------------------------------------

// The device behind port 0 or 1: the one chosen for this run
// (serial_device_choose), else the environment's PUXADOR_COM1 or
// PUXADOR_COM2 when set and not empty, else the one built in; on Windows
// "COM4:" (the DOS habit) is COM4. Empty for another port, and when the
// chosen name or the variable cannot be had whole or is longer than any
// device name may be: the last error then says so, naming the variable or
// the option, and serial_init fails with that reason. Never the built-in
// device in place of a name that was given. The tests' build of the POSIX
// backend (its test ports) reads no variable: the built-in one stands.
std::string serial_device(std::uint8_t port);
// Names the device of port 0 or 1 for this run (the --device option), over
// the environment; an empty name takes the choice back.
void serial_device_choose(std::uint8_t port, std::string_view device);

// A process other than this one that has a port's device open.
struct DeviceHolder {
    long pid;          // its process id
    std::string name;  // its command name ("agetty"), "?" when it cannot be read
};

// The other processes that have the device of port 0 or 1 open, searched
// in steps so that a run can look while it has nothing else to do, and
// still see a key or a byte at once: each call looks for at most about
// sliceUs microseconds, resuming where the last call for the port stopped,
// appends the holders it found to found, and answers true once the search
// is over. It is over when every process was looked at, or when it has
// cost HOLDER_SEARCH_BUDGET_MS of the process's CPU time in all: looking at
// every descriptor of a machine that holds hundreds of thousands would
// cost seconds, and the likely holders (a getty, a modem manager, started
// with the system) come first, in order of process id. The call after
// that starts afresh. Processes whose descriptors cannot be read are not
// seen; without a way to list them (and on Windows, where a held port does
// not open) the first call answers true with none.
inline constexpr int HOLDER_SEARCH_BUDGET_MS = 100;
bool serial_holders_search(std::uint8_t port, int sliceUs, std::vector<DeviceHolder>& found);

// ---- The user's language ---------------------------------------------------
// The texts beyond the console texts are written in English in the code and
// shown in the user's language where the program's catalogue has them. On
// POSIX GNU gettext chooses the catalogue by LANGUAGE, LC_ALL, LC_MESSAGES
// and LANG and reads it from beside the program; on Windows the user's
// interface language (GetUserDefaultUILanguage) chooses one built into the
// program. The console texts never change with it.

// The language of the catalogue in use, as the catalogue names itself
// ("pt_BR"); empty when the texts are shown as written, in English.
std::string_view message_language();
// msgid in the user's language: the catalogue's translation, or msgid
// itself where there is none. The text lives as long as the program.
const char* message_text(const char* msgid);

// ---- Status line on standard error -----------------------------------------
// One transient line that a terminal on standard error shows in place and
// that vanishes again, for progress the console texts do not carry. Nothing
// at all is written when standard error is not a terminal (on Windows, a
// console).

// True when standard error is a terminal (decided once, at the first call).
bool status_line_available();
// Shows text as the status line, in place of the one shown before; one write.
// The text is cut to the terminal's width as it is at the call (a resize
// takes effect at the next call); a terminal of one or two columns shows
// no line at all.
void status_line_show(std::string_view text);
// Erases the status line, if one is shown; the next text starts at column 0.
void status_line_erase();

// Milliseconds on a clock that only moves forward, from an arbitrary start.
std::uint64_t clock_ms();

// ---- System log ------------------------------------------------------------
// Every run leaves one line in the system log, under the identity
// "puxador" (journalctl -t puxador; on Windows the Application event log,
// source puxador). Nothing here waits or fails: without a log the line is
// lost and the run goes on.

// The absolute path of the current directory; empty when it cannot be had.
std::string current_directory();
// What joins a directory and a name in such a path: '/', or '\\' on Windows.
char path_separator();

// Sends the run's line; failure marks a run that did not do its job.
void log_run(bool failure, std::string_view line);

// The line a fatal signal sends in place of log_run's, prepared in advance
// because a signal handler may neither format nor allocate. In the text,
// LOG_FIRST_COUNT and LOG_SECOND_COUNT stand for the numbers last given to
// log_fatal_counts, LOG_SIGNAL for the signal ("signal 15 (SIGTERM)") or, on
// Windows, the console control event ("Ctrl-C (CTRL_C_EVENT)").
// The first call also opens what the handler sends through.
inline constexpr char LOG_FIRST_COUNT = '\x01';
inline constexpr char LOG_SECOND_COUNT = '\x02';
inline constexpr char LOG_SIGNAL = '\x03';
void log_prepare_fatal(std::string_view text);
// Cheap enough for every received byte: two stores.
void log_fatal_counts(std::uint32_t first, std::uint32_t second);
// The run's success is recorded (its line sent, exit status 1 decided). On
// Windows an ending console event from now on (during the wait for a key,
// say) ends the process with status 1 and sends no second record; on POSIX
// nothing changes.
void log_success_recorded();
// The line the same ending writes on standard error, after the status line
// is erased and before the log's line is sent, prepared in advance the same
// way (LOG_FIRST_COUNT and LOG_SECOND_COUNT stand for the same counts); the
// text is written as it is, its line end included. Empty: nothing is
// written.
void console_prepare_fatal(std::string_view text);
