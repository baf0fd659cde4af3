// Small, non-throwing file helpers shared by the services and the stores.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fileutil {

// Reads the whole file (up to max_bytes) into buf, reusing its capacity.
// Retries EINTR; returns false and leaves buf empty on any failure.
bool readFile(const std::string& path, std::string& buf, size_t max_bytes = 1 << 20);

// Convenience form: the file's text, or an empty string on failure.
std::string readFile(const std::string& path);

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

// Names of the entries of a directory (without "." and ".."), in the order
// the listing gives them; empty on failure.
std::vector<std::string> listDir(const std::string& path);

// Writes data to a new temporary file in the same directory (O_EXCL,
// O_NOFOLLOW), flushes it to disk and renames it over path. On failure the
// temporary file is removed, the old file stays as it was and false is
// returned.
bool writeFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);

// Joins a root directory and an absolute path ("/" + "/proc/stat" gives
// "/proc/stat", "/tmp/fx" + "/proc/stat" gives "/tmp/fx/proc/stat").
std::string underRoot(const std::string& root, std::string_view abs_path);

}  // namespace fileutil

namespace fileutil {

// Creates (mode 0700) or accepts the directory at path only when it is a real
// directory, not a link, owned by the calling user and closed to others.
bool ensurePrivateDir(const std::string& path);

// "/tmp/Trevanto-<uid>": the private per-user directory under /tmp used when
// the session has no runtime directory. Not created here.
std::string userTmpDirPath();

}  // namespace fileutil
