// Stand-in command-line tools on PATH and ways to watch the children a test
// starts, for tests of code that runs tools (subprocess, the GPU service).
#pragma once

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_util.h"
#include "test_util.h"

namespace testutil {

// Puts the named fake tools, and nothing else, on PATH. They answer from the
// recorded files in the answers directory and log every call.
class FakeTools {
public:
    FakeTools(const std::vector<std::string>& tools, const std::string& answers) {
        if (const char* old = std::getenv("PATH")) {
            had_path_ = true;
            old_path_ = old;
        }
        for (const auto& t : tools)
            std::filesystem::create_symlink(fixtureDir("gpu-tools/" + t), bin_.path() + "/" + t);
        log_ = bin_.path() + "/calls.log";
        ::setenv("PATH", bin_.path().c_str(), 1);
        ::setenv("FAKE_GPU_TOOLS", answers.c_str(), 1);
        ::setenv("FAKE_GPU_LOG", log_.c_str(), 1);
    }
    ~FakeTools() {
        if (had_path_) ::setenv("PATH", old_path_.c_str(), 1);
        else ::unsetenv("PATH");
        ::unsetenv("FAKE_GPU_TOOLS");
        ::unsetenv("FAKE_GPU_LOG");
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::string text = fileutil::readFile(log_);
        size_t pos = 0;
        while (pos < text.size()) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            lines.push_back(text.substr(pos, nl - pos));
            pos = nl + 1;
        }
        return lines;
    }
    int count(const std::string& needle) const {
        auto c = calls();
        return static_cast<int>(std::count_if(
            c.begin(), c.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
    }
    // Process ids of the calls that mention needle.
    std::vector<pid_t> pids(const std::string& needle) const {
        std::vector<pid_t> out;
        for (const auto& l : calls())
            if (l.find(needle) != std::string::npos && l.rfind("pid=", 0) == 0) out.push_back(std::atoi(l.c_str() + 4));
        return out;
    }

private:
    TempDir bin_;
    std::string log_;
    std::string old_path_;
    bool had_path_ = false;
};

// Children of this test process, zombies included.
inline std::vector<pid_t> childrenOfUs() {
    std::vector<pid_t> kids;
    const pid_t me = ::getpid();
    for (const auto& name : fileutil::listDir("/proc")) {
        if (name.empty() || name[0] < '0' || name[0] > '9') continue;
        std::string stat = fileutil::readFile("/proc/" + name + "/stat");
        auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) continue;
        if (std::atoi(stat.c_str() + close + 4) == me) kids.push_back(std::atoi(name.c_str()));
    }
    return kids;
}

inline bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Runs the default main context until cond holds or timeout_ms pass.
inline bool spinUntil(const std::function<bool()>& cond, int timeout_ms) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(timeout_ms) * 1000;
    while (!cond()) {
        if (g_get_monotonic_time() > end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(2000);
    }
    return true;
}

}  // namespace testutil
