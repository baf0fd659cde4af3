/*
 * Reads whole files into the caller's buffer, replaces files by writing a temporary one and
 * renaming it, and does the path work around that. Reads by path go through readOpen() to
 * readAll(), which also takes descriptors opened elsewhere. The temporary names writeFileAtomic()
 * builds are parsed back by tempOwnerPid() for removeStaleTemps(), so their form must change in
 * both places together. No state is kept between calls.
 */
#include "platform/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace fileutil {

namespace {

bool readOpen(const std::string& path, std::string& buf, size_t max_bytes, bool regular_only) {
    buf.clear();
    int fd;
    do {
        // With O_NONBLOCK, opening a FIFO that has no writer returns at once, and the type check
        // below then rejects it.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regular_only ? O_NONBLOCK : 0));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    if (regular_only) {
        struct stat st;
        // Checked on the open descriptor, not the path, so the file tested is the very one read.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return false;
        }
    }

    bool ok = readAll(fd, buf, max_bytes, false);
    ::close(fd);
    return ok;
}

}  // namespace

bool readAll(int fd, std::string& buf, size_t max_bytes, bool positional) {
    buf.clear();
    // Files in /proc and /sys report size 0, so grow as we go.
    size_t used = 0;
    if (buf.capacity() < 4096) buf.reserve(4096);
    for (;;) {
        // A full buffer of 4096 bytes asks for 8192, then 16384, and so on up to max_bytes.
        if (used == buf.capacity() && used < max_bytes) buf.reserve(std::min(max_bytes, used * 2));
        // A full buffer was just grown, so room is 0 only once max_bytes have been read; a longer
        // file is cut there and still counts as success.
        size_t room = std::min(buf.capacity(), max_bytes) - used;
        if (room == 0) break;
        buf.resize(used + room);
        ssize_t n = positional ? ::pread(fd, &buf[used], room, static_cast<off_t>(used)) : ::read(fd, &buf[used], room);
        if (n < 0) {
            if (errno == EINTR) continue;
            buf.clear();
            return false;
        }
        // Only a read of 0 bytes means the end; a short read just leads to another round.
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    buf.resize(used);
    return true;
}

bool readFile(const std::string& path, std::string& buf, size_t max_bytes) {
    return readOpen(path, buf, max_bytes, false);
}

bool readRegularFile(const std::string& path, std::string& buf, size_t max_bytes) {
    return readOpen(path, buf, max_bytes, true);
}

std::string readFile(const std::string& path) {
    std::string s;
    readFile(path, s);
    return s;
}

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = ::opendir(path.c_str());
    if (!d) return names;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

namespace {
std::string dirOf(const std::string& path);
}

bool writeFileAtomic(const std::string& path, std::string_view data, mode_t mode, bool durable,
                     const std::string& work_path) {
    // One allocation for the temporary name, whatever the attempt: the label
    // images come through here on every tick.
    const std::string& stem = work_path.empty() ? path : work_path;
    // The longest suffix, a ten-digit pid with a two-digit attempt, takes 18 characters and the
    // terminator.
    char suffix[48];
    std::string tmp;
    tmp.reserve(stem.size() + sizeof suffix);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp.assign(stem);
        // A given work_path is first tried bare; if that name is taken, attempt 1 goes on with
        // ".tmp-<pid>-1" added.
        if (work_path.empty() || attempt > 0) {
            std::snprintf(suffix, sizeof suffix, ".tmp-%d-%d", static_cast<int>(::getpid()), attempt);
            tmp += suffix;
        }
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a taken name is worth another attempt; other errors, such as a missing directory,
        // would come back for the next name too.
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = true;
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        off += static_cast<size_t>(n);
    }
    // Flushed before the rename, or a crash could leave the new name on a file whose data never
    // reached the disk.
    if (ok && durable && ::fsync(fd) != 0) ok = false;
    // close() can report a late write error, so it must succeed before the old file is replaced.
    if (::close(fd) != 0) ok = false;
    // rename() works only within one filesystem, so work_path has to be on the same one as path.
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    if (!durable) return true;
    // Make the rename itself durable; a failure here no longer loses data.
    const std::string dir = dirOf(path);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

namespace {

// "/a/b" gives "/a", "/a" gives "/" and "a" gives ".".
std::string dirOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The pid of a name "<base>.tmp-<pid>-<n>", or -1 when name has another form.
long tempOwnerPid(std::string_view name, std::string_view base) {
    constexpr std::string_view kTag = ".tmp-";
    // For base "conf" and name "conf.tmp-812-0", rest becomes "812-0" and the result is 812.
    if (name.size() <= base.size() + kTag.size() || name.compare(0, base.size(), base) != 0 ||
        name.compare(base.size(), kTag.size(), kTag) != 0)
        return -1;
    std::string_view rest = name.substr(base.size() + kTag.size());
    long pid = 0;
    size_t i = 0;
    // The bound keeps pid at nine significant digits, which fit a 32-bit pid_t; a further digit
    // then fails the test for '-'.
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && pid < 100000000; ++i)
        pid = pid * 10 + (rest[i] - '0');
    if (i == 0 || i + 1 >= rest.size() || rest[i] != '-') return -1;
    for (size_t j = i + 1; j < rest.size(); ++j)
        if (rest[j] < '0' || rest[j] > '9') return -1;
    return pid;
}

}  // namespace

void removeStaleTemps(const std::string& path) {
    const std::string dir = dirOf(path);
    const std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    for (const std::string& name : listDir(dir)) {
        long pid = tempOwnerPid(name, base);
        if (pid <= 0) continue;
        // Signal 0 only probes. ESRCH alone proves the process gone; EPERM means it runs under
        // another user, so its file stays. Our own pid counts as stale, so this must not run while
        // this process is writing the same path.
        if (pid != ::getpid() && !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) continue;
        const std::string full = joinPath(dir, name);
        struct stat st;
        // lstat() judges a link as itself, so only regular files of this user are removed.
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid()) continue;
        ::unlink(full.c_str());
    }
}

std::string resolveLinks(const std::string& path) {
    std::string cur = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st;
        // A dangling link ends here as well and gives its missing target, the place where a write
        // would create the file.
        if (::lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return cur;
        char buf[4096];
        ssize_t n = ::readlink(cur.c_str(), buf, sizeof buf);
        // A completely filled buffer may hold a cut target, so the original path is returned
        // instead.
        if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return path;
        std::string target(buf, static_cast<size_t>(n));
        cur = target[0] == '/' ? target : joinPath(dirOf(cur), target);
    }
    return path;
}

std::string joinPath(const std::string& dir, const std::string& name) {
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out.append(dir).append(1, '/').append(name);
    return out;
}

std::string underRoot(const std::string& root, std::string_view abs_path) {
    // abs_path is appended as it is and must bring its own leading slash, which is why trailing
    // slashes of root are dropped.
    if (root.empty() || root == "/") return std::string(abs_path);
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    r.append(abs_path);
    return r;
}

}  // namespace fileutil
