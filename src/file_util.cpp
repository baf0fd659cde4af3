/*
 * Wraps POSIX file calls and reports their failures as false or an empty result. The functions
 * keep no shared state, so no call order is required between them. Reading and writing loop over
 * partial transfers and interrupted calls, while the two path builders only compose strings and
 * never touch the disk.
 */
#include "file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace fileutil {

bool readFile(const std::string& path, std::string& buf, size_t max_bytes) {
    buf.clear();
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;

    // Files in /proc and /sys report size 0, so grow as we go.
    size_t used = 0;
    if (buf.capacity() < 4096) buf.reserve(4096);
    bool ok = true;
    for (;;) {
        // Doubles once the buffer is full, say from 4096 to 8192 bytes, but never asks for more
        // than max_bytes.
        if (used == buf.capacity() && used < max_bytes) buf.reserve(std::min(max_bytes, used * 2));
        size_t room = std::min(buf.capacity(), max_bytes) - used;
        // No room is left only when max_bytes has been read; a longer file is cut there and still
        // counts as success.
        if (room == 0) break;
        buf.resize(used + room);
        ssize_t n = ::read(fd, &buf[used], room);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    if (!ok) {
        buf.clear();
        return false;
    }
    // Drops the unused tail that resize added ahead of the last read.
    buf.resize(used);
    return true;
}

std::string readFile(const std::string& path) {
    std::string s;
    // An empty file and a failed read look the same to the caller here.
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

bool writeFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    std::string dir = ".";
    auto slash = path.rfind('/');
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" keeps ".".
    if (slash != std::string::npos) dir = slash == 0 ? "/" : path.substr(0, slash);

    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".tmp-%d-%d", static_cast<int>(::getpid()), attempt);
        tmp = path + suffix;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name already taken is worth another attempt, which changes the suffix.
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
    // The data must reach the disk before the rename, or a power loss could leave the new name on
    // incomplete contents.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Make the rename itself durable; a failure here no longer loses data.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

std::string underRoot(const std::string& root, std::string_view abs_path) {
    if (root.empty() || root == "/") return std::string(abs_path);
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    // No separator is added, so abs_path must start with a slash; trimming root first avoids a
    // doubled one.
    r.append(abs_path);
    return r;
}

}  // namespace fileutil

namespace fileutil {

bool ensurePrivateDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    // lstat describes a link itself rather than its target, so a link fails the directory test.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    // Mode 0755 leaves 055 under this mask and is tightened to 0700; 0700 leaves 0 and needs no
    // change.
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

std::string userTmpDirPath() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "/tmp/Trevanto-%u", static_cast<unsigned>(::getuid()));
    return buf;
}

}  // namespace fileutil
