#include "platform/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fileutil {
namespace {

// Directories this process created for itself, removed again at quit.
std::vector<std::string>& madeDirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

void rememberMade(const std::string& path) {
    auto& dirs = madeDirs();
    if (std::find(dirs.begin(), dirs.end(), path) == dirs.end()) dirs.push_back(path);
}

bool isOwnPrivateDir(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

bool ensurePrivateDir(const std::string& path, bool* made) {
    if (made) *made = false;
    bool created = ::mkdir(path.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) return false;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    if (made) *made = created;
    return true;
}

std::string userTmpDirPath() {
    char buf[64];
    std::snprintf(buf, sizeof buf, "/tmp/Trevanto-%u", static_cast<unsigned>(::getuid()));
    return buf;
}

std::string runtimeDir() {
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    if (rt == nullptr || rt[0] != '/') return {};
    struct stat st;
    if (::stat(rt, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
    if (::access(rt, W_OK | X_OK) != 0) return {};
    return rt;
}

std::string sharedPrivateDir() {
    std::string rt = runtimeDir();
    if (!rt.empty()) return rt;
    std::string dir = userTmpDirPath();
    bool made = false;
    if (!ensurePrivateDir(dir, &made)) return {};
    if (made) rememberMade(dir);
    return dir;
}

std::string privateDir() {
    std::string dir = sharedPrivateDir();
    if (!dir.empty()) return dir;
    // Somebody else holds the usual name: one directory of our own for the
    // whole process, not one per caller.
    static std::string own;
    if (!own.empty() && isOwnPrivateDir(own)) return own;
    std::string tmpl = userTmpDirPath() + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) return {};
    own = tmpl;
    rememberMade(own);
    return own;
}

void removeMadePrivateDirs() {
    auto& dirs = madeDirs();
    // rmdir leaves a directory that still holds something, such as a crash
    // report or settings, alone.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) ::rmdir(it->c_str());
    dirs.clear();
}

}  // namespace fileutil
