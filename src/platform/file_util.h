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

// readFile for files a user keeps: only a regular file is read, and opening
// never waits (a FIFO in its place fails at once instead of hanging).
bool readRegularFile(const std::string& path, std::string& buf, size_t max_bytes = 1 << 20);

// Reads fd to its end (up to max_bytes) into buf, reusing its capacity, as
// readFile() does; retries EINTR, and on failure returns false with buf empty.
// positional: with pread from offset 0, whatever the descriptor's offset;
// else with read from the descriptor's offset. The descriptor stays open.
bool readAll(int fd, std::string& buf, size_t max_bytes, bool positional);

// Names of the entries of a directory (without "." and ".."), in the order
// the listing gives them; empty on failure.
std::vector<std::string> listDir(const std::string& path);

// Writes data to a new temporary file in the same directory (O_EXCL,
// O_NOFOLLOW) and renames it over path, so a reader sees the old file or the
// new one, never a part. The temporary file is work_path when given and free,
// else "<work_path or path>.tmp-<pid>-<n>". When durable, the file and then
// the rename are flushed to disk first; without, a crash may lose the new
// file (for files that are rewritten soon anyway). On failure the temporary
// file is removed, the old file stays as it was and false is returned.
bool writeFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644, bool durable = true,
                     const std::string& work_path = {});

// Removes what an interrupted writeFileAtomic(path) left beside path: the
// temporary files of processes that no longer run (or of this one). Other
// files are not touched.
void removeStaleTemps(const std::string& path);

// Where a write to path lands: path itself, or the end of the chain of
// symbolic links it starts (relative targets taken from each link's own
// directory). A chain longer than 40 links gives path unchanged.
std::string resolveLinks(const std::string& path);

// Joins a root directory and an absolute path ("/" + "/proc/stat" gives
// "/proc/stat", "/tmp/fx" + "/proc/stat" gives "/tmp/fx/proc/stat").
std::string underRoot(const std::string& root, std::string_view abs_path);

// "dir/name", built in one allocation (directory walks call it per entry).
std::string joinPath(const std::string& dir, const std::string& name);

}  // namespace fileutil
