// Files on POSIX descriptors: binary, exact counts, partial writes retried.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <atomic>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace {

// Notes why a call failed and passes its answer on.
template <class T>
T failed(T answer) {
    posix_detail::note_error(errno);
    return answer;
}

// A system call's answer: -1 is noted as a failure.
int noted(int answer) { return answer < 0 ? failed(answer) : answer; }

// Remembers which file a file_create made (fd >= 0) or that it made none.
void note_created(int fd);

// Errors that mean "no room" rather than "broken".
bool out_of_room(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

}  // namespace

int file_create(const char* path) {
    // No O_TRUNC: the file is emptied only once it is known to be a regular
    // file with no other name, so that a name planted in a shared directory
    // (a symbolic or a hard link to a file elsewhere) cannot make us empty
    // or overwrite that file. O_NONBLOCK keeps a FIFO from holding the open.
    // 0666: the umask decides, as for any file the user makes.
    const int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    note_created(-1);
    if (fd < 0) return failed(-1);
    struct stat st {};
    int refusal = 0;
    if (fstat(fd, &st) != 0) {
        refusal = errno;
    } else if (!S_ISREG(st.st_mode)) {
        refusal = EPERM;  // a FIFO, a device or a socket is no table file
    } else if (st.st_nlink > 1) {
        refusal = EMLINK;  // another name shares the file: it is not ours to empty
    } else if (st.st_uid != geteuid()) {
        refusal = EPERM;  // another user's file, planted or left in a shared directory: not ours to empty
    } else if (st.st_size != 0 && ftruncate(fd, 0) != 0) {
        refusal = errno;
    }
    if (refusal != 0) {
        close(fd);
        errno = refusal;
        return failed(-1);
    }
    note_created(fd);
    return fd;
}

// O_NOFOLLOW: a symbolic link planted as the table's name is refused rather
// than followed. O_NONBLOCK: a FIFO answers the header's read at once
// (EAGAIN) instead of holding the open for ever; a regular file ignores it.
int file_open_rw(const char* path) { return noted(open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)); }

std::int32_t file_read(int fd, void* buffer, std::int32_t count) {
    if (count < 0) {
        errno = EINVAL;
        return failed(-1);
    }
    // A regular file reads short only at its end, so one read is the whole
    // answer: asking again would only fetch the 0 of the end of file.
    for (;;) {
        const ssize_t n = read(fd, buffer, static_cast<std::size_t>(count));
        if (n >= 0) return static_cast<std::int32_t>(n);
        if (errno != EINTR) return failed(-1);
    }
}

std::int32_t file_write(int fd, const void* buffer, std::int32_t count) {
    if (count < 0) {
        errno = EINVAL;
        return failed(-1);
    }
    const auto* at = static_cast<const unsigned char*>(buffer);
    std::int32_t done = 0;
    while (done < count) {
        const ssize_t n = write(fd, at + done, static_cast<std::size_t>(count - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // What reached the file counts; a full disk with nothing written
            // is a short write of 0, any other failure is an error.
            if (done > 0 || out_of_room(errno)) return failed(done);
            return failed(-1);
        }
        if (n == 0) {  // the file takes no more: report the short count
            errno = ENOSPC;
            return failed(done);
        }
        done += static_cast<std::int32_t>(n);
    }
    return done;
}

std::int32_t file_seek(int fd, std::int32_t offset, SeekFrom from) {
    const off_t at = lseek(fd, offset, from == SeekFrom::Start ? SEEK_SET : SEEK_CUR);
    if (at < 0) return failed(-1);  // lseek refuses a position below 0 itself
    if (at > INT32_MAX) {
        errno = EOVERFLOW;
        return failed(-1);
    }
    return static_cast<std::int32_t>(at);
}

int file_sync(int fd) { return fsync(fd) == 0 ? 0 : failed(-1); }

int file_close(int fd) {
    // On Linux the descriptor is released even when close reports an error.
    return close(fd) == 0 ? 0 : failed(-1);
}

int file_truncate(int fd, std::int32_t length) {
    if (length < 0) {
        errno = EINVAL;
        return failed(-1);
    }
    for (;;) {
        if (ftruncate(fd, length) == 0) return 0;
        if (errno != EINTR) return failed(-1);
    }
}

int file_delete(const char* path) { return unlink(path) == 0 ? 0 : failed(-1); }

// O_EXCL makes a name that is there already, a link of any kind included,
// a failure rather than a file to write through.
int file_create_new(const char* path) {
    return noted(open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
}

int file_rename(const char* from, const char* to) { return rename(from, to) == 0 ? 0 : failed(-1); }

int dir_sync(const char* path) {
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(-1);
    int result = 0;
    if (fsync(fd) != 0) {
        // Some file systems cannot sync a directory at all; nothing is lost
        // by that, so it is not a failure.
        const int error = errno;
        if (error != EINVAL && error != ENOTSUP && error != EROFS) result = failed(-1);
    }
    close(fd);
    return result;
}

namespace {

// Device and inode of what the latest file_create made.
struct CreatedFile {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    int pin = -1;  // keeps the inode, and so its number, ours until the check
};
CreatedFile created;

void note_created(int fd) {
    struct stat st {};
    if (created.pin >= 0) close(created.pin);
    created = CreatedFile{};
    if (fd >= 0 && fstat(fd, &st) == 0)
        created = CreatedFile{true, st.st_dev, st.st_ino, fcntl(fd, F_DUPFD_CLOEXEC, 3)};
}

}  // namespace

bool file_is_created(int fd) {
    struct stat st {};
    if (!created.known || fstat(fd, &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_dev == created.device &&
           st.st_ino == created.inode;
}

int file_sync_path(const char* path) {
    // The name is only checked, never opened: the sync goes through the
    // descriptor kept since the create. Linux reports a write-back error once
    // to each open file, and only from the moment it was opened: a
    // descriptor opened now would not hear of an error that another
    // process's sync has already seen.
    struct stat st {};
    if (lstat(path, &st) != 0) return failed(-1);
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;  // as an open that refuses to follow it would say
        return failed(-1);
    }
    // Syncing some other file would promise what is not on the disk.
    if (!created.known || created.pin < 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_dev != created.device || st.st_ino != created.inode) {
        errno = ESTALE;
        return failed(-1);
    }
    return fsync(created.pin) == 0 ? 0 : failed(-1);
}

namespace {

// Two slots: one is filled while a signal may still carry out the other.
struct FixUpSlots {
    FileFixUp slot[2];
    volatile sig_atomic_t current = -1;  // the slot an ending signal carries out; -1: none
};
FixUpSlots fixUps;
const char* volatile deleteOnEnd = nullptr;  // the name an ending signal deletes

void write_all_at(int fd, const std::uint8_t* bytes, std::size_t length, off_t offset) noexcept {
    while (length > 0) {
        const ssize_t n = pwrite(fd, bytes, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
        offset += n;
    }
}

// The guard runs it on an ending signal, before the process dies of it.
void carry_out_fix_up() noexcept {
    const int savedErrno = errno;
    const int current = fixUps.current;
    if (current >= 0) {
        const FileFixUp& fix = fixUps.slot[current];
        if (fix.cutLength >= 0) {
            while (ftruncate(fix.fd, fix.cutLength) != 0 && errno == EINTR) {
            }
        }
        for (int i = 0; i < fix.patchCount && i < 2; ++i) {
            const FilePatch& patch = fix.patches[i];
            write_all_at(fix.fd, patch.bytes, patch.length <= 4 ? patch.length : 4, patch.offset);
        }
    }
    if (const char* path = deleteOnEnd; path != nullptr) (void)unlink(path);
    errno = savedErrno;
}

void hand_fix_up_over() {
    static bool handedOver = false;
    if (!handedOver) {
        handedOver = true;
        posix_detail::guard_fix_up_on_fatal_signal(carry_out_fix_up);
    }
}

}  // namespace

void file_fix_up_on_fatal_end(const FileFixUp& fixUp) {
    hand_fix_up_over();
    const int next = fixUps.current == 0 ? 1 : 0;
    fixUps.slot[next] = fixUp;
    // The slot is whole before a handler may see it.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    fixUps.current = fixUp.fd >= 0 ? next : -1;
}

void file_fix_up_clear(int fd) {
    const int current = fixUps.current;
    if (current >= 0 && fixUps.slot[current].fd == fd) fixUps.current = -1;
}

void file_delete_on_fatal_end(const char* path) {
    hand_fix_up_over();
    deleteOnEnd = path;
}
