/*
 * Finds the graphics cards and measures their load, memory, clocks and processes. Detection runs
 * in the constructor and fills gpus_, files_, readers_ and states_ in step, so one index means the
 * same card in all four. getAllGPUUsage then takes one reading per card: AMD from sysfs and
 * fdinfo, Intel from idle counters or clocks, NVIDIA from NVML or nvidia-smi. The power state is
 * checked before the load is read, because reading can wake a card. Between refreshes a GLib timer
 * collects AMD busy samples. buf_ is shared scratch space, so a view into it must be used up
 * before the next read.
 */
#include "measure/gpu_service.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "config/l10n.h"
#include "platform/callback.h"
#include "platform/file_util.h"
#include "platform/text_util.h"

namespace {

// nvidia-smi can hang inside the kernel; no tool gets longer than this, and a
// tool that needed killing is left alone for a while.
constexpr unsigned kToolTimeoutMs = 2000;
constexpr unsigned kToolBackoffMs = 30000;

// Applied per card after sorting by size, so the largest users are the ones kept.
constexpr size_t kMaxAmdProcesses = 10;
// Counted in bytes and applied before sanitizeUtf8, so a character cut in half at the limit still
// passes through the cleaning.
constexpr size_t kMaxToolLine = 255;

const char* const kNvidiaSmi = "nvidia-smi";
const char* const kCsvFormat = "--format=csv,noheader,nounits";
const char* const kNameQuery = "--query-gpu=pci.bus_id,name";
// parseNvidiaUtilization reads these columns by position, so their order must match its fields:
// gpu, memory, encoder.
const char* const kUtilQuery = "--query-gpu=utilization.gpu,utilization.memory,utilization.encoder";
// The order matters to parseNvidiaComputeApps: the name, which may hold commas, has to sit between
// the pid and the memory so that both of its ends can be found.
const char* const kAppsQuery = "--query-compute-apps=gpu_bus_id,pid,process_name,used_memory";

// A figure needs at least this much time behind it; a read sooner (the GPU
// page opening just after a refresh) repeats the last figure.
constexpr int64_t kMinIntervalMs = 500;
// A 16-bit field with this value carries no reading; parseGpuMetrics turns it into -1.
constexpr uint16_t kMetricsAbsent = 0xFFFF;
constexpr uint64_t kMiB = uint64_t{1024} * 1024;

// fdinfo keys, best first: drm-memory-* is the older alias of drm-resident-*;
// drm-total-* (allocated, not necessarily resident) is the last resort.
// See the kernel's Documentation/gpu/drm-usage-stats.rst.
constexpr std::string_view kVramKeys[] = {"drm-memory-vram", "drm-resident-vram", "drm-total-vram"};
constexpr std::string_view kGttKeys[] = {"drm-memory-gtt", "drm-resident-gtt", "drm-total-gtt"};
constexpr std::string_view kPdevKey = "drm-pdev";
// Equals the length of the two key arrays: as a starting rank it is worse than any real position,
// and it is also the loop bound in parseDrmFdinfo. A key added to the arrays means raising it too.
constexpr int kNoKey = 3;

// Hands f views into text, so the text must stay unchanged during the walk. A return inside f ends
// that line and not the walk; callers that want the first match keep a flag.
template <typename F>
void forEachLine(std::string_view text, F&& f) {
    size_t pos = 0;
    std::string_view line;
    while (textutil::nextLine(text, pos, line)) f(line);
}

std::string_view trimBlanks(std::string_view s) {
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
    // The carriage return is stripped at the end alone, where a CRLF line would leave it.
    size_t e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

int clampInt(int64_t v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// A field that holds no number counts as 0, so one unreadable column does not cost the row its
// other figures.
int parseIntField(std::string_view field) {
    size_t pos = 0;
    auto v = textutil::parseI64(field, pos);
    return v ? clampInt(*v) : 0;
}

uint64_t saturatingMul(uint64_t a, uint64_t b) {
    // Dividing first tests for overflow without causing it, and a != 0 guards the division. For a
    // = 2^54 and b = 1024 the quotient is 1023, which b exceeds, so the result is capped instead
    // of wrapping to 0.
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
    return a * b;
}

uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    // Comparing b with the room left above a keeps the test itself from wrapping.
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// "<uint> [KiB|MiB]", bytes without a unit. Any other unit is not guessed at.
std::optional<uint64_t> parseSizeBytes(std::string_view value) {
    // parseU64 moves pos past the digits and the rest is the unit: "12 KiB" gives 12 * 1024 =
    // 12288. A result of nullopt tells parseDrmFdinfo to keep looking for another key, which a 0
    // would not.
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

// Cuts the revision, shortens the vendor, then replaces chips known by number. "Intel Corporation
// UHD Graphics 620 (rev 07)" loses "(rev 07)", has its prefix replaced by "Intel ", and ends as
// "Intel UHD Graphics 620" once the trailing blank is trimmed.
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

    // A match replaces the whole string, vendor included, so the alias must be a complete display
    // name.
    for (const auto& a : aliases) {
        std::string pattern = "Device ";
        pattern.append(a.device_id);
        if (s.find(pattern) != std::string::npos) {
            s = std::string(a.name);
            break;
        }
    }

    size_t end = s.find_last_not_of(' ');
    // When nothing but blanks is left, the untouched input is returned. The check also ensures
    // that find_first_not_of below finds a character.
    if (end == std::string::npos) return long_name;
    s.erase(end + 1);
    s.erase(0, s.find_first_not_of(' '));
    return s;
}

// Returns the value of the first PCI_SLOT_NAME line, or an empty string. The slot is later passed
// to lspci and compared with drm-pdev in scanDrmClients, so its form has to stay as the kernel
// writes it.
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

// The device name follows the last ": " of the line. In "00:02.0 VGA compatible controller: Intel
// Corporation UHD Graphics 620" the colons of the address have no blank after them, so the cut
// falls before "Intel". Without a separator the whole line is taken.
std::string parseLspciName(std::string_view out) {
    std::string_view line = textutil::firstLine(out);
    if (line.size() > kMaxToolLine) line = line.substr(0, kMaxToolLine);
    auto sep = line.rfind(": ");
    if (sep != std::string_view::npos) line = line.substr(sep + 2);
    return textutil::sanitizeUtf8(line);
}

// Bus ids are normalized here because detectNvidia looks them up among the sysfs slot names. A
// line without a comma, or with an empty half, is no card and is dropped, which also filters out
// plain messages.
std::vector<NvidiaCard> parseNvidiaCards(std::string_view out) {
    std::vector<NvidiaCard> cards;
    forEachLine(out, [&](std::string_view line) {
        size_t comma = line.find(',');
        if (comma == std::string_view::npos) return;
        std::string bus = normalizePciBusId(std::string(trimBlanks(line.substr(0, comma))));
        std::string_view name = trimBlanks(line.substr(comma + 1));
        if (bus.empty() || name.empty()) return;
        cards.push_back({std::move(bus), sanitizedLine(name)});
    });
    return cards;
}

// Gives one row per non-empty line, even when its fields cannot be read, because readNVIDIA picks
// a row by its number and a dropped row would shift the ones after it.
std::vector<NvidiaUtilization> parseNvidiaUtilization(std::string_view out) {
    std::vector<NvidiaUtilization> rows;
    forEachLine(out, [&](std::string_view line) {
        if (line.empty()) return;
        int fields[3] = {0, 0, 0};
        size_t pos = 0;
        // A short line leaves the remaining fields at 0. For "35,12" the second pass finds no
        // comma, takes "12" and sets pos to 6, past the length of 5, so the loop ends with {35,
        // 12, 0}.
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

// Works inward from both ends of the line. In "00000000:01:00.0, 4242, /opt/a,b, 300" the first
// comma ends the bus id, the one after the pid starts the name and the last starts the memory,
// which leaves "/opt/a,b" as the name. A line that fails a check is skipped.
std::vector<NvidiaApp> parseNvidiaComputeApps(std::string_view out) {
    std::vector<NvidiaApp> procs;
    forEachLine(out, [&](std::string_view line) {
        size_t comma = line.find(',');
        if (comma == std::string_view::npos) return;
        std::string bus = normalizePciBusId(std::string(trimBlanks(line.substr(0, comma))));
        if (bus.empty()) return;
        size_t pos = comma + 1;
        auto pid = textutil::parseI64(line, pos);
        // The range check comes before the cast to int further down, which would otherwise change
        // the pid.
        if (!pid || *pid < 0 || *pid > std::numeric_limits<int>::max()) return;
        textutil::skipSpaces(line, pos);
        if (pos >= line.size() || line[pos] != ',') return;
        // The name may hold commas; the memory is the last field.
        size_t last = line.rfind(',');
        // If the comma after the pid is also the last one, the line has no memory field, and the
        // length computed for the name below would underflow.
        if (last <= pos) return;
        std::string_view name = trimBlanks(line.substr(pos + 1, last - pos - 1));
        if (name.empty()) return;
        if (name.size() > kMaxToolLine) name = name.substr(0, kMaxToolLine);
        size_t mpos = last + 1;
        auto mem = textutil::parseU64(line, mpos);
        if (!mem) return;
        procs.push_back({std::move(bus), {static_cast<int>(*pid), textutil::sanitizeUtf8(name), *mem}});
    });
    return procs;
}

// Reads single fields at fixed offsets of the amdgpu gpu_metrics blob. The header holds the size
// in bytes 0 and 1, the format in byte 2 and the content revision in byte 3. Callers must check
// valid first; after that a field of -1 means no reading.
AmdGpuMetrics parseGpuMetrics(std::string_view blob) {
    AmdGpuMetrics m;
    // Assembles a little-endian 16-bit value from bytes, so alignment and host byte order do not
    // matter: 0x2A followed by 0x00 gives 42. Beyond the end of the blob the result is -1.
    auto u16 = [&](size_t off) -> int {
        if (off + 2 > blob.size()) return -1;
        const auto lo = static_cast<unsigned char>(blob[off]);
        const auto hi = static_cast<unsigned char>(blob[off + 1]);
        const uint16_t v = static_cast<uint16_t>(lo | (hi << 8));
        return v == kMetricsAbsent ? -1 : v;
    };
    if (blob.size() < 4) return m;
    const auto format = static_cast<unsigned char>(blob[2]);
    const auto content = static_cast<unsigned char>(blob[3]);
    // v1.0 is laid out differently and v1.4 on is the data-centre layout.
    if (format != 1 || content < 1 || content > 3) return m;
    const int size = u16(0);
    // The last field read starts at offset 40 and takes two bytes, so both the size the header
    // claims and the bytes really read must reach 42. An absent size is -1 and fails here as well.
    if (size < 42 || blob.size() < 42) return m;
    m.valid = true;
    m.temperature = u16(4);
    m.gfx_activity = u16(16);
    m.umc_activity = u16(18);
    m.mm_activity = u16(20);
    m.power_w = u16(22);
    m.clock_mhz = u16(40);
    // A percentage above 100 is no reading. For gfx_activity the -1 also makes readAMD give up the
    // metrics and turn to the busy file.
    for (int* pct : {&m.gfx_activity, &m.umc_activity, &m.mm_activity})
        if (*pct > 100) *pct = -1;
    return m;
}

// Busy is the part of the wall time not spent idle: 1500 ms idle out of 2000 gives 25. A counter
// that goes from 4294967000 to 704 has wrapped, and the unsigned difference is still 1000.
// Clamping covers an idle count slightly above the wall time, which would come out negative.
int residencyBusyPercent(uint32_t prev_idle_ms, uint32_t cur_idle_ms, int64_t wall_ms) {
    if (wall_ms <= 0) return 0;
    const uint32_t idle = cur_idle_ms - prev_idle_ms;  // modulo 2^32
    const double busy = 100.0 * (1.0 - static_cast<double>(idle) / static_cast<double>(wall_ms));
    return static_cast<int>(std::lround(std::clamp(busy, 0.0, 100.0)));
}

// Recognizes the entry detectGPUs adds when it finds no card, so that a list of size one is not
// taken for a real card.
bool onlyPlaceholderGPU(const std::vector<GPUInfo>& gpus) {
    return gpus.size() == 1 && gpus.front().type == GPUInfo::Type::None;
}

// The sum is rounded down to whole KiB, so less than 1024 bytes counts as 0 and scanDrmClients
// does not list the process for it.
uint64_t DrmFdinfo::totalKiB() const { return saturatingAdd(vram_bytes, gtt_bytes) / 1024; }

// Takes the best-ranked key for each memory kind, whatever order the lines come in. client is set
// once a memory size has been read, so descriptors without such a line are told apart from DRM
// clients that hold 0 bytes.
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
        // A key is considered while it beats the one already taken. If drm-total-vram comes first,
        // the rank falls from 3 to 2; a later drm-memory-vram has rank 0 and overwrites the value,
        // after which drm-resident-vram is ignored. A value that cannot be parsed leaves the rank
        // alone, so a weaker key can still fill in.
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

// Detection happens right here and may wait for lspci or nvidia-smi, up to kToolTimeoutMs per
// call.
GPUService::GPUService(std::string root, std::string nvml_library)
    : root_(std::move(root)),
      nvml_library_(std::move(nvml_library)),
      nvidia_util_({kNvidiaSmi, kUtilQuery, kCsvFormat}, kToolTimeoutMs, kToolBackoffMs),
      nvidia_apps_({kNvidiaSmi, kAppsQuery, kCsvFormat}, kToolTimeoutMs, kToolBackoffMs) {
    detectGPUs();
    // on_processes_answer is looked up when the answer arrives, so the owner can set or replace it
    // after construction.
    nvidia_apps_.on_answer = [this] {
        if (on_processes_answer) on_processes_answer();
    };
}

GPUService::~GPUService() {
    // The timer was given a bare this pointer; left running, it would call into a destroyed
    // object.
    if (sample_timer_ != 0) g_source_remove(sample_timer_);
}

// clock_ takes the place of the system clock when set. The GLib clock counts microseconds and is
// monotonic, so changing the system time does not distort the intervals.
int64_t GPUService::nowMs() const { return clock_ ? clock_() : g_get_monotonic_time() / 1000; }

// Puts the newest compute process answer into a result built earlier by getAllGPUUsage, without a
// new reading. usages must be in the order of gpus_. With NVML there is nothing to do, since
// readNVIDIA fetches those processes directly.
void GPUService::applyProcessAnswer(std::vector<GPUUsage>& usages) {
    if (!have_nvidia_ || use_nvml_) return;
    nvidia_procs_ = parseNvidiaComputeApps(nvidia_apps_.latest());
    for (size_t i = 0; i < gpus_.size() && i < usages.size(); ++i) {
        if (gpus_[i].type != GPUInfo::Type::NVIDIA || usages[i].asleep) continue;
        usages[i].processes.clear();
        for (const auto& app : nvidia_procs_)
            if (app.bus_id == files_[i].slot) usages[i].processes.push_back(app.process);
    }
}

// Blocks while lspci runs. An empty slot, a missing lspci, a failed run or an empty name all lead
// to the fallback, so the caller gets a name to show in each case.
std::string GPUService::pciName(const std::string& slot, const char* fallback) {
    std::string name;
    if (!slot.empty() && !subprocess::findProgram("lspci").empty()) {
        subprocess::Result r = subprocess::run({"lspci", "-s", slot}, kToolTimeoutMs);
        if (r.status == subprocess::Status::Ok) name = parseLspciName(r.out);
    }
    return name.empty() ? fallback : name;
}

namespace {
bool present(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
}  // namespace

// i915 keeps its RC6 residency under gt/gt0 (newer kernels) or power/;
// xe keeps one idle counter per GT, of which the render GT ("gt0-rc") is
// the load the panel shows. Clocks are the fallback when neither exists.
void GPUService::addIntelFiles(CardFiles& f, const std::string& card, const std::string& device) {
    for (const char* rel : {"/gt/gt0/rc6_residency_ms", "/power/rc6_residency_ms"}) {
        if (present(card + rel)) {
            f.idle = card + rel;
            break;
        }
    }
    std::string xe_gt;
    try {
        const std::string tile = device + "/tile0";
        for (const auto& gt : fileutil::listDir(tile)) {
            if (gt.compare(0, 2, "gt") != 0) continue;
            std::string name;
            std::string gt_dir = tile;
            gt_dir.append("/").append(gt);
            if (!fileutil::readFile(gt_dir + "/gtidle/name", name)) continue;
            std::string_view n = textutil::firstWord(name);
            // The length test keeps size() - 3 from underflowing on a short name. With this suffix
            // "gt0-rc" is accepted and "gt1-mc" is passed over.
            if (n.size() > 3 && n.substr(n.size() - 3) == "-rc") {
                xe_gt = gt_dir;
                break;
            }
        }
    } catch (...) {
        // No tile directory: not an xe card.
    }
    // An i915 counter found above takes precedence over the xe one.
    if (f.idle.empty() && !xe_gt.empty() && present(xe_gt + "/gtidle/idle_residency_ms"))
        f.idle = xe_gt + "/gtidle/idle_residency_ms";
    // Current and maximum clock are picked as a pair from the same source, because readIntel
    // divides one by the other.
    if (!xe_gt.empty() && present(xe_gt + "/freq0/act_freq")) {
        f.act_freq = xe_gt + "/freq0/act_freq";
        f.max_freq = xe_gt + "/freq0/rp0_freq";
    } else if (present(card + "/gt_act_freq_mhz")) {
        f.act_freq = card + "/gt_act_freq_mhz";
        f.max_freq = card + "/gt_RP0_freq_mhz";
    } else {
        // act_freq stays empty here, and that is how readIntel knows to use cur_freq and to report
        // no clock.
        f.cur_freq = card + "/gt_cur_freq_mhz";
        f.max_freq = card + "/gt_max_freq_mhz";
    }
}

// NVIDIA display devices on the PCI bus, found without touching the cards;
// the management library is asked only about cards that are awake, and
// nvidia-smi answers when there is no library.
void GPUService::detectNvidia() {
    std::vector<std::string> slots;
    const std::string pci = fileutil::underRoot(root_, "/sys/bus/pci/devices");
    try {
        for (const auto& slot : fileutil::listDir(pci)) {
            std::string dev = pci;
            dev.append("/").append(slot);
            // The vendor check comes first and uses up its view of buf_ before the class is read
            // into the same buffer. Class 0x03 is a display controller, so 0x030000 passes while
            // the card's audio function, 0x040300, does not.
            if (!fileutil::readFile(dev + "/vendor", buf_) || textutil::firstWord(buf_) != "0x10de") continue;
            if (!fileutil::readFile(dev + "/class", buf_) || textutil::firstWord(buf_).substr(0, 4) != "0x03") continue;
            slots.push_back(slot);
        }
    } catch (...) {
        // Keep what was found.
    }
    // Sorting gives the cards a fixed order, whatever order the directory listing has.
    std::sort(slots.begin(), slots.end());

    // Adds one card to gpus_ and files_ together so their indices stay in step. An empty slot
    // leaves both power paths unset, and isSuspended then treats the card as awake.
    auto addCard = [&](const std::string& slot, const std::string& name, size_t index) {
        CardFiles f;
        f.slot = slot;
        f.nvidia_index = index;
        if (!slot.empty()) {
            std::string dev = pci;
            dev.append("/").append(slot);
            if (present(dev + "/power/runtime_status")) f.runtime_status = dev + "/power/runtime_status";
            else f.nvidia_power = fileutil::underRoot(root_, "/proc/driver/nvidia/gpus/" + slot + "/power");
            // "auto" means the kernel may suspend the device at runtime. It sets nvidia_laptop_,
            // which allows getAllGPUUsage to shut the library down while the cards sleep.
            std::string control;
            if (fileutil::readFile(dev + "/power/control", control) && textutil::firstWord(control) == "auto")
                f.laptop = nvidia_laptop_ = true;
        }
        gpus_.push_back({GPUInfo::Type::NVIDIA, shortenGPUName(name), ""});
        files_.push_back(std::move(f));
        have_nvidia_ = true;
    };

    // A fixture tree without NVIDIA devices never loads the machine's library.
    if ((!slots.empty() || root_ == "/") && nvml_.load(nvml_library_)) {
        if (!slots.empty()) {
            // The library is loaded but not initialized yet, so no card is woken. The index i is
            // provisional: ensureNvml replaces it with the library's own numbering at the first
            // reading of an awake card.
            for (size_t i = 0; i < slots.size(); ++i) addCard(slots[i], pciName(slots[i], "NVIDIA GPU"), i);
            use_nvml_ = true;
            return;
        }
        // No PCI listing to check (a sandbox): the library names the cards.
        if (nvml_.init()) {
            for (size_t i = 0; i < nvml_.count(); ++i) addCard(nvml_.busId(i), nvml_.name(i), i);
            // have_nvidia_ is true here if the library listed at least one card. With none listed
            // it is shut down again and nvidia-smi gets its turn.
            use_nvml_ = have_nvidia_;
            if (use_nvml_) return;
            nvml_.shutdown();
        }
    }

    // nvidia-smi would wake sleeping cards just to name them.
    std::vector<NvidiaCard> cards;
    // Without slots there is no proof that the cards sleep, so the flag starts false and the tool
    // may be asked. A status file that is missing or unreadable counts as awake too.
    bool all_asleep = !slots.empty();
    for (const auto& slot : slots) {
        std::string status;
        std::string path = pci;
        path.append("/").append(slot).append("/power/runtime_status");
        if (!fileutil::readFile(path, status) || textutil::firstWord(status) != "suspended") all_asleep = false;
    }
    if (all_asleep) {
        for (const auto& slot : slots) cards.push_back({slot, pciName(slot, "NVIDIA GPU")});
    } else if (!subprocess::findProgram(kNvidiaSmi).empty()) {
        subprocess::Result r = subprocess::run({kNvidiaSmi, kNameQuery, kCsvFormat}, kToolTimeoutMs);
        // A driver that is not loaded makes the tool print its complaint on
        // standard output and exit non-zero; that is no card name.
        if (r.status == subprocess::Status::Ok) cards = parseNvidiaCards(r.out);
    }
    // The position in this list becomes nvidia_index, which readNVIDIA uses as the row number in
    // the utilization answer.
    for (size_t i = 0; i < cards.size(); ++i) {
        const bool in_sysfs = std::find(slots.begin(), slots.end(), cards[i].bus_id) != slots.end();
        addCard(in_sysfs ? cards[i].bus_id : std::string(), cards[i].name, i);
        // addCard was given an empty slot when sysfs does not know the bus id, so that no power
        // path is built from it. The id is still needed to match process rows to the card and is
        // put back here.
        files_.back().slot = cards[i].bus_id;
    }
}

// NVIDIA cards come first, then the AMD and Intel cards in directory order. Errors while listing
// do not escape; the cards found up to then are kept.
void GPUService::detectGPUs() {
    detectNvidia();

    try {
        const std::string drm = "/sys/class/drm";
        for (const auto& entry : fileutil::listDir(fileutil::underRoot(root_, drm))) {
            // Accepts "card0" but not connectors such as "card0-HDMI-A-1", which would list the
            // same card again.
            if (entry.compare(0, 4, "card") != 0 || entry.find('-') != std::string::npos) continue;
            const std::string card_path = fileutil::joinPath(drm, entry);
            const std::string device_path = card_path + "/device";
            const std::string device = fileutil::underRoot(root_, device_path);

            if (!fileutil::readFile(device + "/vendor", buf_)) continue;
            // vendor points into buf_, so the type has to be settled before uevent is read into
            // that buffer.
            std::string_view vendor = textutil::firstWord(buf_);
            GPUInfo::Type type;
            if (vendor == "0x1002") type = GPUInfo::Type::AMD;
            else if (vendor == "0x8086") type = GPUInfo::Type::Intel;
            else continue;

            CardFiles f;
            if (fileutil::readFile(device + "/uevent", buf_)) f.slot = parsePciSlotName(buf_);
            std::string name = pciName(f.slot, type == GPUInfo::Type::AMD ? "AMD GPU" : "Intel GPU");

            // Set without checking that the file exists: isSuspended takes a failed read as awake.
            f.runtime_status = device + "/power/runtime_status";
            if (type == GPUInfo::Type::AMD) {
                f.busy = device + "/gpu_busy_percent";
                f.mem_busy = device + "/mem_busy_percent";
                f.metrics = device + "/gpu_metrics";
                f.vram_used = device + "/mem_info_vram_used";
                f.vram_total = device + "/mem_info_vram_total";
            } else {
                // The residency and clocks live on the card's own DRM entry
                // (i915) or under its PCI device (xe).
                addIntelFiles(f, fileutil::underRoot(root_, card_path), device);
            }

            gpus_.push_back({type, shortenGPUName(name), device_path});
            files_.push_back(std::move(f));
            if (type == GPUInfo::Type::AMD) have_amd_ = true;
        }
    } catch (...) {
        // Keep the cards found so far.
    }

    if (gpus_.empty()) {
        // The placeholder gets an empty CardFiles as well, so the indices still line up and none
        // of its readers has a path.
        gpus_.push_back({GPUInfo::Type::None, L10n::tr("gpu.none"), ""});
        files_.emplace_back();
    }
    // Must come after files_ is complete, since the readers copy their paths from it and are
    // addressed by the same index.
    openCardReaders();
    states_.assign(gpus_.size(), CardState{});
}

// Takes one full reading. The order matters: tool answers and the /proc walk come first because
// the per-card readers pick their share from them, and the decisions about the library and the
// sample timer come last because they need the asleep flags.
std::vector<GPUUsage> GPUService::getAllGPUUsage(bool include_processes) {
    if (have_nvidia_ && !use_nvml_) {
        // The tool wakes every card it asks about: with all of them asleep
        // it is not started at all.
        bool any_awake = false;
        for (size_t i = 0; i < gpus_.size(); ++i)
            if (gpus_[i].type == GPUInfo::Type::NVIDIA && !isSuspended(i)) any_awake = true;
        // Cleared up front so that a refresh which skips the tool, or does not ask for processes,
        // shows nothing left over from an earlier one.
        nvidia_rows_.clear();
        nvidia_procs_.clear();
        if (any_awake) {
            nvidia_rows_ = parseNvidiaUtilization(nvidia_util_.refresh());
            if (include_processes) nvidia_procs_ = parseNvidiaComputeApps(nvidia_apps_.refresh());
        }
    }
    // Has to run before the loop below, where readAMD copies its list out of amd_procs_.
    if (include_processes && have_amd_) scanDrmClients();

    std::vector<GPUUsage> out;
    out.reserve(gpus_.size());
    // The cases below add one entry per card, so out[i] belongs to gpus_[i]; the loops after this
    // one depend on that.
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
    // On a laptop the library holds the card awake: let it go once every
    // NVIDIA card sleeps, and take it up again when one wakes.
    if (use_nvml_ && nvidia_laptop_ && nvml_.initialized()) {
        bool all_asleep = true;
        for (size_t i = 0; i < gpus_.size(); ++i)
            if (gpus_[i].type == GPUInfo::Type::NVIDIA && !out[i].asleep) all_asleep = false;
        if (all_asleep) nvml_.shutdown();
    }
    // The AMD busy files give an instant figure; the samples between this
    // refresh and the next make it an average over the interval.
    bool want_samples = false;
    for (size_t i = 0; i < gpus_.size(); ++i)
        if (gpus_[i].type == GPUInfo::Type::AMD && !out[i].asleep && !states_[i].metrics_usable) want_samples = true;
    // A run still in progress is left alone; a second timer would count down the same
    // samples_left_ and overwrite the stored id.
    if (want_samples && sample_timer_ == 0) {
        // One less than the full number because readAMD adds a sample of its own at the next
        // refresh. If the constant were 4, three timer samples and that one would make up the
        // average.
        samples_left_ = kBusySamplesPerTick - 1;
        sample_timer_ = g_timeout_add(kBusySampleIntervalMs, callback::fn<&GPUService::onBusySample>, this);
    }
    return out;
}

void GPUService::openCardReaders() {
    readers_.clear();
    readers_.reserve(files_.size());
    for (const CardFiles& f : files_) {
        // The values are matched to the members of CardReaders by position, so this order must
        // follow its declaration. A file the card lacks gives a reader with an empty path, which
        // the read methods test for.
        readers_.push_back(CardReaders{fileutil::KeptOpenFile(f.runtime_status), fileutil::KeptOpenFile(f.nvidia_power),
                                       fileutil::KeptOpenFile(f.busy), fileutil::KeptOpenFile(f.mem_busy),
                                       fileutil::KeptOpenFile(f.metrics), fileutil::KeptOpenFile(f.vram_used),
                                       fileutil::KeptOpenFile(f.vram_total), fileutil::KeptOpenFile(f.idle),
                                       fileutil::KeptOpenFile(f.act_freq), fileutil::KeptOpenFile(f.max_freq),
                                       fileutil::KeptOpenFile(f.cur_freq)});
    }
}

// A missing, unreadable or non-numeric file gives 0, which callers cannot tell from a real 0. buf_
// is overwritten.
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

// Reading the busy, residency or clock files of a runtime-suspended card
// wakes it up every two seconds; a suspended card is idle anyway. The
// NVIDIA driver without runtime power management in sysfs says in its own
// proc file whether the card's memory is off.
bool GPUService::isSuspended(size_t card) {
    // The sysfs status has the final word when the card has a path for it, even if reading fails,
    // which counts as awake. The driver's proc file is consulted for cards without that path, and
    // with neither source the card counts as awake.
    CardReaders& r = readers_[card];
    if (!r.runtime_status.path().empty())
        return r.runtime_status.read(buf_, 4096) && textutil::firstWord(buf_) == "suspended";
    if (!r.nvidia_power.path().empty() && r.nvidia_power.read(buf_, 4096)) {
        bool off = false;
        // Blanks around both halves are trimmed, so a padded "Video Memory:      Off" matches as
        // well.
        forEachLine(buf_, [&](std::string_view line) {
            auto colon = line.find(':');
            if (colon != std::string_view::npos && trimBlanks(line.substr(0, colon)) == "Video Memory" &&
                trimBlanks(line.substr(colon + 1)) == "Off")
                off = true;
        });
        return off;
    }
    return false;
}

// An unreadable file gives 0 through readSysfsInt and so enters the average as idle.
int GPUService::readBusyFile(size_t card) { return std::clamp(readSysfsInt(readers_[card].busy), 0, 100); }

void GPUService::takeBusySample() {
    for (size_t i = 0; i < gpus_.size(); ++i) {
        CardState& st = states_[i];
        // The suspend check stands last so that the power state is read just for cards that need a
        // sample.
        if (gpus_[i].type != GPUInfo::Type::AMD || st.metrics_usable || isSuspended(i)) continue;
        st.busy_sum += readBusyFile(i);
        ++st.busy_samples;
    }
}

gboolean GPUService::onBusySample() {
    takeBusySample();
    if (--samples_left_ > 0) return G_SOURCE_CONTINUE;
    // The id must be cleared before the source goes away: a non-zero value would stop
    // getAllGPUUsage from starting the next run and make the destructor remove a source that no
    // longer exists.
    sample_timer_ = 0;
    return G_SOURCE_REMOVE;
}

GPUUsage GPUService::readAMD(size_t card, bool include_processes) {
    GPUUsage u;
    u.model_name = gpus_[card].name;
    CardReaders& r = readers_[card];
    CardState& st = states_[card];
    // The driver keeps these counters without waking the card.
    if (r.vram_total.read(buf_, 4096)) {
        size_t pos = 0;
        if (auto total = textutil::parseU64(buf_, pos)) u.vram_total_mb = *total / kMiB;
        // Without a total the used figure is left out; with one it is capped, so usage cannot
        // exceed 100 percent.
        if (u.vram_total_mb > 0 && r.vram_used.read(buf_, 4096)) {
            pos = 0;
            if (auto used = textutil::parseU64(buf_, pos)) u.vram_used_mb = std::min(*used / kMiB, u.vram_total_mb);
        }
    }
    if (isSuspended(card)) {
        u.asleep = true;
        // Samples taken before the card went to sleep are dropped, so they do not enter the first
        // average after it wakes.
        st.busy_sum = st.busy_samples = 0;
        st.last_busy = 0;
        return u;
    }

    AmdGpuMetrics m;
    // One failed or unusable read clears metrics_usable, and the card moves to the busy file
    // within the same refresh. getAllGPUUsage sees the cleared flag afterwards and starts the
    // sample timer.
    if (st.metrics_usable) {
        m = r.metrics.read(buf_, 4096) ? parseGpuMetrics(buf_) : AmdGpuMetrics{};
        if (!m.valid || m.gfx_activity < 0) st.metrics_usable = false;
    }
    if (st.metrics_usable) {
        u.utilization = m.gfx_activity;
        // Missing percentages are shown as 0, while temperature, power and clock are passed on as
        // -1.
        u.memory_utilization = std::max(m.umc_activity, 0);
        u.video_utilization = std::max(m.mm_activity, 0);
        u.temperature = m.temperature;
        u.power_w = m.power_w;
        u.clock_mhz = m.clock_mhz;
    } else {
        const int64_t now = nowMs();
        // prev_ms of 0 means there was no earlier reading. When the last figure is repeated, the
        // collected samples stay in place and count towards the next real refresh.
        if (st.prev_ms != 0 && now - st.prev_ms < kMinIntervalMs) {
            u.utilization = st.last_busy;
        } else {
            // The current reading joins the timer samples, so the divisor is at least 1: samples
            // of 40, 60 and 50 with a reading of 30 now give 180 / 4 = 45.
            st.busy_sum += readBusyFile(card);
            ++st.busy_samples;
            st.last_busy = u.utilization = st.busy_sum / st.busy_samples;
            st.busy_sum = st.busy_samples = 0;
            st.prev_ms = now;
        }
        u.memory_utilization = readSysfsInt(r.mem_busy);
    }
    // amd_procs_ is empty until the first scan, hence the bounds check. The sizes go from KiB to
    // whole MiB, so 1536 KiB shows as 1.
    if (include_processes && card < amd_procs_.size()) {
        for (const auto& p : amd_procs_[card]) u.processes.push_back({p.pid, p.name, p.vram_kb / 1024});
    }
    return u;
}

// Prefers the idle counter, which needs two readings and the time between them, and falls back to
// a ratio of clocks, which needs just one.
GPUUsage GPUService::readIntel(size_t card, bool /*include_processes*/) {
    GPUUsage u;
    u.model_name = gpus_[card].name;
    CardState& st = states_[card];
    if (isSuspended(card)) {
        // The counter does not run the same way while the card sleeps: start
        // afresh once it is awake.
        u.asleep = true;
        st.have_idle = false;
        st.last_busy = 0;
        return u;
    }
    CardReaders& r = readers_[card];
    if (!r.act_freq.path().empty()) {
        int act = readSysfsInt(r.act_freq);
        if (act > 0) u.clock_mhz = act;
    }
    if (!r.idle.path().empty()) {
        // A failed read leaves the stored counter and time untouched, so the next good reading
        // covers the longer interval correctly.
        if (!r.idle.read(buf_, 4096)) return u;
        size_t pos = 0;
        auto idle = textutil::parseU64(buf_, pos);
        if (!idle) return u;
        // Both ends of the interval are cut to 32 bits, which lets residencyBusyPercent subtract
        // across a wrap.
        const auto cur = static_cast<uint32_t>(*idle);
        const int64_t now = nowMs();
        if (st.have_idle && now - st.prev_ms < kMinIntervalMs) {
            u.utilization = st.last_busy;
            return u;
        }
        // The first reading after start or sleep has nothing to compare with; it just stores the
        // base, and last_busy is shown as it stands.
        if (st.have_idle) st.last_busy = residencyBusyPercent(st.prev_idle, cur, now - st.prev_ms);
        st.have_idle = true;
        st.prev_idle = cur;
        st.prev_ms = now;
        u.utilization = st.last_busy;
        return u;
    }
    // No residency counter: the clock the card runs at over the highest it
    // can run at, or, on old kernels, the requested clock over the cap.
    int64_t cur = readSysfsInt(r.act_freq.path().empty() ? r.cur_freq : r.act_freq);
    int64_t max = readSysfsInt(r.max_freq);
    // 600 MHz of 1200 gives 50. The product is 64-bit and cannot overflow, and an unreadable
    // maximum comes back as 0 and skips the division.
    if (max > 0) u.utilization = std::clamp(clampInt(cur * 100 / max), 0, 100);
    return u;
}

void GPUService::ensureNvml() {
    // Returns at once when the library is already up, so names and indices are mapped again just
    // after a fresh init, such as when a card wakes after a shutdown.
    if (nvml_.initialized() || !nvml_.init()) return;
    // Map the library's indices to the cards by bus id; take its names.
    for (size_t i = 0; i < gpus_.size(); ++i) {
        if (gpus_[i].type != GPUInfo::Type::NVIDIA) continue;
        // The library's numbering need not follow the sorted slots. A card it does not list keeps
        // SIZE_MAX instead of an old index that could now belong to another card.
        files_[i].nvidia_index = SIZE_MAX;
        for (size_t k = 0; k < nvml_.count(); ++k) {
            if (nvml_.busId(k) != files_[i].slot) continue;
            files_[i].nvidia_index = k;
            if (!nvml_.name(k).empty()) gpus_[i].name = shortenGPUName(textutil::sanitizeUtf8(nvml_.name(k)));
        }
    }
}

GPUUsage GPUService::readNVIDIA(size_t card, bool include_processes) {
    GPUUsage u;
    // Checked before ensureNvml, so a sleeping card does not cause the library to be initialized.
    if (isSuspended(card)) {
        u.model_name = gpus_[card].name;
        u.asleep = true;
        return u;
    }
    if (use_nvml_) {
        ensureNvml();
        // Copied after ensureNvml, which may just have replaced the name with the library's own.
        u.model_name = gpus_[card].name;
        const size_t k = files_[card].nvidia_index;
        NvmlLibrary::Reading rd;
        if (!nvml_.read(k, rd)) return u;
        u.utilization = std::max(rd.utilization, 0);
        u.memory_utilization = std::max(rd.memory_utilization, 0);
        // Shows the busier of encoder and decoder, not their sum, with 0 if neither has a reading.
        u.video_utilization = std::max({rd.encoder, rd.decoder, 0});
        u.vram_total_mb = rd.vram_total / kMiB;
        u.vram_used_mb = rd.vram_used / kMiB;
        u.temperature = rd.temperature;
        // Rounds milliwatts to the nearest watt: 12499 gives 12 and 12500 gives 13. A negative
        // value, meaning no reading, must not go through the rounding, where -1 would become 0.
        u.power_w = rd.power_mw < 0 ? -1 : (rd.power_mw + 500) / 1000;
        u.clock_mhz = rd.clock_mhz;
        if (include_processes) {
            nvml_.processes(k, nvml_procs_);
            std::string name;
            for (const auto& p : nvml_procs_) {
                name.clear();
                if (p.pid <= static_cast<unsigned>(std::numeric_limits<int>::max()) &&
                    fileutil::readFile(fileutil::underRoot(root_, "/proc/" + std::to_string(p.pid) + "/comm"), buf_))
                    name = textutil::sanitizeUtf8(textutil::firstLine(buf_));
                // A process whose name cannot be read is still listed, under its pid.
                if (name.empty()) name = std::to_string(p.pid);
                u.processes.push_back({static_cast<int>(p.pid), name, p.used_bytes / kMiB});
            }
        }
        return u;
    }
    u.model_name = gpus_[card].name;
    size_t row = files_[card].nvidia_index;
    // With fewer rows than cards, or no answer yet, the card is still returned with its name and
    // default figures.
    if (row < nvidia_rows_.size()) {
        u.utilization = nvidia_rows_[row].gpu;
        u.memory_utilization = nvidia_rows_[row].memory;
        u.video_utilization = nvidia_rows_[row].encoder;
    }
    // The tool lists the compute processes of all cards together, each
    // with the bus id of its card.
    if (include_processes)
        for (const auto& app : nvidia_procs_)
            if (app.bus_id == files_[card].slot) u.processes.push_back(app.process);
    return u;
}

// One walk over /proc serves every AMD card: a process counts for a card
// with its first DRM client file of that card.
void GPUService::scanDrmClients() {
    // One list per entry of gpus_, so readAMD can use its own card number; the lists of other
    // cards stay empty. Inside the walk, cards maps the compact index k of totals back to that
    // number.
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
            // Some file systems do not report an entry type, so an unknown one is let through; the
            // pid check and opendir below sort out the rest.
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
            // path_ is cut back to this length for each descriptor, which avoids building a new
            // string for every open file of every process.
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
                    // A record without drm-pdev, or a card without a known slot, counts as a
                    // match; a card is ruled out just when both are known and differ.
                    if (!info.pdev.empty() && !slot.empty() && info.pdev != slot) continue;
                    // Descriptors of one client report the same memory, so
                    // the largest is the process's figure, not the sum.
                    totals[k] = std::max(totals[k], info.totalKiB());
                }
            }
            ::closedir(fd_dir);

            // Most processes hold no memory on these cards, and stopping here saves reading their
            // comm file.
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

    // vram_kb holds VRAM and GTT together, as totalKiB adds them. The sort has to come before the
    // cut so that the largest users remain, and being stable it keeps equal sizes in the order of
    // the walk.
    for (auto& list : amd_procs_) {
        std::stable_sort(list.begin(), list.end(),
                         [](const ProcVram& a, const ProcVram& b) { return a.vram_kb > b.vram_kb; });
        if (list.size() > kMaxAmdProcesses) list.resize(kMaxAmdProcesses);
    }
}
