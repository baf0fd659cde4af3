#include "app/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/private_dir.h"

namespace InstanceLock {
namespace {

char g_path[256];
int g_fd = -1;
volatile sig_atomic_t g_held = 0;

bool sameFile(int fd, const char* p) {
    struct stat a, b;
    if (fstat(fd, &a) != 0 || lstat(p, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Tries the lock at g_path.
Result tryLock() {
    // Whether an instance is alive is decided by the kernel's lock on our own
    // file, never by the pid written in it: the text can be stale or planted.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = open(g_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) return Result::NoLock;

        // A second name of the file (a hard link planted to one of the
        // user's other files) would have us overwrite that file.
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid() || st.st_nlink != 1) {
            close(fd);
            return Result::NoLock;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            close(fd);
            return err == EWOULDBLOCK ? Result::AnotherRunning : Result::NoLock;
        }
        // The previous holder may have unlinked the file between our open and
        // our flock; then we hold a lock on a name nobody else can see.
        if (!sameFile(fd, g_path)) {
            close(fd);
            continue;
        }
        char pid[32];
        int n = std::snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
        if (ftruncate(fd, 0) == 0) {
            ssize_t w = pwrite(fd, pid, static_cast<size_t>(n), 0);
            (void)w;
        }
        g_fd = fd;
        g_held = 1;
        return Result::Acquired;
    }
    return Result::NoLock;
}

}  // namespace

Result acquire() {
    std::snprintf(g_path, sizeof g_path, "/tmp/Trevanto-%d.lock", static_cast<int>(getuid()));
    Result r = tryLock();
    if (r != Result::NoLock) return r;

    // The usual path is spoilt, maybe on purpose by another user: one
    // instance per user must still hold, so lock in a place only we control.
    std::string dir = fileutil::sharedPrivateDir();
    if (dir.empty()) return Result::NoLock;
    int n = std::snprintf(g_path, sizeof g_path, "%s/Trevanto.lock", dir.c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof g_path) {
        g_path[0] = '\0';
        return Result::NoLock;
    }
    return tryLock();
}

const char* path() { return g_path; }

void release() {
    // Only a file we locked is ours to remove, and only once: after this a
    // newer instance may own a file of that name.
    if (g_held) {
        g_held = 0;
        unlink(g_path);
    }
}

}  // namespace InstanceLock
