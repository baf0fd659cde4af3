#include "measure/process_service.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <utility>

#include "platform/file_util.h"
#include "platform/text_util.h"

namespace {

constexpr double kBytesPerMiB = 1048576.0;

// The Uid line sits near the top of a status file; reading only its head
// spares copying the rest (signal masks, cpu lists) for every process.
constexpr size_t kStatusHead = 1024;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The next white-space separated word from pos; empty at the end.
std::string_view nextToken(std::string_view s, size_t& pos) {
    while (pos < s.size() && isSpace(s[pos])) ++pos;
    size_t b = pos;
    while (pos < s.size() && !isSpace(s[pos])) ++pos;
    return s.substr(b, pos - b);
}

bool skipTokens(std::string_view s, size_t& pos, int n) {
    for (int i = 0; i < n; ++i)
        if (nextToken(s, pos).empty()) return false;
    return true;
}

std::optional<uint64_t> tokenU64(std::string_view s, size_t& pos) {
    std::string_view tok = nextToken(s, pos);
    size_t p = 0;
    auto v = textutil::parseU64(tok, p);
    if (!v || p != tok.size()) return std::nullopt;
    return v;
}

std::optional<int64_t> tokenI64(std::string_view s, size_t& pos) {
    std::string_view tok = nextToken(s, pos);
    size_t p = 0;
    auto v = textutil::parseI64(tok, p);
    if (!v || p != tok.size()) return std::nullopt;
    return v;
}

// A /proc entry name that is a whole decimal pid.
std::optional<int> parsePid(const std::string& name) {
    if (name.empty() || name.size() > 10) return std::nullopt;
    int64_t v = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > INT_MAX) return std::nullopt;
    return static_cast<int>(v);
}

}  // namespace

std::optional<PidStat> parsePidStat(std::string_view text) {
    // The name may hold any bytes, blanks, parentheses and line breaks
    // included, but nothing after it holds a ')'.
    size_t open = text.find('(');
    size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
    PidStat st;
    st.name = text.substr(open + 1, close - open - 1);

    // Fields as proc(5) numbers them: 3 state ... 14 utime, 15 stime, 24 rss.
    size_t pos = close + 1;
    if (!skipTokens(text, pos, 11)) return std::nullopt;
    auto utime = tokenU64(text, pos);
    auto stime = tokenU64(text, pos);
    if (!utime || !stime || !skipTokens(text, pos, 4)) return std::nullopt;
    auto threads = tokenI64(text, pos);  // 20
    if (!threads || !skipTokens(text, pos, 1)) return std::nullopt;
    auto start = tokenU64(text, pos);  // 22
    if (!start || !skipTokens(text, pos, 1)) return std::nullopt;
    auto rss = tokenI64(text, pos);
    if (!rss) return std::nullopt;
    st.utime = *utime;
    st.stime = *stime;
    st.rss = std::max<int64_t>(*rss, 0);
    st.threads = std::max<int64_t>(*threads, 0);
    st.start_ticks = *start;
    return st;
}

std::optional<uid_t> parseStatusUid(std::string_view text) {
    constexpr std::string_view kKey = "Uid:";
    size_t pos = 0;
    std::string_view line;
    while (textutil::nextLine(text, pos, line)) {
        if (line.substr(0, kKey.size()) == kKey) {
            size_t p = kKey.size();
            auto v = textutil::parseU64(line, p);
            if (!v || *v > UINT32_MAX || (p < line.size() && !isSpace(line[p]))) return std::nullopt;
            return static_cast<uid_t>(*v);
        }
    }
    return std::nullopt;
}

std::string processNameKey(const std::string& name) {
    gchar* folded = g_utf8_casefold(name.c_str(), -1);
    gchar* key = g_utf8_collate_key(folded, -1);
    std::string out(key);
    g_free(key);
    g_free(folded);
    return out;
}

std::optional<int64_t> parseBootTime(std::string_view text) {
    constexpr std::string_view kKey = "btime ";
    size_t pos = 0;
    std::string_view line;
    while (textutil::nextLine(text, pos, line)) {
        if (line.substr(0, kKey.size()) != kKey) continue;
        size_t p = kKey.size();
        auto v = textutil::parseI64(line, p);
        if (!v || *v < 0) return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::optional<std::string_view> passwdUserName(std::string_view text, uid_t uid) {
    const std::string want = std::to_string(uid);
    size_t pos = 0;
    std::string_view line;
    while (textutil::nextLine(text, pos, line)) {
        size_t c1 = line.find(':');
        if (c1 == std::string_view::npos) continue;
        size_t c2 = line.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        size_t c3 = line.find(':', c2 + 1);
        if (c3 == std::string_view::npos) continue;
        if (line.substr(c2 + 1, c3 - c2 - 1) == want) return line.substr(0, c1);
    }
    return std::nullopt;
}

ProcessService::ProcessService(std::string root)
    : ProcessService(std::move(root), [] { return std::chrono::steady_clock::now(); }) {}

ProcessService::ProcessService(std::string root, Clock clock) : root_(std::move(root)), clock_(std::move(clock)) {
    prev_timestamp_ = clock_();
    current_uid_ = ::getuid();
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks > 0) clock_ticks_ = ticks;
    long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) page_size_ = page;
    proc_dir_ = fileutil::underRoot(root_, "/proc");
    if (auto b = parseBootTime(fileutil::readFile(fileutil::underRoot(root_, "/proc/stat")))) boot_time_ = *b;
    // The first real call then has counters to compare with.
    getProcesses();
}

bool ProcessService::readUid(int pid, uid_t& uid) {
    char digits[16];
    auto res = std::to_chars(digits, digits + sizeof digits, pid);
    path_.assign(proc_dir_).append("/").append(digits, res.ptr).append("/status");
    if (!fileutil::readFile(path_, status_buf_, kStatusHead)) return false;
    std::string_view text = status_buf_;
    if (text.size() == kStatusHead) {
        // Cut off; trust only whole lines, or read the whole file.
        size_t nl = text.rfind('\n');
        auto v = nl == std::string_view::npos ? std::nullopt : parseStatusUid(text.substr(0, nl + 1));
        if (v) {
            uid = *v;
            return true;
        }
        if (!fileutil::readFile(path_, status_buf_)) return false;
        text = status_buf_;
    }
    auto v = parseStatusUid(text);
    if (!v) return false;
    uid = *v;
    return true;
}

ProcessLists ProcessService::getProcesses() {
    const auto now = clock_();
    const double elapsed = std::chrono::duration<double>(now - prev_timestamp_).count();
    current_times_.clear();
    procs_.clear();

    // Each entry stands alone: a process that ends or misbehaves while we read
    // it is skipped and the walk goes on.
    for (const std::string& entry : fileutil::listDir(proc_dir_)) {
        auto pid = parsePid(entry);
        if (!pid) continue;
        path_.assign(proc_dir_).append("/").append(entry).append("/stat");
        if (!fileutil::readFile(path_, stat_buf_)) continue;
        auto st = parsePidStat(stat_buf_);
        if (!st) continue;

        ProcTime& cur = current_times_[*pid];
        cur.utime = st->utime;
        cur.stime = st->stime;

        double cpu = 0.0;
        auto it = prev_times_.find(*pid);
        const uint64_t total = cur.utime + cur.stime;
        // Lower counters than last time mean a new process under a reused pid.
        if (elapsed > 0 && it != prev_times_.end() && it->second.utime + it->second.stime <= total) {
            const uint64_t ticks = total - (it->second.utime + it->second.stime);
            cpu = static_cast<double>(ticks) / static_cast<double>(clock_ticks_) / elapsed * 100.0;
        }
        if (it != prev_times_.end() && it->second.name == st->name) {
            cur.name = std::move(it->second.name);
            cur.key = std::move(it->second.key);
        } else {
            cur.name.assign(st->name);
            cur.key = processNameKey(textutil::sanitizeUtf8(st->name));
        }

        LightProc& p = procs_.emplace_back();
        p.pid = *pid;
        p.name.assign(st->name);
        p.key = cur.key;
        p.cpu_usage = cpu;
        p.memory_mb = static_cast<double>(st->rss) * static_cast<double>(page_size_) / kBytesPerMiB;
        p.threads = static_cast<int>(std::min<int64_t>(st->threads, INT_MAX));
        p.start_ticks = st->start_ticks;
    }

    // Gone processes drop out; the old map's buckets serve the next scan.
    std::swap(prev_times_, current_times_);
    prev_timestamp_ = now;

    order_.clear();
    for (LightProc& p : procs_) order_.push_back(&p);
    // Ties (most idle processes) in pid order, so rows do not shuffle from
    // one refresh to the next.
    std::sort(order_.begin(), order_.end(), [](const LightProc* a, const LightProc* b) {
        if (a->cpu_usage != b->cpu_usage) return a->cpu_usage > b->cpu_usage;
        return a->pid < b->pid;
    });

    // A process whose status is gone by now has ended; without its owner it
    // would pass for root's, so it is left out.
    ProcessLists lists;
    lists.top.reserve(order_.size());
    for (LightProc* p : order_) {
        if (!readUid(p->pid, p->uid)) continue;
        ProcessUsage& row = lists.top.emplace_back(toUsage(*p));
        if (row.uid == current_uid_) lists.user.push_back(row);
    }
    return lists;
}

ProcessUsage ProcessService::toUsage(const LightProc& p) {
    ProcessUsage u;
    u.pid = p.pid;
    // The kernel cuts names at 15 bytes, often in the middle of a character.
    u.name = textutil::sanitizeUtf8(p.name);
    u.user = getUserName(p.uid);
    u.cpu_usage = p.cpu_usage;
    u.memory_mb = p.memory_mb;
    u.uid = p.uid;
    u.threads = p.threads;
    if (boot_time_ > 0) u.start_time = boot_time_ + static_cast<int64_t>(p.start_ticks / clock_ticks_);
    u.name_key = p.key;
    return u;
}

std::string ProcessService::getUserName(uid_t uid) {
    auto it = user_cache_.find(uid);
    if (it != user_cache_.end()) return it->second;
    std::string text = fileutil::readFile(fileutil::underRoot(root_, "/etc/passwd"));
    auto name = passwdUserName(text, uid);
    std::string result = name ? textutil::sanitizeUtf8(*name) : std::to_string(uid);
    user_cache_.emplace(uid, result);
    return result;
}
