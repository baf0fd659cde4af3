#include "measure/cpu_service.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <optional>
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
    // x86 and some ARM kernels name the model; ARM kernels may name the SoC
    // ("Hardware"), POWER gives "cpu" and ARM boards give "Model" (the board,
    // the last resort). The first line of the best key present counts.
    constexpr std::string_view kKeys[] = {"model name", "Hardware", "cpu", "Model"};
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
            // "POWER7 (architected), altivec supported": the processor is
            // what comes before the remarks.
            if (kKeys[k] == "cpu") value = trimBlanks(value.substr(0, std::min(value.find(" ("), value.find(','))));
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

std::string armCoreSummary(std::string_view cpuinfo) {
    // Arm Ltd's own cores (implementer 0x41); util-linux's lscpu knows more.
    struct Part {
        unsigned id;
        const char* name;
    };
    static constexpr Part kParts[] = {
        {0xc07, "Cortex-A7"},   {0xc09, "Cortex-A9"},   {0xc0f, "Cortex-A15"},  {0xd03, "Cortex-A53"},
        {0xd04, "Cortex-A35"},  {0xd05, "Cortex-A55"},  {0xd07, "Cortex-A57"},  {0xd08, "Cortex-A72"},
        {0xd09, "Cortex-A73"},  {0xd0a, "Cortex-A75"},  {0xd0b, "Cortex-A76"},  {0xd0d, "Cortex-A77"},
        {0xd41, "Cortex-A78"},  {0xd44, "Cortex-X1"},   {0xd46, "Cortex-A510"}, {0xd47, "Cortex-A710"},
        {0xd48, "Cortex-X2"},   {0xd4d, "Cortex-A715"}, {0xd4e, "Cortex-X3"},   {0xd80, "Cortex-A520"},
        {0xd81, "Cortex-A720"}, {0xd82, "Cortex-X4"},
    };
    auto hexValue = [](std::string_view line) -> long {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return -1;
        std::string v(trimBlanks(line.substr(colon + 1)));
        char* end = nullptr;
        long n = std::strtol(v.c_str(), &end, 16);
        return end && end != v.c_str() && *end == '\0' ? n : -1;
    };
    // One implementer and part per processor block.
    std::vector<std::pair<unsigned, int>> counts;  // part, processors
    long implementer = -1;
    bool unknown = false;
    forEachLine(cpuinfo, [&](std::string_view line) {
        std::string_view key = trimBlanks(line.substr(0, line.find(':')));
        if (key == "CPU implementer") {
            implementer = hexValue(line);
        } else if (key == "CPU part") {
            long part = hexValue(line);
            if (implementer != 0x41 || part < 0) {
                unknown = true;
                return false;
            }
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == part; });
            if (it == counts.end()) counts.emplace_back(static_cast<unsigned>(part), 1);
            else ++it->second;
        }
        return true;
    });
    if (unknown || counts.empty()) return {};
    // The big cores first: Arm numbers each generation's larger core higher.
    std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string out;
    for (const auto& group : counts) {
        const unsigned part = group.first;
        auto known = std::find_if(std::begin(kParts), std::end(kParts), [&](const Part& p) { return p.id == part; });
        if (known == std::end(kParts)) return {};
        if (!out.empty()) out += " + ";
        out += std::to_string(group.second);
        out += "\u00d7 ";
        out += known->name;
    }
    return out;
}

std::string parseSocCompatible(std::string_view text) {
    // NUL-separated, the board first and the SoC last: "pine64,rockpro64",
    // "rockchip,rk3399".
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    size_t nul = text.rfind('\0');
    std::string_view soc = nul == std::string_view::npos ? text : text.substr(nul + 1);
    size_t comma = soc.find(',');
    if (comma == std::string_view::npos || comma + 1 >= soc.size()) return {};
    std::string out(trimBlanks(soc.substr(comma + 1)));
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) return {};
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string_view parseDeviceTreeModel(std::string_view text) { return trimBlanks(text.substr(0, text.find('\0'))); }

std::vector<int> parseCpuList(std::string_view list) {
    std::vector<int> cpus;
    std::string_view text = trimBlanks(textutil::firstLine(list));
    size_t pos = 0;
    while (pos < text.size()) {
        auto a = textutil::parseU64(text, pos);
        if (!a || *a > 4096) return {};
        uint64_t b = *a;
        if (pos < text.size() && text[pos] == '-') {
            ++pos;
            auto e = textutil::parseU64(text, pos);
            if (!e || *e < *a || *e > 4096) return {};
            b = *e;
        }
        for (uint64_t c = *a; c <= b; ++c) cpus.push_back(static_cast<int>(c));
        if (pos < text.size() && text[pos] != ',') return {};
        ++pos;
    }
    return cpus;
}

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
    std::string summary;
    // ARM kernels name no model: the cores say more than the SoC or board.
    if (cpuinfo.find("model name") == std::string::npos && !(summary = cpustat::armCoreSummary(cpuinfo)).empty()) {
        std::string compatible;
        fileutil::readFile(fileutil::underRoot(root_, "/proc/device-tree/compatible"), compatible, 4096);
        std::string soc = cpustat::parseSocCompatible(compatible);
        if (soc.empty()) {
            // "Hardware" names the SoC where the device tree does not.
            std::string_view hw = cpustat::parseCpuModel(cpuinfo);
            if (cpuinfo.find("Hardware") != std::string::npos && !hw.empty()) soc = std::string(hw);
        }
        if (!soc.empty()) summary = soc + " (" + summary + ")";
        model = summary;
    }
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
    markEfficiencyCores(cpu_numbers);
    std::sort(first_threads.begin(), first_threads.end());
    first_threads.erase(std::unique(first_threads.begin(), first_threads.end()), first_threads.end());
    physical_cores_ = first_threads.empty() ? total_cores_ : static_cast<int>(first_threads.size());
}

// Hybrid processors: Intel's kernel lists its E-cores as the cpu_atom PMU's
// CPUs; ARM kernels give each CPU a relative capacity; elsewhere the cores
// of a clearly lower maximum clock are the small ones. An E-core is level 2
// whatever its SMT place: small cores have no SMT on today's chips, and the
// colour tells the kind of core first.
void CPUService::markEfficiencyCores(const std::vector<int>& cpu_numbers) {
    const size_t n = perf_levels_.size();
    auto cpuAt = [&](size_t i) {
        return i < cpu_numbers.size() && cpu_numbers[i] >= 0 ? cpu_numbers[i] : static_cast<int>(i);
    };
    std::vector<bool> small(n, false);
    bool found = false;
    if (fileutil::readFile(fileutil::underRoot(root_, "/sys/devices/cpu_atom/cpus"), buf_)) {
        const std::vector<int> atoms = cpustat::parseCpuList(buf_);
        for (size_t i = 0; i < n; ++i) small[i] = std::find(atoms.begin(), atoms.end(), cpuAt(i)) != atoms.end();
        found = !atoms.empty();
    }
    for (const char* file : {"/cpu_capacity", "/cpufreq/cpuinfo_max_freq"}) {
        if (found) break;
        std::vector<uint64_t> values(n, 0);
        bool all = n > 0;
        for (size_t i = 0; i < n && all; ++i) {
            size_t pos = 0;
            const std::string path =
                fileutil::underRoot(root_, "/sys/devices/system/cpu/cpu" + std::to_string(cpuAt(i)) + file);
            std::optional<uint64_t> v;
            if (fileutil::readFile(path, buf_)) v = textutil::parseU64(buf_, pos);
            all = v && *v > 0;
            if (all) values[i] = *v;
        }
        if (!all) continue;
        const uint64_t top = *std::max_element(values.begin(), values.end());
        const uint64_t low = *std::min_element(values.begin(), values.end());
        // Favoured cores of one kind differ by a few per cent only.
        // Cores of one kind differ by a few per cent at most (favoured
        // cores), so only a core well below the top one is a small one.
        if (low * 10 > top * 8) continue;
        for (size_t i = 0; i < n; ++i) small[i] = values[i] * 10 <= top * 8;
        found = true;
    }
    for (size_t i = 0; i < n; ++i)
        if (small[i]) perf_levels_[i] = 2;
}
