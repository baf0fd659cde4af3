// Small, non-throwing file helpers shared by the services and the stores.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace fileutil {

// Reads the whole file (up to max_bytes) into buf, reusing its capacity.
// Retries EINTR; returns false and leaves buf empty on any failure.
bool readFile(const std::string& path, std::string& buf, size_t max_bytes = 1 << 20);

// Convenience form: the file's text, or an empty string on failure.
std::string readFile(const std::string& path);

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
