// The fake platform's files, heap, date, free space, pauses and console, and
// its fault injection. Files are byte vectors keyed by path; a descriptor
// keeps its file alive after a delete, as on POSIX. The serial line and the
// keyboard live in fake_serial.cpp.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "fake/fake_internal.h"
#include "fake/fake_platform.h"
#include "platform/platform.h"

namespace fake {
namespace {

constexpr std::uint64_t PLENTY_OF_UNITS = 1'000'000;
constexpr int FIRST_DESCRIPTOR = 3;
constexpr int OP_COUNT = static_cast<int>(Op::FreeUnits) + 1;
constexpr std::uint64_t UNIT_BYTES = 4096;

using Bytes = std::vector<std::uint8_t>;

struct Descriptor {
    std::string path;
    std::shared_ptr<Bytes> data;  // shared with the path entry until deleted
    std::int64_t position = 0;    // never negative
    bool readable = false;
    int writeBackSeen = 0;  // the file's write-back failures when opened or last synced
};

struct ArmedFault {
    Op op;
    int atCall;  // the calls(op) value at which it fires
    Fault fault;
};

struct State {
    std::map<std::string, std::shared_ptr<Bytes>> files;  // two names of one file share its bytes
    std::map<std::string, std::string> symlinks;          // name -> the path it points to
    std::map<int, Descriptor> descriptors;
    std::vector<ArmedFault> faults;
    int callCounts[OP_COUNT] = {};
    bool fired = false;
    PlatformError lastError;  // platform_last_error's answer: the latest failure of any fake call
    bool limited = false;
    std::size_t diskLimit = 0;
    int synced = 0;
    int dirSynced = 0;
    std::vector<IoRecord> io;
    std::map<const Bytes*, int> writeBackFailures;  // lose_write_back calls per file
    std::set<void*> liveBlocks;                     // kept across reset(): the blocks still exist
    SystemDate today{2026, 12, 22};
    std::vector<std::uint64_t> freeUnits;
    std::size_t freeUnitsNext = 0;
    std::vector<std::uint32_t> pauses;
    std::string console;
    std::string diagnostics;                  // standard error
    std::vector<std::string> holdLines;       // console_hold_at_end's lines
    void (*beforeOpen)() = nullptr;           // runs once, right before the next file_open_rw
    std::optional<FileFixUp> fixUp;           // what an ending signal would do now
    std::string deleteOnEnd;                  // and the name it would delete then ("" none)
    std::optional<std::pair<Op, int>> death;  // the call before which the process dies
    Ending ending = Ending::Caught;           // and how
    bool died = false;
    std::uint32_t loggedAtDeath = 0;
    std::string noticeAtDeath;
    std::map<std::string, Bytes> filesAtDeath;
};

// Never destroyed, so that blocks freed by static destructors still find it.
State& state() {
    static State* s = new State;
    return *s;
}

// The files as an ending signal would leave them now.
void die_now() {
    State& s = state();
    s.died = true;
    s.loggedAtDeath = detail::fatal_second_count();
    s.noticeAtDeath = detail::fatal_notice_now();
    s.filesAtDeath.clear();
    for (const auto& [path, data] : s.files) s.filesAtDeath[path] = *data;
    if (s.ending == Ending::Killed) return;
    if (!s.deleteOnEnd.empty()) s.filesAtDeath.erase(s.deleteOnEnd);
    if (!s.fixUp.has_value()) return;
    const auto d = s.descriptors.find(s.fixUp->fd);
    if (d == s.descriptors.end()) return;
    for (const auto& [path, data] : s.files) {
        if (data != d->second.data) continue;
        Bytes& bytes = s.filesAtDeath[path];
        if (s.fixUp->cutLength >= 0) bytes.resize(static_cast<std::size_t>(s.fixUp->cutLength), 0);
        for (int i = 0; i < s.fixUp->patchCount; ++i) {
            const FilePatch& p = s.fixUp->patches[i];
            const auto end = static_cast<std::size_t>(p.offset) + p.length;
            if (bytes.size() < end) bytes.resize(end, 0);
            std::copy(p.bytes, p.bytes + p.length, bytes.begin() + p.offset);
        }
    }
}

// Counts the call and answers the fault armed for it, if any.
std::optional<Fault> count_call(Op op) {
    State& s = state();
    const int n = ++s.callCounts[static_cast<int>(op)];
    if (s.death.has_value() && s.death->first == op && s.death->second == n) {
        s.death.reset();
        die_now();
    }
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
        if (it->op == op && it->atCall == n) {
            const Fault fault = it->fault;
            s.faults.erase(it);
            s.fired = true;
            if (fault == Fault::DiskFull) {
                detail::note_error("No space left on device", ENOSPC);
            } else if (fault == Fault::TooLarge) {
                detail::note_error("File too large", EFBIG);
            } else {
                detail::note_error("Input/output error");
            }
            return fault;
        }
    }
    return std::nullopt;
}

std::size_t disk_used() {
    std::set<const Bytes*> counted;  // a file with two names takes its room once
    std::size_t total = 0;
    for (const auto& [path, data] : state().files) {
        if (counted.insert(data.get()).second) total += data->size();
    }
    return total;
}

// Names the file has, as st_nlink counts them.
int link_count(const std::shared_ptr<Bytes>& data) {
    int names = 0;
    for (const auto& [path, other] : state().files) names += other == data ? 1 : 0;
    return names;
}

Descriptor* find(int fd) {
    auto it = state().descriptors.find(fd);
    return it == state().descriptors.end() ? nullptr : &it->second;
}

int write_back_failures(const std::shared_ptr<Bytes>& data) {
    const auto it = state().writeBackFailures.find(data.get());
    return it == state().writeBackFailures.end() ? 0 : it->second;
}

// True when the file failed to be written back since `seen` was taken;
// takes the new figure.
bool write_back_failed_since(const std::shared_ptr<Bytes>& data, int& seen) {
    const int now = write_back_failures(data);
    const bool failed = now != seen;
    seen = now;
    return failed;
}

int new_descriptor(const std::string& path, std::shared_ptr<Bytes> data, bool readable) {
    State& s = state();
    int fd = FIRST_DESCRIPTOR;
    while (s.descriptors.count(fd) != 0) ++fd;
    const int seen = write_back_failures(data);
    s.descriptors[fd] = Descriptor{path, std::move(data), 0, readable, seen};
    return fd;
}

// The bytes of a write of count at the descriptor's position that fit when
// all files together may hold limit bytes.
std::int64_t room_for(const Descriptor& d, std::int64_t count, std::size_t limit) {
    const auto size = static_cast<std::int64_t>(d.data->size());
    const auto used = static_cast<std::int64_t>(disk_used());
    const std::int64_t growth = std::max<std::int64_t>(0, static_cast<std::int64_t>(limit) - used);
    return std::clamp<std::int64_t>(size + growth - d.position, 0, count);
}

}  // namespace

void detail::note_error(const std::string& message, int code) {
    state().lastError = PlatformError{code, message};
}

void reset() {
    State& s = state();
    s.files.clear();
    s.symlinks.clear();
    s.descriptors.clear();
    s.faults.clear();
    std::fill(std::begin(s.callCounts), std::end(s.callCounts), 0);
    s.fired = false;
    s.limited = false;
    s.diskLimit = 0;
    s.synced = 0;
    s.dirSynced = 0;
    s.io.clear();
    s.holdLines.clear();
    s.writeBackFailures.clear();
    s.today = SystemDate{2026, 12, 22};
    s.freeUnits.clear();
    s.freeUnitsNext = 0;
    s.pauses.clear();
    s.console.clear();
    s.diagnostics.clear();
    s.lastError = PlatformError{};
    s.beforeOpen = nullptr;
    s.fixUp.reset();
    s.deleteOnEnd.clear();
    s.death.reset();
    s.died = false;
    s.filesAtDeath.clear();
    detail::reset_serial();
    detail::reset_process();
    detail::reset_operator();
}

void fail_nth(Op op, int nth, Fault fault) {
    State& s = state();
    s.faults.push_back(ArmedFault{op, s.callCounts[static_cast<int>(op)] + nth, fault});
}

void clear_faults() { state().faults.clear(); }

int calls(Op op) { return state().callCounts[static_cast<int>(op)]; }

bool fault_fired() { return state().fired; }

void set_file(const std::string& path, std::vector<std::uint8_t> bytes) {
    state().symlinks.erase(path);
    state().files[path] = std::make_shared<Bytes>(std::move(bytes));
}

void rewrite_file(const std::string& path, std::vector<std::uint8_t> bytes) {
    auto it = state().files.find(path);
    if (it == state().files.end()) {
        std::fprintf(stderr, "fake rewrite_file: %s does not exist\n", path.c_str());
        std::abort();
    }
    *it->second = std::move(bytes);
}

void before_open(void (*action)()) { state().beforeOpen = action; }

void set_symlink(const std::string& path, const std::string& target) {
    state().files.erase(path);
    state().symlinks[path] = target;
}

void add_link(const std::string& existing, const std::string& path) {
    auto it = state().files.find(existing);
    if (it == state().files.end()) {
        std::fprintf(stderr, "fake add_link: %s does not exist\n", existing.c_str());
        std::abort();
    }
    state().symlinks.erase(path);
    state().files[path] = it->second;
}

bool file_exists(const std::string& path) { return state().files.count(path) != 0; }

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    auto it = state().files.find(path);
    return it == state().files.end() ? Bytes{} : *it->second;
}

void lose_write_back(const std::string& path) {
    auto it = state().files.find(path);
    if (it == state().files.end()) {
        std::fprintf(stderr, "fake lose_write_back: %s does not exist\n", path.c_str());
        std::abort();
    }
    ++state().writeBackFailures[it->second.get()];
}

void die_before(Op op, int nth, Ending ending) {
    State& s = state();
    s.death = std::make_pair(op, s.callCounts[static_cast<int>(op)] + nth);
    s.ending = ending;
}

bool died() { return state().died; }

std::uint32_t logged_count_at_death() { return state().loggedAtDeath; }
std::string notice_at_death() { return state().noticeAtDeath; }

std::map<std::string, std::vector<std::uint8_t>> files_at_death() { return state().filesAtDeath; }

FixUpView fix_up() {
    FixUpView view;
    const State& s = state();
    if (!s.fixUp.has_value()) return view;
    view.fd = s.fixUp->fd;
    const auto d = s.descriptors.find(view.fd);
    if (d != s.descriptors.end()) view.path = d->second.path;
    view.cutLength = s.fixUp->cutLength;
    for (int i = 0; i < s.fixUp->patchCount; ++i) {
        const FilePatch& p = s.fixUp->patches[i];
        view.patches.emplace_back(p.offset, Bytes(p.bytes, p.bytes + p.length));
    }
    return view;
}

void set_disk_limit(std::size_t totalBytes) {
    state().limited = true;
    state().diskLimit = totalBytes;
}

int open_files() { return static_cast<int>(state().descriptors.size()); }
int synced_files() { return state().synced; }
int dir_syncs() { return state().dirSynced; }
const std::vector<IoRecord>& io_log() { return state().io; }

int live_blocks() { return static_cast<int>(state().liveBlocks.size()); }

void set_today(std::int32_t year, std::uint8_t month, std::uint8_t day) {
    state().today = SystemDate{year, month, day};
}

void set_free_units(std::vector<std::uint64_t> answers) {
    state().freeUnits = std::move(answers);
    state().freeUnitsNext = 0;
}

const std::vector<std::uint32_t>& pauses() { return state().pauses; }

const std::string& console() { return state().console; }
const std::string& diagnostics() { return state().diagnostics; }
const std::vector<std::string>& hold_lines() { return state().holdLines; }

}  // namespace fake

// ---- The platform functions the fake stands in for -----------------------

using fake::Fault;
using fake::Op;

void console_write(std::string_view text) {
    fake::detail::note_console_write();
    fake::state().console.append(text);
}

void console_error(std::string_view text) { fake::state().diagnostics.append(text); }

void console_hold_at_end(std::string_view line) { fake::state().holdLines.emplace_back(line); }

PlatformError platform_last_error() { return fake::state().lastError; }

void platform_error_clear() { fake::state().lastError = PlatformError{}; }

bool platform_error_no_such_file() { return fake::state().lastError.code == ENOENT; }

int file_create(const char* path) {
    if (fake::count_call(Op::Create).has_value()) return -1;
    fake::State& s = fake::state();
    if (s.symlinks.count(path) != 0) {
        fake::detail::note_error("Too many levels of symbolic links");
        return -1;
    }
    auto it = s.files.find(path);
    if (it == s.files.end()) {
        auto data = std::make_shared<fake::Bytes>();
        s.files[path] = data;
        const int fd = fake::new_descriptor(path, data, false);
        fake::detail::file_created(path);
        return fd;
    }
    if (fake::link_count(it->second) > 1) {
        fake::detail::note_error("Too many links");
        return -1;
    }
    // Emptied in place: descriptors still open on it see it empty, as on POSIX.
    it->second->clear();
    const int fd = fake::new_descriptor(path, it->second, false);
    fake::detail::file_created(path);
    return fd;
}

int file_open_rw(const char* path) {
    if (auto action = std::exchange(fake::state().beforeOpen, nullptr)) action();
    if (fake::count_call(Op::Open).has_value()) return -1;
    if (fake::state().symlinks.count(path) != 0) {
        fake::detail::note_error("Too many levels of symbolic links");
        return -1;
    }
    auto it = fake::state().files.find(path);
    if (it == fake::state().files.end()) {
        fake::detail::note_error("No such file or directory");
        return -1;
    }
    return fake::new_descriptor(path, it->second, true);
}

std::int32_t file_read(int fd, void* buffer, std::int32_t count) {
    const std::optional<Fault> fault = fake::count_call(Op::Read);
    fake::Descriptor* d = fake::find(fd);
    std::int32_t result = -1;
    const std::int32_t offset = d ? static_cast<std::int32_t>(d->position) : -1;
    if (d != nullptr && d->readable && count >= 0 && fault != Fault::Fail) {
        const auto size = static_cast<std::int64_t>(d->data->size());
        std::int64_t n = std::clamp<std::int64_t>(size - d->position, 0, count);
        if (fault.has_value()) n /= 2;
        if (n > 0) std::memcpy(buffer, d->data->data() + d->position, static_cast<std::size_t>(n));
        d->position += n;
        result = static_cast<std::int32_t>(n);
    }
    fake::state().io.push_back({Op::Read, d ? d->path : std::string(), offset, count, result});
    return result;
}

std::int32_t file_write(int fd, const void* buffer, std::int32_t count) {
    const std::optional<Fault> fault = fake::count_call(Op::Write);
    fake::State& s = fake::state();
    fake::Descriptor* d = fake::find(fd);
    std::int32_t result = -1;
    const std::int32_t offset = d ? static_cast<std::int32_t>(d->position) : -1;
    if (d != nullptr && count >= 0 && fault != Fault::Fail) {
        std::int64_t n = count;
        if (s.limited) n = fake::room_for(*d, n, s.diskLimit);
        if (fault == Fault::Short || fault == Fault::TooLarge) n = std::min<std::int64_t>(n, count / 2);
        if (fault == Fault::DiskFull) {
            // The disk is full from this write on: nothing beyond what the
            // files hold fits, and the write is always short.
            n = std::min(n, fake::room_for(*d, n, fake::disk_used()));
            n = std::min<std::int64_t>(n, std::max(0, count - 1));
        }
        if (n > 0) {
            const auto end = static_cast<std::size_t>(d->position + n);
            if (d->data->size() < end) d->data->resize(end, 0);
            std::memcpy(d->data->data() + d->position, buffer, static_cast<std::size_t>(n));
        }
        d->position += n;
        result = static_cast<std::int32_t>(n);
    }
    s.io.push_back({Op::Write, d ? d->path : std::string(), offset, count, result});
    return result;
}

std::int32_t file_seek(int fd, std::int32_t offset, SeekFrom from) {
    if (fake::count_call(Op::Seek).has_value()) return -1;
    fake::Descriptor* d = fake::find(fd);
    if (d == nullptr) return -1;
    const std::int64_t target = (from == SeekFrom::Start ? 0 : d->position) + offset;
    if (target < 0 || target > INT32_MAX) return -1;
    d->position = target;
    return static_cast<std::int32_t>(target);
}

int file_sync(int fd) {
    bool failed = fake::count_call(Op::Sync).has_value();
    fake::Descriptor* d = fake::find(fd);
    if (!failed && d != nullptr && fake::write_back_failed_since(d->data, d->writeBackSeen)) {
        failed = true;
        fake::detail::note_error("Input/output error");
    }
    const int result = failed || d == nullptr ? -1 : 0;
    if (result == 0) ++fake::state().synced;
    fake::state().io.push_back(
        {Op::Sync, d ? d->path : std::string(), d ? static_cast<std::int32_t>(d->position) : -1, 0, result});
    return result;
}

int file_truncate(int fd, std::int32_t length) {
    if (fake::count_call(Op::Truncate).has_value()) return -1;
    fake::Descriptor* d = fake::find(fd);
    if (d == nullptr || length < 0) return -1;
    d->data->resize(static_cast<std::size_t>(length), 0);
    return 0;
}

void file_fix_up_on_fatal_end(const FileFixUp& fixUp) {
    if (fixUp.fd < 0) {
        fake::state().fixUp.reset();
    } else {
        fake::state().fixUp = fixUp;
    }
}

void file_fix_up_clear(int fd) {
    fake::State& s = fake::state();
    if (s.fixUp.has_value() && s.fixUp->fd == fd) s.fixUp.reset();
}

void file_delete_on_fatal_end(const char* path) { fake::state().deleteOnEnd = path != nullptr ? path : ""; }

int file_close(int fd) {
    const bool failed = fake::count_call(Op::Close).has_value();
    const bool known = fake::state().descriptors.erase(fd) != 0;
    return failed || !known ? -1 : 0;
}

int file_delete(const char* path) {
    if (fake::count_call(Op::Delete).has_value()) return -1;
    // A symbolic link is removed itself, never its target.
    const bool removed = fake::state().files.erase(path) + fake::state().symlinks.erase(path) != 0;
    if (removed) return 0;
    fake::detail::note_error("No such file or directory", ENOENT);
    return -1;
}

int file_create_new(const char* path) {
    if (fake::count_call(Op::Create).has_value()) return -1;
    fake::State& s = fake::state();
    if (s.files.count(path) != 0 || s.symlinks.count(path) != 0) {
        fake::detail::note_error("File exists", EEXIST);
        return -1;
    }
    auto data = std::make_shared<fake::Bytes>();
    s.files[path] = data;
    return fake::new_descriptor(path, data, false);
}

int file_rename(const char* from, const char* to) {
    if (fake::count_call(Op::Rename).has_value()) return -1;
    fake::State& s = fake::state();
    const auto it = s.files.find(from);
    if (it == s.files.end()) {
        fake::detail::note_error("No such file or directory", ENOENT);
        return -1;
    }
    if (std::string(from) == to) return 0;
    // What stood under the new name, a link included, is replaced itself.
    std::shared_ptr<fake::Bytes> data = it->second;
    s.files.erase(it);
    s.symlinks.erase(to);
    s.files[to] = std::move(data);
    return 0;
}

int dir_sync(const char* /*path*/) {
    if (fake::count_call(Op::DirSync).has_value()) return -1;
    ++fake::state().dirSynced;
    return 0;
}

void* heap_alloc(std::size_t size) {
    if (fake::count_call(Op::Alloc).has_value()) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) fake::state().liveBlocks.insert(block);
    return block;
}

void heap_free(void* block) {
    if (block == nullptr) return;
    if (fake::state().liveBlocks.erase(block) == 0) {
        std::fprintf(stderr, "fake heap_free: %p was not obtained from heap_alloc or was freed twice\n",
                     block);
        std::abort();
    }
    std::free(block);
}

SystemDate date_today() { return fake::state().today; }

std::optional<DiskFree> disk_free_units() {
    if (fake::count_call(Op::FreeUnits).has_value()) return std::nullopt;
    fake::State& s = fake::state();
    if (s.freeUnits.empty()) return DiskFree{fake::PLENTY_OF_UNITS, fake::UNIT_BYTES};
    const std::size_t i = std::min(s.freeUnitsNext, s.freeUnits.size() - 1);
    if (s.freeUnitsNext < s.freeUnits.size()) ++s.freeUnitsNext;
    return DiskFree{s.freeUnits[i], fake::UNIT_BYTES};
}

void pause_ms(std::uint32_t milliseconds) { fake::state().pauses.push_back(milliseconds); }

// ---- The created file, syncs by name -----------------------------------------

namespace fake {
namespace {

struct CreatedFile {
    std::weak_ptr<Bytes> data;        // what the latest file_create made; empty after a failed one
    int writeBackSeen = 0;            // its write-back failures at the create or the last sync by name
    void (*afterCreate)() = nullptr;  // runs once, right after the next file_create
};

CreatedFile& created() {
    static CreatedFile* c = new CreatedFile;
    return *c;
}

}  // namespace

void after_create(void (*action)()) { created().afterCreate = action; }

namespace detail {
void file_created(const std::string& path) {
    created().data = state().files[path];
    created().writeBackSeen = write_back_failures(state().files[path]);
    if (auto action = std::exchange(created().afterCreate, nullptr)) action();
}

void forget_created() {
    created().data.reset();
    created().afterCreate = nullptr;
}
}  // namespace detail

}  // namespace fake

bool file_is_created(int fd) {
    const fake::Descriptor* d = fake::find(fd);
    const std::shared_ptr<fake::Bytes> made = fake::created().data.lock();
    return d != nullptr && made != nullptr && d->data == made && fake::link_count(made) == 1;
}

int file_sync_path(const char* path) {
    // A sync whether by descriptor or by name: the same kind of call.
    const bool failed = fake::count_call(Op::Sync).has_value();
    fake::State& s = fake::state();
    const auto it = s.files.find(path);
    if (!failed && it == s.files.end()) {
        fake::detail::note_error(s.symlinks.count(path) != 0 ? "Too many levels of symbolic links"
                                                             : "No such file or directory");
    }
    // As on POSIX, only the file the latest create made is synced.
    const bool stale = !failed && it != s.files.end() && it->second != fake::created().data.lock();
    if (stale) fake::detail::note_error("Stale file handle");
    // Through the create's descriptor: it hears of every failure since.
    const bool lost = !failed && !stale && it != s.files.end() &&
                      fake::write_back_failed_since(it->second, fake::created().writeBackSeen);
    if (lost) fake::detail::note_error("Input/output error");
    const int result = failed || stale || lost || it == s.files.end() ? -1 : 0;
    if (result == 0) ++s.synced;
    s.io.push_back({Op::Sync, path, 0, 0, result});
    return result;
}
