// Control side of the scripted fake platform that unit tests link instead of
// platform_posix. Files live in memory, the serial line and the keyboard
// follow a script, the date and free space are set by the test, pauses are
// recorded instead of slept, and any kind of call can be made to fail at its
// Nth occurrence. reset() returns everything to a clean state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// platform/platform.h declares it; named here alone, so that a test or fuzz
// target that includes this header gets none of the platform's headers.
enum class DirLock;

namespace fake {

// Clears every file, script, counter and fault; date 2026-12-22; free units
// plenty; console empty.
void reset();

// ---- Faults ----------------------------------------------------------------
enum class Op {
    Alloc,
    Create,
    Open,
    Read,
    Write,
    Seek,
    Sync,
    Close,
    Delete,
    DirSync,
    Rename,
    Truncate,
    FreeUnits,  // disk_free_units: a failure answers that they cannot be counted
};
// file_create and file_create_new both count as Create.
enum class Fault {
    Fail,      // the call fails outright (-1, nullptr), nothing done
    Short,     // Read/Write: only half of the bytes (rounded down) are moved
    DiskFull,  // Write: the bytes that fit under the disk limit, then short
    TooLarge,  // Write: half of the bytes (rounded down), as a file-size limit cuts it ("File too large")
};
// The nth (1-based) call of op from now on fails with fault. Several may be armed.
void fail_nth(Op op, int nth, Fault fault = Fault::Fail);
// Disarms every fault not yet fired (fault_fired() keeps its answer).
void clear_faults();
// Calls of op made since reset().
int calls(Op op);
// True when an armed fault has fired since reset() (for fault loops).
bool fault_fired();

// ---- Files -----------------------------------------------------------------
void set_file(const std::string& path, std::vector<std::uint8_t> bytes);
// Replaces the bytes of the file at path in place, as another process
// writing into it would: every name and descriptor of it sees them, and it
// stays the same file. The file must exist.
void rewrite_file(const std::string& path, std::vector<std::uint8_t> bytes);
// Plants path as a symbolic link to target (which need not exist). Creating
// or opening path then fails ("Too many levels of symbolic links") and
// leaves target alone; file_delete removes the link itself.
void set_symlink(const std::string& path, const std::string& target);
// Gives the file at existing a second name, path: both names share its
// bytes. Creating a file with more than one name fails ("Too many links")
// and leaves it alone.
void add_link(const std::string& existing, const std::string& path);
bool file_exists(const std::string& path);                      // a file (not a symbolic link) at path
std::vector<std::uint8_t> file_bytes(const std::string& path);  // empty if absent
// Writes beyond this many bytes in all files together fail as a full disk.
void set_disk_limit(std::size_t totalBytes);
int open_files();    // descriptors currently open
int synced_files();  // successful file_sync calls
int dir_syncs();     // successful dir_sync calls
// One file_read, file_write or file_sync, as the fake carried it out.
struct IoRecord {
    Op op;                // Read, Write or Sync
    std::string path;     // the file the descriptor was opened on
    std::int32_t offset;  // file position before the call
    std::int32_t count;   // bytes asked for (0 for Sync)
    std::int32_t result;  // what the call answered (-1 on failure)
};
// Every file_read, file_write and file_sync since reset(), in call order.
const std::vector<IoRecord>& io_log();

// ---- Ending signals --------------------------------------------------------
// How the process dies: of a signal that the fix-up catches, or killed
// (SIGKILL, a power cut: the files as they stand, nothing mended).
enum class Ending { Caught, Killed };
// The process "dies" right before the nth (1-based) call of op from now
// on: the files as they are then, with the fix-up kept by
// file_fix_up_on_fatal_end carried out and the name given to
// file_delete_on_fatal_end deleted unless killed, are kept for
// files_at_death, while the run itself goes on untouched.
void die_before(Op op, int nth, Ending ending = Ending::Caught);
// Whether the armed death came, and the files it left (empty before).
bool died();
// The second count (cheques in the table) of the line that death sent to
// the system log.
std::uint32_t logged_count_at_death();
// What that death wrote on standard error (console_prepare_fatal's line,
// its counts filled in); empty when nothing was prepared.
std::string notice_at_death();
std::map<std::string, std::vector<std::uint8_t>> files_at_death();
// The fix-up an ending signal would carry out now (fd -1: none).
struct FixUpView {
    int fd = -1;
    std::string path;  // the file fd is open on
    std::int32_t cutLength = -1;
    std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> patches;
};
FixUpView fix_up();

// ---- Heap ------------------------------------------------------------------
int live_blocks();  // heap_alloc blocks not yet freed

// ---- Date, free space, pauses ----------------------------------------------
void set_today(std::int32_t year, std::uint8_t month, std::uint8_t day);
// Free units answered by successive disk_free_units calls, of 4096 bytes
// each; the last value repeats once the list is used up.
void set_free_units(std::vector<std::uint64_t> answers);
const std::vector<std::uint32_t>& pauses();

// ---- Console ---------------------------------------------------------------
const std::string& console();      // everything written to standard output so far
const std::string& diagnostics();  // everything written to standard error so far
// The line of each console_hold_at_end call so far, in order.
const std::vector<std::string>& hold_lines();
// ---- The last error --------------------------------------------------------
// Every fake call that fails records why, as the platform's would:
// "Input/output error" after a fault of kind Fail or Short fired, "No space
// left on device" after DiskFull, "File too large" after TooLarge, "No such
// file or directory" after an open of a file that is not there, the text
// given for a port, a hang-up, a lock or a refusal. reset() clears it.

// ---- Serial line and keyboard ----------------------------------------------
// The line is a script of events consumed in order. A Byte event is one
// received character with its status bits as they appear in the status word
// (0 for a clean byte; 0x0400 parity error, 0x6100 data ready and the
// transmitter bits, ...): serial_receive answers status | byte. serial_status
// shows DATA_READY (over 0x6000) while the next event is a Byte. A Silence
// event is a quiet spell longer than the receive time-out: a serial_receive
// that meets it times out (0x8000, byte 0), and a wait_for_input lets it
// pass and answers false (the spell filled the wait); either consumes it. A
// wait_for_input answers true while a key or a Byte is next, or the port is
// gone. An empty script reads as silence for ever. A Key
// event puts a key into the keyboard queue as soon as every event before it
// was consumed. A HangUp event, once every event before it was consumed,
// takes the port away for good: serial_status answers 0x8000 alone,
// serial_receive times out, the last error becomes the event's text, and
// nothing after it ever arrives. When 100,000 calls in a row consume nothing (no
// event, no key), the fake prints the last calls and aborts: the code under
// test would wait for ever, and a test must never hang.
struct Event {
    enum class Kind { Byte, Silence, Key, HangUp } kind = Kind::Byte;
    std::uint8_t byte = 0;     // Byte: the character
    std::uint16_t status = 0;  // Byte: status word bits (0x0200..0x1000, 0x6100)
    int key = 0;               // Key: the key code
    std::string failure;       // HangUp: why the port went away, as the last error
};
Event byte(std::uint8_t value, std::uint16_t status = 0);
Event silence();
Event key(int code);
Event hang_up(const std::string& failure);
void serial_script(std::vector<Event> events);
void push_keys(std::vector<int> codes);  // waiting before anything runs
// Makes every later serial_init fail with this text as the last error; the
// port then shows no data.
void serial_unavailable(const std::string& reason);
// Makes every later serial_init record this text as the last error and then
// succeed: a first attempt that failed before one that worked (on Windows a
// reconfigure that failed, then a fresh open).
void serial_recovers(const std::string& reason);
// What the code under test did, one entry per call, in order:
// "init <port> <settings, two lower-case hex digits>" (e.g. "init 0 e3"),
// "status <port>", "receive <port>", "wait <port> <ms>", "key?" (a
// kbd_key_waiting), "key" (a kbd_read_key).
const std::vector<std::string>& serial_trace();
int keys_left();    // keys still queued
int events_left();  // serial events still queued (keys not yet released count)

// ---- The created file ------------------------------------------------------
// file_is_created answers true for a descriptor of the file that the latest
// file_create made while that file goes by no other name.
// Runs action once, right after the next file_create made its file (open,
// still empty): the moment at which another process could put a file of
// its own in the new one's place.
void after_create(void (*action)());
// Runs action once, right before the next file_open_rw: the moment at
// which another process could rewrite a file that was made and closed.
void before_open(void (*action)());
// From now on the file at path is not written back to the disk whole (a
// disk that went bad, a full device under a loop mount): the next sync of
// each descriptor open on it now fails with "Input/output error", once
// each, and so does the next file_sync_path when the file is what the
// latest file_create made, for that create's descriptor is kept open.
// Descriptors opened later never hear of it, as on Linux once another
// process's sync has seen the error. The file must exist.
void lose_write_back(const std::string& path);
// file_sync_path counts as a Sync call (fail_nth, synced_files, io_log with
// offset 0 and count 0); a missing file fails it.

// ---- Process and working directory ----------------------------------------
// process_prepare answers false from now on.
void fail_prepare();
// What dir_lock answers (Held until set), and the last error it records when
// Unavailable.
void set_dir_lock(DirLock answer, const std::string& failure = "");
// Makes create_possible answer false with this reason as the last error
// (empty: it answers true, as until set), for the name given or, when none
// is, for every name.
void set_create_refusal(const std::string& reason, const std::string& name = "");
// "prepare", "lock <path>", "refusal <name>": one entry per call, in order.
const std::vector<std::string>& process_calls();

}  // namespace fake
