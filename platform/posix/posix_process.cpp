// The process and its working directory on POSIX: safe descriptors and
// signals at start, the lock that keeps a second run out of the directory,
// and the checks that tell at once that the table cannot be made here.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"
#include "platform/posix/posix_system.h"

namespace {

// Descriptor of the locked directory; open until the process ends, which
// releases the lock.
int lockedDir = -1;

// Notes why a check failed and answers false.
bool refused(int error) {
    posix_detail::note_error(error);
    return false;
}

}  // namespace

bool process_prepare() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // open answers the lowest free descriptor, which is this one.
        const int opened = open("/dev/null", O_RDWR);
        if (opened < 0) {
            const int error = errno;
            posix_detail::note_error(error, (std::string(strerror(error)) +
                                             " (opening /dev/null for a closed standard descriptor)")
                                                .c_str());
            return false;
        }
        if (opened != fd) {
            // Cannot happen while fd is free; never leave a stray descriptor.
            close(opened);
            return refused(EBADF);
        }
    }
    // The write past the limit then fails with EFBIG and the run ends as a
    // failed write, with the console and the port put back.
    return signal(SIGXFSZ, SIG_IGN) != SIG_ERR || refused(errno);
}

DirLock dir_lock(const char* path) {
    if (lockedDir >= 0) return DirLock::Held;
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        posix_detail::note_error(errno);
        return DirLock::Unavailable;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) return DirLock::Busy;
        posix_detail::note_error(error);
        return DirLock::Unavailable;
    }
    lockedDir = fd;
    return DirLock::Held;
}

bool create_possible(const char* name) {
    // Not even root may add a name to an immutable directory (the access
    // check below would say no too, but not why).
    if (posix_system::file_marks(".", O_DIRECTORY).immutable) {
        posix_detail::note_error(EPERM, "Operation not permitted (the directory is immutable: chattr +i)");
        return false;
    }
    // The effective ids decide, as for the create itself. Read permission
    // too: the new name is made durable through a descriptor of the
    // directory, and a table whose entry cannot be synced is no success.
    if (faccessat(AT_FDCWD, ".", R_OK | W_OK | X_OK, AT_EACCESS) != 0) return refused(errno);
    // A working directory deleted under the shell that started us takes no
    // new name, whatever its permissions say.
    struct stat here {};
    if (stat(".", &here) == 0 && here.st_nlink == 0) {
        posix_detail::note_error(ENOENT, "No such file or directory (the directory was deleted)");
        return false;
    }
    struct statvfs fs {};
    if (statvfs(".", &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return refused(EROFS);
    // Not followed: a symbolic link is the delete's business, not a reason.
    struct stat st {};
    if (lstat(name, &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) return refused(EISDIR);
    // Neither deleted nor emptied, whoever asks.
    if (S_ISREG(st.st_mode)) {
        const posix_system::FileMarks marks = posix_system::file_marks(name, 0);
        if (marks.mountPoint) {
            posix_detail::note_error(EBUSY, "Device or resource busy (a file system is mounted on it)");
            return false;
        }
        if (!marks.known) {
            // What cannot be judged is no changeable file: the report would
            // be lost after it came.
            posix_detail::note_error(
                EACCES, "Permission denied (whether it is immutable or append-only cannot be read)");
            return false;
        }
        if (marks.immutable) {
            posix_detail::note_error(EPERM, "Operation not permitted (the file is immutable: chattr +i)");
            return false;
        }
        if (marks.appendOnly) {
            posix_detail::note_error(EPERM, "Operation not permitted (the file is append-only: chattr +a)");
            return false;
        }
    }
    // Another user's file in a shared (sticky) directory can be neither
    // deleted nor taken over by us: the report would be lost after it came.
    struct stat dir {};
    const uid_t self = geteuid();
    if (self != 0 && st.st_uid != self && stat(".", &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 &&
        dir.st_uid != self) {
        return refused(EPERM);
    }
    return true;
}
