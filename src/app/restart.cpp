#include "app/restart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Restart {
namespace {

std::string g_path;
bool g_pending = false;

const char kDeleted[] = " (deleted)";
const char kSelfExe[] = "/proc/self/exe";

bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string targetPath(const char* appimage, const std::string& exe_link, const Runnable& runnable) {
    if (appimage && *appimage && runnable(appimage)) return appimage;
    if (exe_link.empty()) return {};
    if (endsWith(exe_link, kDeleted)) {
        std::string plain = exe_link.substr(0, exe_link.size() - (sizeof kDeleted - 1));
        if (!plain.empty() && runnable(plain)) return plain;
        return kSelfExe;
    }
    return exe_link;
}

std::string currentTarget() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string link = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    return targetPath(std::getenv("APPIMAGE"), link, runnableFile);
}

bool runnableFile(const std::string& path) {
    // A directory passes the execute check too (as search permission).
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

void request(const std::string& path) {
    g_path = path;
    g_pending = !path.empty();
}

bool pending() { return g_pending; }

void execPending() {
    if (!g_pending) return;
    g_pending = false;
    std::string path = g_path;
    char* argv[] = {path.data(), nullptr};
    execv(path.c_str(), argv);
    // A file that is no program after all ($APPIMAGE naming some other
    // file, say): the image running now is always there to start again.
    if ((errno != ENOEXEC && errno != EACCES) || path == kSelfExe) return;
    std::string self = kSelfExe;
    argv[0] = self.data();
    execv(self.c_str(), argv);
}

}  // namespace Restart
