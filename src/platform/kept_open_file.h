// A file kept open between readings, for the /proc and /sys files read on
// every refresh.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace fileutil {

// A file read again and again, such as a /proc or /sys file read on every
// refresh. The descriptor is opened on the first read (O_CLOEXEC) and kept;
// each later read is a pread from offset 0, which makes the kernel generate
// a fresh text, so a reading costs no path lookup and no open or close.
//
// When a read through the kept descriptor fails (a sysfs file whose device
// went away answers ENODEV), the file is opened anew by its path and read
// once more. On filesystems other than proc and sysfs the descriptor is also
// dropped when its file lost its last name, so a file removed or replaced by
// a rename, as tests do in their trees, is read from the path again. A
// failed read leaves buf empty and nothing open; the next read tries again.
class KeptOpenFile {
public:
    KeptOpenFile() = default;
    explicit KeptOpenFile(std::string path) : path_(std::move(path)) {}
    ~KeptOpenFile() { close(); }
    KeptOpenFile(KeptOpenFile&& other) noexcept;
    KeptOpenFile& operator=(KeptOpenFile&& other) noexcept;
    KeptOpenFile(const KeptOpenFile&) = delete;
    KeptOpenFile& operator=(const KeptOpenFile&) = delete;

    // The whole file (up to max_bytes) into buf, reusing its capacity;
    // false and buf empty on any failure, as readFile().
    bool read(std::string& buf, size_t max_bytes = 1 << 20);

    const std::string& path() const { return path_; }
    bool isOpen() const { return fd_ >= 0; }
    void close();

private:
    bool open();
    bool stillNamed() const;

    std::string path_;
    int fd_ = -1;
    bool check_names_ = false;  // not proc or sysfs: watch for removal
};

}  // namespace fileutil
