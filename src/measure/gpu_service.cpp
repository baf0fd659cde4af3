#include "measure/gpu_service.h"

#include <dirent.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "config/l10n.h"
#include "platform/file_util.h"
#include "platform/text_util.h"

namespace {

// nvidia-smi can hang inside the kernel; no tool gets longer than this, and a
// tool that needed killing is left alone for a while.
constexpr unsigned kToolTimeoutMs = 2000;
constexpr unsigned kToolBackoffMs = 30000;

constexpr size_t kMaxAmdProcesses = 10;
constexpr size_t kMaxToolLine = 255;

const char* const kNvidiaSmi = "nvidia-smi";
const char* const kCsvFormat = "--format=csv,noheader,nounits";
const char* const kNameQuery = "--query-gpu=name";
const char* const kUtilQuery = "--query-gpu=utilization.gpu,utilization.memory,utilization.encoder";
const char* const kAppsQuery = "--query-compute-apps=pid,name,used_gpu_memory";

// fdinfo keys, best first: drm-memory-* is the older alias of drm-resident-*;
// drm-total-* (allocated, not necessarily resident) is the last resort.
// See the kernel's Documentation/gpu/drm-usage-stats.rst.
constexpr std::string_view kVramKeys[] = {"drm-memory-vram", "drm-resident-vram", "drm-total-vram"};
constexpr std::string_view kGttKeys[] = {"drm-memory-gtt", "drm-resident-gtt", "drm-total-gtt"};
constexpr std::string_view kPdevKey = "drm-pdev";
constexpr int kNoKey = 3;

template <typename F>
void forEachLine(std::string_view text, F&& f) {
    size_t pos = 0;
    std::string_view line;
    while (textutil::nextLine(text, pos, line)) f(line);
}

std::string_view trimBlanks(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    size_t e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

int clampInt(int64_t v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

int parseIntField(std::string_view field) {
    size_t pos = 0;
    auto v = textutil::parseI64(field, pos);
    return v ? clampInt(*v) : 0;
}

uint64_t saturatingMul(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
    return a * b;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// "<uint> [KiB|MiB]", bytes without a unit. Any other unit is not guessed at.
std::optional<uint64_t> parseSizeBytes(std::string_view value) {
    size_t pos = 0;
    auto n = textutil::parseU64(value, pos);
    if (!n) return std::nullopt;
    std::string_view unit = trimBlanks(value.substr(pos));
    if (unit.empty()) return *n;
    if (unit == "KiB") return saturatingMul(*n, 1024);
    if (unit == "MiB") return saturatingMul(*n, uint64_t{1024} * 1024);
    return std::nullopt;
}

std::string sanitizedLine(std::string_view line) {
    if (line.size() > kMaxToolLine) line = line.substr(0, kMaxToolLine);
    return textutil::sanitizeUtf8(line);
}

}  // namespace

std::string shortenGPUName(const std::string& long_name) {
    struct VendorPrefix {
        std::string_view long_prefix;
        std::string_view short_prefix;
    };
    // The bracketed AMD row comes first so that the longer prefix wins.
    static constexpr VendorPrefix vendors[] = {
        {"Advanced Micro Devices, Inc. [AMD/ATI] ", "AMD "},
        {"Advanced Micro Devices, Inc. ", "AMD "},
        {"NVIDIA Corporation ", "NVIDIA "},
        {"Intel Corporation ", "Intel "},
    };
    // Chips the PCI name database knows only by number.
    struct Alias {
        std::string_view device_id;
        std::string_view name;
    };
    static constexpr Alias aliases[] = {
        {"150e", "AMD Radeon 890M"},
        {"150d", "AMD Radeon 890M"},
        {"1506", "AMD Radeon RX 9070"},
        {"1507", "AMD Radeon RX 9070 XT"},
    };

    std::string s = long_name;
    auto rev = s.find("(rev ");
    if (rev != std::string::npos) s.erase(rev);

    for (const auto& v : vendors) {
        if (s.compare(0, v.long_prefix.size(), v.long_prefix) == 0) {
            s.replace(0, v.long_prefix.size(), v.short_prefix);
            break;
        }
    }

    for (const auto& a : aliases) {
        std::string pattern = "Device ";
        pattern.append(a.device_id);
        if (s.find(pattern) != std::string::npos) {
            s = std::string(a.name);
            break;
        }
    }

    size_t end = s.find_last_not_of(' ');
    if (end == std::string::npos) return long_name;
    s.erase(end + 1);
    s.erase(0, s.find_first_not_of(' '));
    return s;
}

std::string parsePciSlotName(std::string_view uevent) {
    constexpr std::string_view kKey = "PCI_SLOT_NAME=";
    std::string slot;
    bool found = false;
    forEachLine(uevent, [&](std::string_view line) {
        if (found || line.substr(0, kKey.size()) != kKey) return;
        found = true;
        slot = std::string(trimBlanks(line.substr(kKey.size())));
    });
    return slot;
}

std::string parseLspciName(std::string_view out) {
    std::string_view line = textutil::firstLine(out);
    if (line.size() > kMaxToolLine) line = line.substr(0, kMaxToolLine);
    auto sep = line.rfind(": ");
    if (sep != std::string_view::npos) line = line.substr(sep + 2);
    return textutil::sanitizeUtf8(line);
}

std::vector<std::string> parseNvidiaNames(std::string_view out) {
    std::vector<std::string> names;
    forEachLine(out, [&](std::string_view line) {
        if (!line.empty()) names.push_back(sanitizedLine(line));
    });
    return names;
}

std::vector<NvidiaUtilization> parseNvidiaUtilization(std::string_view out) {
    std::vector<NvidiaUtilization> rows;
    forEachLine(out, [&](std::string_view line) {
        if (line.empty()) return;
        int fields[3] = {0, 0, 0};
        size_t pos = 0;
        for (int i = 0; i < 3 && pos <= line.size(); ++i) {
            size_t comma = line.find(',', pos);
            if (comma == std::string_view::npos) comma = line.size();
            fields[i] = parseIntField(line.substr(pos, comma - pos));
            pos = comma + 1;
        }
        rows.push_back({fields[0], fields[1], fields[2]});
    });
    return rows;
}

std::vector<GPUProcessUsage> parseNvidiaComputeApps(std::string_view out) {
    std::vector<GPUProcessUsage> procs;
    forEachLine(out, [&](std::string_view line) {
        size_t pos = 0;
        auto pid = textutil::parseI64(line, pos);
        if (!pid || *pid < 0 || *pid > std::numeric_limits<int>::max()) return;
        textutil::skipSpaces(line, pos);
        if (pos >= line.size() || line[pos] != ',') return;
        size_t comma = line.find(',', pos + 1);
        if (comma == std::string_view::npos) return;
        std::string_view name = trimBlanks(line.substr(pos + 1, comma - pos - 1));
        if (name.empty()) return;
        if (name.size() > kMaxToolLine) name = name.substr(0, kMaxToolLine);
        pos = comma + 1;
        auto mem = textutil::parseU64(line, pos);
        if (!mem) return;
        procs.push_back({static_cast<int>(*pid), textutil::sanitizeUtf8(name), *mem});
    });
    return procs;
}

bool onlyPlaceholderGPU(const std::vector<GPUInfo>& gpus) {
    return gpus.size() == 1 && gpus.front().type == GPUInfo::Type::None;
}

uint64_t DrmFdinfo::totalKiB() const { return saturatingAdd(vram_bytes, gtt_bytes) / 1024; }

DrmFdinfo parseDrmFdinfo(std::string_view text) {
    DrmFdinfo info;
    int vram_rank = kNoKey;
    int gtt_rank = kNoKey;
    forEachLine(text, [&](std::string_view line) {
        auto colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view key = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        if (key == kPdevKey) {
            info.pdev = std::string(trimBlanks(value));
            return;
        }
        for (int r = 0; r < kNoKey; ++r) {
            if (r < vram_rank && key == kVramKeys[r]) {
                if (auto b = parseSizeBytes(value)) {
                    info.vram_bytes = *b;
                    vram_rank = r;
                    info.client = true;
                }
                return;
            }
            if (r < gtt_rank && key == kGttKeys[r]) {
                if (auto b = parseSizeBytes(value)) {
                    info.gtt_bytes = *b;
                    gtt_rank = r;
                    info.client = true;
                }
                return;
            }
        }
    });
    return info;
}

GPUService::GPUService(std::string root)
    : root_(std::move(root)),
      nvidia_util_({kNvidiaSmi, kUtilQuery, kCsvFormat}, kToolTimeoutMs, kToolBackoffMs),
      nvidia_apps_({kNvidiaSmi, kAppsQuery, kCsvFormat}, kToolTimeoutMs, kToolBackoffMs) {
    detectGPUs();
    nvidia_apps_.on_answer = [this] {
        if (on_processes_answer) on_processes_answer();
    };
}

void GPUService::applyProcessAnswer(std::vector<GPUUsage>& usages) {
    if (!have_nvidia_) return;
    nvidia_procs_ = parseNvidiaComputeApps(nvidia_apps_.latest());
    for (size_t i = 0; i < gpus_.size() && i < usages.size(); ++i)
        if (gpus_[i].type == GPUInfo::Type::NVIDIA) usages[i].processes = nvidia_procs_;
}

GPUService::~GPUService() = default;

void GPUService::detectGPUs() {
    if (!subprocess::findProgram(kNvidiaSmi).empty()) {
        subprocess::Result r = subprocess::run({kNvidiaSmi, kNameQuery, kCsvFormat}, kToolTimeoutMs);
        // A driver that is not loaded makes the tool print its complaint on
        // standard output and exit non-zero; that is no card name.
        if (r.status == subprocess::Status::Ok) {
            for (const auto& name : parseNvidiaNames(r.out)) {
                CardFiles f;
                f.nvidia_index = files_.size();
                gpus_.push_back({GPUInfo::Type::NVIDIA, shortenGPUName(name), ""});
                files_.push_back(std::move(f));
                have_nvidia_ = true;
            }
        }
    }

    try {
        const std::string drm = "/sys/class/drm";
        const bool have_lspci = !subprocess::findProgram("lspci").empty();
        for (const auto& entry : fileutil::listDir(fileutil::underRoot(root_, drm))) {
            if (entry.compare(0, 4, "card") != 0 || entry.find('-') != std::string::npos) continue;
            const std::string card_path = fileutil::joinPath(drm, entry);
            const std::string device_path = card_path + "/device";
            const std::string device = fileutil::underRoot(root_, device_path);

            if (!fileutil::readFile(device + "/vendor", buf_)) continue;
            std::string_view vendor = textutil::firstWord(buf_);
            GPUInfo::Type type;
            if (vendor == "0x1002") type = GPUInfo::Type::AMD;
            else if (vendor == "0x8086") type = GPUInfo::Type::Intel;
            else continue;

            CardFiles f;
            if (fileutil::readFile(device + "/uevent", buf_)) f.slot = parsePciSlotName(buf_);
            std::string name;
            if (!f.slot.empty() && have_lspci) {
                subprocess::Result r = subprocess::run({"lspci", "-s", f.slot}, kToolTimeoutMs);
                if (r.status == subprocess::Status::Ok) name = parseLspciName(r.out);
            }
            if (name.empty()) name = type == GPUInfo::Type::AMD ? "AMD GPU" : "Intel GPU";

            f.runtime_status = device + "/power/runtime_status";
            f.busy = device + "/gpu_busy_percent";
            f.mem_busy = device + "/mem_busy_percent";
            // The clocks live on the card's own DRM entry, not its PCI device.
            const std::string card = fileutil::underRoot(root_, card_path);
            f.cur_freq = card + "/gt_cur_freq_mhz";
            f.max_freq = card + "/gt_max_freq_mhz";

            gpus_.push_back({type, shortenGPUName(name), device_path});
            files_.push_back(std::move(f));
            if (type == GPUInfo::Type::AMD) have_amd_ = true;
        }
    } catch (...) {
        // Keep the cards found so far.
    }

    if (gpus_.empty()) {
        gpus_.push_back({GPUInfo::Type::None, L10n::tr("gpu.none"), ""});
        files_.emplace_back();
    }
    openCardReaders();
}

std::vector<GPUUsage> GPUService::getAllGPUUsage(bool include_processes) {
    if (have_nvidia_) {
        nvidia_rows_ = parseNvidiaUtilization(nvidia_util_.refresh());
        nvidia_procs_.clear();
        if (include_processes) nvidia_procs_ = parseNvidiaComputeApps(nvidia_apps_.refresh());
    }
    if (include_processes && have_amd_) scanDrmClients();

    std::vector<GPUUsage> out;
    out.reserve(gpus_.size());
    for (size_t i = 0; i < gpus_.size(); ++i) {
        switch (gpus_[i].type) {
            case GPUInfo::Type::AMD:
                out.push_back(readAMD(i, include_processes));
                break;
            case GPUInfo::Type::Intel:
                out.push_back(readIntel(i, include_processes));
                break;
            case GPUInfo::Type::NVIDIA:
                out.push_back(readNVIDIA(i, include_processes));
                break;
            case GPUInfo::Type::None: {
                GPUUsage u;
                u.model_name = gpus_[i].name;
                out.push_back(std::move(u));
                break;
            }
        }
    }
    return out;
}

void GPUService::openCardReaders() {
    readers_.clear();
    readers_.reserve(files_.size());
    for (const CardFiles& f : files_) {
        readers_.push_back(CardReaders{fileutil::KeptOpenFile(f.runtime_status), fileutil::KeptOpenFile(f.busy),
                                       fileutil::KeptOpenFile(f.mem_busy), fileutil::KeptOpenFile(f.cur_freq),
                                       fileutil::KeptOpenFile(f.max_freq)});
    }
}

int GPUService::readSysfsInt(const std::string& path) {
    if (path.empty() || !fileutil::readFile(path, buf_, 4096)) return 0;
    size_t pos = 0;
    auto v = textutil::parseI64(buf_, pos);
    return v ? clampInt(*v) : 0;
}

int GPUService::readSysfsInt(fileutil::KeptOpenFile& file) {
    if (file.path().empty() || !file.read(buf_, 4096)) return 0;
    size_t pos = 0;
    auto v = textutil::parseI64(buf_, pos);
    return v ? clampInt(*v) : 0;
}

// Reading the busy or clock files of a runtime-suspended card wakes it up
// every two seconds; a suspended card is idle anyway.
bool GPUService::isSuspended(size_t card) {
    fileutil::KeptOpenFile& file = readers_[card].runtime_status;
    return !file.path().empty() && file.read(buf_, 4096) && textutil::firstWord(buf_) == "suspended";
}

GPUUsage GPUService::readAMD(size_t card, bool include_processes) {
    GPUUsage u;
    u.model_name = gpus_[card].name;
    CardReaders& r = readers_[card];
    if (!isSuspended(card)) {
        u.utilization = readSysfsInt(r.busy);
        u.memory_utilization = readSysfsInt(r.mem_busy);
    }
    if (include_processes && card < amd_procs_.size()) {
        for (const auto& p : amd_procs_[card]) u.processes.push_back({p.pid, p.name, p.vram_kb / 1024});
    }
    return u;
}

GPUUsage GPUService::readIntel(size_t card, bool /*include_processes*/) {
    GPUUsage u;
    u.model_name = gpus_[card].name;
    if (isSuspended(card)) return u;
    CardReaders& r = readers_[card];
    int64_t cur = readSysfsInt(r.cur_freq);
    int64_t max = readSysfsInt(r.max_freq);
    if (max > 0) u.utilization = clampInt(cur * 100 / max);
    return u;
}

GPUUsage GPUService::readNVIDIA(size_t card, bool include_processes) {
    GPUUsage u;
    u.model_name = gpus_[card].name;
    size_t row = files_[card].nvidia_index;
    if (row < nvidia_rows_.size()) {
        u.utilization = nvidia_rows_[row].gpu;
        u.memory_utilization = nvidia_rows_[row].memory;
        u.video_utilization = nvidia_rows_[row].encoder;
    }
    // The tool lists the compute processes of all cards together.
    if (include_processes) u.processes = nvidia_procs_;
    return u;
}

// One walk over /proc serves every AMD card: a process counts for a card
// with its first DRM client file of that card.
void GPUService::scanDrmClients() {
    amd_procs_.assign(gpus_.size(), {});
    std::vector<size_t> cards;
    for (size_t i = 0; i < gpus_.size(); ++i)
        if (gpus_[i].type == GPUInfo::Type::AMD) cards.push_back(i);
    std::vector<uint64_t> totals(cards.size());

    const std::string proc = fileutil::underRoot(root_, "/proc");
    DIR* proc_dir = ::opendir(proc.c_str());
    if (!proc_dir) return;
    try {
        std::string pdir;
        std::string name;
        while (struct dirent* e = ::readdir(proc_dir)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN) continue;
            size_t pos = 0;
            auto pid = textutil::parseI64(e->d_name, pos);
            if (!pid || *pid > std::numeric_limits<int>::max()) continue;

            pdir.assign(proc).append("/").append(e->d_name);
            path_.assign(pdir).append("/fd");
            DIR* fd_dir = ::opendir(path_.c_str());
            if (!fd_dir) continue;  // another user's process, or gone

            std::fill(totals.begin(), totals.end(), 0);
            path_.assign(pdir).append("/fdinfo/");
            const size_t base = path_.size();
            // Every descriptor counts: the first one a process opened may
            // hold nothing while a later one holds its buffers.
            for (;;) {
                struct dirent* fe = ::readdir(fd_dir);
                if (!fe) break;
                if (fe->d_name[0] == '.') continue;
                path_.resize(base);
                path_.append(fe->d_name);
                if (!fileutil::readFile(path_, buf_)) continue;
                DrmFdinfo info = parseDrmFdinfo(buf_);
                if (!info.client) continue;
                for (size_t k = 0; k < cards.size(); ++k) {
                    const std::string& slot = files_[cards[k]].slot;
                    if (!info.pdev.empty() && !slot.empty() && info.pdev != slot) continue;
                    // Descriptors of one client report the same memory, so
                    // the largest is the process's figure, not the sum.
                    totals[k] = std::max(totals[k], info.totalKiB());
                }
            }
            ::closedir(fd_dir);

            if (std::none_of(totals.begin(), totals.end(), [](uint64_t t) { return t > 0; })) continue;
            path_.assign(pdir).append("/comm");
            name.clear();
            if (fileutil::readFile(path_, buf_)) name = textutil::sanitizeUtf8(textutil::firstLine(buf_));
            if (name.empty()) name = e->d_name;
            for (size_t k = 0; k < cards.size(); ++k)
                if (totals[k] > 0) amd_procs_[cards[k]].push_back({static_cast<int>(*pid), name, totals[k]});
        }
    } catch (...) {
        // Keep what was gathered.
    }
    ::closedir(proc_dir);

    for (auto& list : amd_procs_) {
        std::stable_sort(list.begin(), list.end(),
                         [](const ProcVram& a, const ProcVram& b) { return a.vram_kb > b.vram_kb; });
        if (list.size() > kMaxAmdProcesses) list.resize(kMaxAmdProcesses);
    }
}
