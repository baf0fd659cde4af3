#include "measure/process_service.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <utility>

#include "platform/file_util.h"
#include "platform/text_util.h"

namespace {

constexpr double kBytesPerMiB = 1048576.0;

// More than any stat line the kernel writes; a status text with the
// longest lists of groups and cpus still fits the second.
constexpr size_t kStatMax = size_t{64} * 1024;
constexpr size_t kStatusMax = 1 << 20;
// The kernel's PF_KTHREAD in a stat line's flags.
constexpr uint64_t kKernelThread = 0x00200000;
constexpr double kFirstLifeMin = 0.1;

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

// The next token as a number, when the whole token is one.
template <typename T>
std::optional<T> wholeToken(std::string_view s, size_t& pos, std::optional<T> (*parse)(std::string_view, size_t&)) {
    std::string_view tok = nextToken(s, pos);
    size_t p = 0;
    auto v = parse(tok, p);
    if (!v || p != tok.size()) return std::nullopt;
    return v;
}

std::optional<uint64_t> tokenU64(std::string_view s, size_t& pos) { return wholeToken(s, pos, &textutil::parseU64); }
std::optional<int64_t> tokenI64(std::string_view s, size_t& pos) { return wholeToken(s, pos, &textutil::parseI64); }

// A /proc entry name that is a whole decimal pid.
std::optional<int> parsePid(std::string_view name) {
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

    // Fields as proc(5) numbers them: 3 state ... 9 flags, 14 utime, 15 stime, 24 rss.
    size_t pos = close + 1;
    if (!skipTokens(text, pos, 6)) return std::nullopt;
    auto flags = tokenU64(text, pos);
    if (!flags || !skipTokens(text, pos, 4)) return std::nullopt;
    auto utime = tokenU64(text, pos);
    auto stime = tokenU64(text, pos);
    if (!utime || !stime || !skipTokens(text, pos, 4)) return std::nullopt;
    auto threads = tokenI64(text, pos);  // 20
    if (!threads || !skipTokens(text, pos, 1)) return std::nullopt;
    auto start = tokenU64(text, pos);  // 22
    if (!start || !skipTokens(text, pos, 1)) return std::nullopt;
    auto rss = tokenI64(text, pos);
    if (!rss) return std::nullopt;
    st.flags = *flags;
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

NameKey processNameKey(const std::string& name) {
    gchar* folded = g_utf8_casefold(name.c_str(), -1);
    gchar* key = g_utf8_collate_key(folded, -1);
    auto out = std::make_shared<const std::string>(key);
    g_free(key);
    g_free(folded);
    return out;
}

std::optional<double> parseUptime(std::string_view text) {
    // "12345.67 54321.00": whole seconds, then hundredths.
    size_t p = 0;
    auto whole = textutil::parseU64(text, p);
    if (!whole) return std::nullopt;
    double v = static_cast<double>(*whole);
    if (p < text.size() && text[p] == '.') {
        double scale = 0.1;
        for (++p; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p, scale /= 10) v += (text[p] - '0') * scale;
    }
    if (p < text.size() && !isSpace(text[p])) return std::nullopt;
    return v;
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
    long ticks = ::sysconf(_SC_CLK_TCK);
    if (ticks > 0) clock_ticks_ = ticks;
    long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) page_size_ = page;
    proc_dir_ = fileutil::underRoot(root_, "/proc");
    uptime_path_ = fileutil::underRoot(root_, "/proc/uptime");
    if (auto b = parseBootTime(fileutil::readFile(fileutil::underRoot(root_, "/proc/stat")))) boot_time_ = *b;
    // The first real call then has counters to compare with.
    getProcesses();
}

bool ProcessService::readAt(int dir, const char* path, std::string& buf, size_t max_bytes) {
    const int fd = ::openat(dir, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool ok = fileutil::readAll(fd, buf, max_bytes, false);
    ::close(fd);
    return ok;
}

bool ProcessService::readUid(int dir, const char* entry, const PidStat& st, uid_t& uid) {
    if (on_procfs_) {
        // The kernel gives a process's directory its owner, which is far
        // cheaper to ask for than its status text. A process that may not
        // be dumped (a setuid program, one that said so) shows root's
        // there, and kernel threads are root's; for the rest the status
        // says who really owns it.
        struct stat sb {};
        if (::fstatat(dir, entry, &sb, 0) != 0) return false;
        if (sb.st_uid != 0 || (st.flags & kKernelThread) != 0) {
            uid = sb.st_uid;
            return true;
        }
    }
    path_.assign(entry).append("/status");
    if (!readAt(dir, path_.c_str(), status_buf_, kStatusMax)) return false;
    auto v = parseStatusUid(status_buf_);
    if (!v) return false;
    uid = *v;
    return true;
}

std::vector<ProcessUsage> ProcessService::getProcesses() {
    const auto now = clock_();
    const double elapsed = std::chrono::duration<double>(now - prev_timestamp_).count();
    const bool have_baseline = scans_ > 0;
    ++scans_;
    current_times_.clear();
    // About as many as last time: growing by doubling would hold up to twice
    // the rows, and a copy of them while it grows.
    std::vector<ProcessUsage> out;
    out.reserve(prev_times_.size() + prev_times_.size() / 16 + 16);
    // Seconds since boot, what a process's start is counted from.
    double uptime = -1;
    if (readAt(AT_FDCWD, uptime_path_.c_str(), stat_buf_, kStatMax)) {
        if (auto u = parseUptime(stat_buf_)) uptime = *u;
    }

    DIR* d = ::opendir(proc_dir_.c_str());
    if (!d) {
        prev_times_.clear();
        prev_timestamp_ = now;
        return out;
    }
    const int dir = ::dirfd(d);
    struct statfs fs {};
    on_procfs_ = ::fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;

    // Each entry stands alone: a process that ends or misbehaves while we read
    // it is skipped and the walk goes on.
    while (const dirent* e = ::readdir(d)) {
        auto pid = parsePid(e->d_name);
        if (!pid) continue;
        path_.assign(e->d_name).append("/stat");
        if (!readAt(dir, path_.c_str(), stat_buf_, kStatMax)) continue;
        auto st = parsePidStat(stat_buf_);
        if (!st) continue;
        // A process whose owner cannot be read by now has ended; without
        // its owner it would pass for root's, so it is left out.
        uid_t uid = 0;
        if (!readUid(dir, e->d_name, *st, uid)) continue;

        ProcTime& cur = current_times_[*pid];
        cur.utime = st->utime;
        cur.stime = st->stime;

        double cpu = 0.0;
        auto it = prev_times_.find(*pid);
        const uint64_t total = cur.utime + cur.stime;
        // Lower counters than last time mean a new process under a reused pid.
        const bool known = it != prev_times_.end() && it->second.utime + it->second.stime <= total;
        if (known && elapsed > 0) {
            const uint64_t ticks = total - (it->second.utime + it->second.stime);
            cpu = static_cast<double>(ticks) / static_cast<double>(clock_ticks_) / elapsed * 100.0;
        } else if (!known && have_baseline) {
            // First seen: its CPU time so far over the time it has run, so a
            // newcomer that works shows it at once.
            cpu = firstShare(total, st->start_ticks, st->threads, uptime);
        }
        if (it != prev_times_.end() && it->second.name == st->name) {
            cur.name = std::move(it->second.name);
            cur.key = std::move(it->second.key);
        } else {
            cur.name.assign(st->name);
            cur.key = processNameKey(textutil::sanitizeUtf8(st->name));
        }

        ProcessUsage& u = out.emplace_back();
        u.pid = *pid;
        // The kernel cuts names at 15 bytes, often in the middle of a character.
        u.name = textutil::sanitizeUtf8(st->name);
        u.user = userName(uid);
        u.cpu_usage = cpu;
        u.memory_mb = static_cast<double>(st->rss) * static_cast<double>(page_size_) / kBytesPerMiB;
        u.uid = uid;
        u.threads = static_cast<int>(std::min<int64_t>(st->threads, INT_MAX));
        if (boot_time_ > 0) u.start_time = boot_time_ + static_cast<int64_t>(st->start_ticks / clock_ticks_);
        u.start_ticks = st->start_ticks;
        u.name_key = cur.key;
    }
    ::closedir(d);

    // Gone processes drop out; the old map keeps only its buckets for the
    // next scan, not a second copy of every process until then.
    std::swap(prev_times_, current_times_);
    current_times_.clear();
    prev_timestamp_ = now;

    // Ties (most idle processes) in pid order, so rows do not shuffle from
    // one refresh to the next.
    std::sort(out.begin(), out.end(), [](const ProcessUsage& a, const ProcessUsage& b) {
        if (a.cpu_usage != b.cpu_usage) return a.cpu_usage > b.cpu_usage;
        return a.pid < b.pid;
    });
    return out;
}

double ProcessService::firstShare(uint64_t cpu_ticks, uint64_t start_ticks, int64_t threads, double uptime) const {
    if (uptime < 0) return 0.0;
    const double ticks = static_cast<double>(clock_ticks_);
    // A process a moment old has too few ticks to tell its share from
    // rounding: its life counts as at least a tenth of a second.
    const double lived = std::max(uptime - static_cast<double>(start_ticks) / ticks, kFirstLifeMin);
    const double share = static_cast<double>(cpu_ticks) / ticks / lived * 100.0;
    // No more than each of its threads on a core of its own.
    return std::min(share, 100.0 * static_cast<double>(std::max<int64_t>(threads, 1)));
}

const std::string& ProcessService::userName(uid_t uid) {
    auto it = user_cache_.find(uid);
    if (it != user_cache_.end()) return it->second;
    std::string text = fileutil::readFile(fileutil::underRoot(root_, "/etc/passwd"));
    auto name = passwdUserName(text, uid);
    return user_cache_.emplace(uid, name ? textutil::sanitizeUtf8(*name) : std::to_string(uid)).first->second;
}
