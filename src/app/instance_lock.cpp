#include "app/instance_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/private_dir.h"

namespace InstanceLock {
namespace {

// Every lock this instance holds: the usual one under /tmp, the one in the
// user's shared private directory and, when no shared place can be had, one
// in a directory of this process's own. Fixed buffers, so that release()
// needs no allocation in a signal handler.
struct Slot {
    char path[256];
    int fd;
    volatile sig_atomic_t held;
};
constexpr int kSlots = 3;
Slot g_slots[kSlots] = {{{}, -1, 0}, {{}, -1, 0}, {{}, -1, 0}};

constexpr const char* kLockName = "Trevanto.lock";

enum class Try { Locked, Busy, Unusable };

bool sameFile(int fd, const char* p) {
    struct stat a, b;
    if (fstat(fd, &a) != 0 || lstat(p, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Our own regular file with one name: a second (hard) name planted to one of
// the user's other files would have us overwrite that file.
bool ownSingleFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() && st.st_nlink == 1;
}

void writePid(int fd) {
    char pid[32];
    int n = std::snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
    if (ftruncate(fd, 0) == 0) {
        ssize_t w = pwrite(fd, pid, static_cast<size_t>(n), 0);
        (void)w;
    }
}

bool setPath(Slot& s, const std::string& p) {
    if (p.size() >= sizeof s.path) return false;
    std::memcpy(s.path, p.c_str(), p.size() + 1);
    return true;
}

// Takes the lock at s.path. Whether an instance is alive is decided by the
// kernel's lock on our own file, never by the pid written in it: the text can
// be stale or planted.
Try lockAt(Slot& s) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = open(s.path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) return Try::Unusable;
        if (!ownSingleFile(fd)) {
            close(fd);
            return Try::Unusable;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            close(fd);
            return err == EWOULDBLOCK ? Try::Busy : Try::Unusable;
        }
        // The previous holder may have unlinked the file between our open and
        // our flock; then we hold a lock on a name nobody else can see.
        if (!sameFile(fd, s.path)) {
            close(fd);
            continue;
        }
        writePid(fd);
        s.fd = fd;
        s.held = 1;
        return Try::Locked;
    }
    return Try::Unusable;
}

// Takes the lock in a directory of this process's own. The file appears under
// its name only once it is locked, so another instance looking for it never
// sees it unlocked.
Try lockOwn(Slot& s, const std::string& dir) {
    std::string tmp = dir + "/.Trevanto.lock-XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return Try::Unusable;
    const std::string final_path = dir + "/" + kLockName;
    if (!ownSingleFile(fd) || flock(fd, LOCK_EX | LOCK_NB) != 0 || !setPath(s, final_path)) {
        close(fd);
        unlink(tmp.c_str());
        return Try::Unusable;
    }
    writePid(fd);
    if (rename(tmp.c_str(), final_path.c_str()) != 0) {
        close(fd);
        unlink(tmp.c_str());
        return Try::Unusable;
    }
    s.fd = fd;
    s.held = 1;
    return Try::Locked;
}

// Whether the lock file at p, of ours, is held by a live process.
bool heldByOther(const std::string& p) {
    int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    bool busy = false;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) {
        busy = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    }
    close(fd);  // drops the lock if we just took it
    return busy;
}

// An instance started while no shared place could be had locks in a directory
// of its own, "/tmp/Trevanto-<uid>-XXXXXX": one of those holding a live lock
// means that instance still runs. The directory mine, when given, is skipped.
bool ownDirectoryLockHeld(const std::string& mine) {
    const std::string prefix = "Trevanto-" + std::to_string(getuid()) + "-";
    DIR* d = opendir("/tmp");
    if (!d) return false;
    bool found = false;
    while (!found) {
        dirent* e = readdir(d);
        if (!e) break;
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        const std::string dir = std::string("/tmp/") + e->d_name;
        if (dir == mine) continue;
        struct stat st;
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
            continue;
        }
        found = heldByOther(dir + "/" + kLockName);
    }
    closedir(d);
    return found;
}

void releaseAll() {
    // Only a file we locked is ours to remove, and only once: after this a
    // newer instance may own a file of that name.
    for (Slot& s : g_slots) {
        if (!s.held) continue;
        s.held = 0;
        unlink(s.path);
        close(s.fd);
        s.fd = -1;
    }
}

}  // namespace

Result acquire() {
    // A lock still held here came with a fork: its files are the parent's.
    for (Slot& s : g_slots) {
        if (s.fd >= 0) close(s.fd);
        s = Slot{{}, -1, 0};
    }

    // An earlier instance may hold any of the locks below, depending on what
    // it found at its start (somebody else's file at the usual path that was
    // removed since, a runtime directory it had or had not): take or check
    // every one of them, and leave when any is held.
    std::snprintf(g_slots[0].path, sizeof g_slots[0].path, "/tmp/Trevanto-%d.lock", static_cast<int>(getuid()));
    Try usual = lockAt(g_slots[0]);
    if (usual == Try::Busy) return Result::AnotherRunning;
    if (usual == Try::Unusable) g_slots[0].path[0] = '\0';

    // The usual path can be spoilt by another user, and a file of theirs
    // there can go away while we run: the lock in the shared private
    // directory is the one that always keeps a second instance out.
    bool locked = usual == Try::Locked;
    std::string shared = fileutil::sharedPrivateDir();
    if (!shared.empty() && setPath(g_slots[1], shared + "/" + kLockName)) {
        Try t = lockAt(g_slots[1]);
        if (t == Try::Busy) {
            releaseAll();
            return Result::AnotherRunning;
        }
        locked = locked || t == Try::Locked;
        if (t == Try::Unusable) g_slots[1].path[0] = '\0';
    }

    std::string own = shared.empty() ? fileutil::privateDir() : std::string();
    if (ownDirectoryLockHeld(std::string())) {
        releaseAll();
        return Result::AnotherRunning;
    }
    // Without a shared place there must still be a lock: one in the fresh
    // directory the label images use, found there by later starts.
    if (!own.empty() && lockOwn(g_slots[2], own) == Try::Locked) {
        if (ownDirectoryLockHeld(own)) {
            releaseAll();
            return Result::AnotherRunning;
        }
        locked = true;
    }
    return locked ? Result::Acquired : Result::NoLock;
}

const char* path() {
    for (const Slot& s : g_slots) {
        if (s.held) return s.path;
    }
    return g_slots[0].path;
}

void release() { releaseAll(); }

}  // namespace InstanceLock
