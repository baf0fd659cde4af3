#include "measure/cpu_service.h"

#include <algorithm>
#include <array>
#include <climits>
#include <iterator>
#include <utility>

#include "config/l10n.h"
#include "platform/counter_math.h"
#include "platform/file_util.h"
#include "platform/text_util.h"

namespace cpustat {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Calls f(line) for every line of text, without its '\n'.
template <typename F>
void forEachLine(std::string_view text, F&& f) {
    size_t pos = 0;
    std::string_view line;
    while (textutil::nextLine(text, pos, line))
        if (!f(line)) return;
}

}  // namespace

bool isPerCpuLine(std::string_view line) {
    return line.size() > 3 && line.compare(0, 3, "cpu") == 0 && !isBlank(line[3]);
}

void parseProcStat(std::string_view text, std::vector<CPUService::CpuTimes>& out, std::vector<int>* cpu_numbers) {
    out.clear();
    if (cpu_numbers) cpu_numbers->clear();
    forEachLine(text, [&](std::string_view line) {
        if (!isPerCpuLine(line)) return true;
        size_t pos = 3;
        if (cpu_numbers) {
            size_t p = pos;
            auto n = textutil::parseU64(line, p);
            bool whole_label = p == line.size() || isBlank(line[p]);
            cpu_numbers->push_back(n && whole_label && *n <= INT_MAX ? static_cast<int>(*n) : -1);
        }
        while (pos < line.size() && !isBlank(line[pos])) ++pos;

        CPUService::CpuTimes t;
        const std::array<uint64_t*, 8> fields = {&t.user,   &t.nice, &t.system,  &t.idle,
                                                 &t.iowait, &t.irq,  &t.softirq, &t.steal};
        for (uint64_t* field : fields) {
            auto v = textutil::parseU64(line, pos);
            if (!v) break;
            *field = *v;
        }
        out.push_back(t);
        return true;
    });
}

double busyPercent(const CPUService::CpuTimes& prev, const CPUService::CpuTimes& cur) {
    using countermath::saturatingSub;
    // Summed as doubles: eight saturated differences could overflow uint64.
    const double active = static_cast<double>(saturatingSub(cur.user, prev.user)) +
                          static_cast<double>(saturatingSub(cur.nice, prev.nice)) +
                          static_cast<double>(saturatingSub(cur.system, prev.system)) +
                          static_cast<double>(saturatingSub(cur.irq, prev.irq)) +
                          static_cast<double>(saturatingSub(cur.softirq, prev.softirq)) +
                          static_cast<double>(saturatingSub(cur.steal, prev.steal));
    const double total = active + static_cast<double>(saturatingSub(cur.idle, prev.idle)) +
                         static_cast<double>(saturatingSub(cur.iowait, prev.iowait));
    if (total <= 0.0) return 0.0;
    return std::clamp(active / total * 100.0, 0.0, 100.0);
}

namespace {

std::string_view trimBlanks(std::string_view s) {
    constexpr std::string_view kBlanks = " \t\r";
    size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::string_view parseCpuModel(std::string_view cpuinfo) {
    // x86 and some ARM kernels name the model; ARM boards give "Model" (the
    // board) or "Hardware" (the SoC), POWER gives "cpu". The first line of
    // the best key present counts.
    constexpr std::string_view kKeys[] = {"model name", "Model", "Hardware", "cpu"};
    constexpr size_t kNone = std::size(kKeys);
    size_t best = kNone;
    std::string_view model;
    forEachLine(cpuinfo, [&](std::string_view line) {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return true;
        std::string_view key = trimBlanks(line.substr(0, colon));
        for (size_t k = 0; k < best; ++k) {
            if (key != kKeys[k]) continue;
            // Old kernels pad the value with blanks.
            std::string_view value = trimBlanks(line.substr(colon + 1));
            if (!value.empty()) {
                best = k;
                model = value;
            }
            break;
        }
        return best != 0;
    });
    return model;
}

std::string_view parseDeviceTreeModel(std::string_view text) { return trimBlanks(text.substr(0, text.find('\0'))); }

int firstSibling(std::string_view list, int self) {
    size_t pos = 0;
    auto n = textutil::parseU64(textutil::firstLine(list), pos);
    if (!n || *n > INT_MAX) return self;
    return static_cast<int>(*n);
}

}  // namespace cpustat

CPUService::CPUService(std::string root)
    : root_(std::move(root)), stat_path_(fileutil::underRoot(root_, "/proc/stat")) {
    std::string cpuinfo;
    fileutil::readFile(fileutil::underRoot(root_, "/proc/cpuinfo"), cpuinfo);
    std::string_view model = cpustat::parseCpuModel(cpuinfo);
    std::string dt_model;
    if (model.empty()) {
        // ARM machines without any such line name the board in the device tree.
        fileutil::readFile(fileutil::underRoot(root_, "/proc/device-tree/model"), dt_model);
        model = cpustat::parseDeviceTreeModel(dt_model);
    }
    cpu_model_ = model.empty() ? L10n::tr("cpu.unknown") : textutil::sanitizeUtf8(model);

    std::vector<int> cpu_numbers;
    fileutil::readFile(stat_path_, buf_);
    cpustat::parseProcStat(buf_, cur_times_, &cpu_numbers);
    total_cores_ = static_cast<int>(cur_times_.size());
    detectTopology(cpu_numbers);

    // Priming sample: the first real reading then has counters to compare with.
    getPerCoreUsage();
}

double CPUService::smoothUsage(double prev, double raw) {
    const double alpha = raw > prev ? ema_up_ : ema_down_;
    return alpha * raw + (1.0 - alpha) * prev;
}

std::vector<CoreUsage> CPUService::getPerCoreUsage() {
    stat_file_.read(buf_);
    cpustat::parseProcStat(buf_, cur_times_);

    const size_t n = cur_times_.size();
    if (smoothed_usage_.size() < n) smoothed_usage_.resize(n, 0.0);

    std::vector<CoreUsage> result;
    result.reserve(n);
    double raw_total = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double raw = i < prev_times_.size() ? cpustat::busyPercent(prev_times_[i], cur_times_[i]) : 0.0;
        raw_total += raw;
        double& smoothed = smoothed_usage_[i];
        smoothed = smoothUsage(smoothed, raw);
        const int level = i < perf_levels_.size() ? perf_levels_[i] : 0;
        result.push_back(CoreUsage{static_cast<int>(i), smoothed, level});
    }
    if (!result.empty()) avg_usage_ = raw_total / static_cast<double>(result.size());
    prev_times_.swap(cur_times_);
    return result;
}

void CPUService::detectTopology(const std::vector<int>& cpu_numbers) {
    perf_levels_.assign(static_cast<size_t>(std::max(total_cores_, 0)), 0);
    if (total_cores_ < 1) {
        physical_cores_ = total_cores_;
        return;
    }
    // Looked up by the CPU's own number: with a CPU offline, position i is
    // not CPU i.
    std::vector<int> first_threads;
    for (size_t i = 0; i < perf_levels_.size(); ++i) {
        const int cpu = i < cpu_numbers.size() && cpu_numbers[i] >= 0 ? cpu_numbers[i] : static_cast<int>(i);
        const std::string path = fileutil::underRoot(
            root_, "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/thread_siblings_list");
        if (!fileutil::readFile(path, buf_)) continue;
        if (cpustat::firstSibling(buf_, cpu) != cpu) {
            perf_levels_[i] = 1;
        } else {
            first_threads.push_back(cpu);
        }
    }
    std::sort(first_threads.begin(), first_threads.end());
    first_threads.erase(std::unique(first_threads.begin(), first_threads.end()), first_threads.end());
    physical_cores_ = first_threads.empty() ? total_cores_ : static_cast<int>(first_threads.size());
}
