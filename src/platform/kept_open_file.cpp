#include "platform/kept_open_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_util.h"

namespace fileutil {

namespace {

int openForReading(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

KeptOpenFile::KeptOpenFile(KeptOpenFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), check_names_(other.check_names_) {}

KeptOpenFile& KeptOpenFile::operator=(KeptOpenFile&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
        check_names_ = other.check_names_;
    }
    return *this;
}

void KeptOpenFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool KeptOpenFile::open() {
    close();
    if (path_.empty()) return false;
    fd_ = openForReading(path_);
    if (fd_ < 0) return false;
    // The kernel's own files keep their descriptors valid for as long as the
    // file exists and fail reads once it is gone; anything else may be
    // replaced under its name without the old descriptor noticing.
    struct statfs fs;
    check_names_ = ::fstatfs(fd_, &fs) != 0 || (fs.f_type != static_cast<decltype(fs.f_type)>(PROC_SUPER_MAGIC) &&
                                                fs.f_type != static_cast<decltype(fs.f_type)>(SYSFS_MAGIC));
    return true;
}

bool KeptOpenFile::stillNamed() const {
    if (!check_names_) return true;
    struct stat st;
    return ::fstat(fd_, &st) == 0 && st.st_nlink > 0;
}

bool KeptOpenFile::read(std::string& buf, size_t max_bytes) {
    if (fd_ >= 0 && stillNamed() && readAll(fd_, buf, max_bytes, true)) return true;
    // First read, or the kept descriptor failed: from the path again, with
    // plain reads from the fresh descriptor's start.
    if (open() && readAll(fd_, buf, max_bytes, false)) return true;
    close();
    buf.clear();
    return false;
}

}  // namespace fileutil
