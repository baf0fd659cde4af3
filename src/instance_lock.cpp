#include "instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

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

}  // namespace

Result acquire() {
    std::snprintf(g_path, sizeof g_path, "/tmp/Trevanto-%d.lock", static_cast<int>(getuid()));

    // Whether an instance is alive is decided by the kernel's lock on our own
    // file, never by the pid written in it: the text can be stale or planted.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = open(g_path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return Result::NoLock;

        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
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

const char* path() { return g_path; }

void release() {
    // Only a file we locked is ours to remove.
    if (g_held) unlink(g_path);
}

}  // namespace InstanceLock
