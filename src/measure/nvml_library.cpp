/*
 * Reads NVIDIA cards through function pointers looked up in a library opened at run time. The
 * order is load(), init(), then read() and processes(), and finally shutdown(), after which init()
 * may be called again. init() fills three parallel vectors of handles, bus ids and names, and the
 * index callers pass refers to those, not to NVML's own numbering. Calls that a driver may lack
 * stay null and are tested before use, so their readings keep the defaults.
 */
#include "measure/nvml_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>

namespace {

constexpr int kSuccess = 0;
constexpr int kInsufficientSize = 7;
constexpr int kTemperatureGpu = 0;
constexpr int kClockGraphics = 0;
// All bits set stands for a memory figure the driver can't give; taken as a number it would dwarf
// every real process.
constexpr unsigned long long kValueNotAvailable = ~0ULL;
// Bounds the process buffer whatever count the driver asks for: 4096 records of 24 bytes are 98304
// bytes.
constexpr unsigned kMaxProcessRecords = 4096;

// The records of nvml.h this code reads, laid out as the driver writes them.
struct PciInfoV3 {
    // The fields before bus_id are not read here, but they keep it at its offset: 16 + 5 * 4 = 36.
    char bus_id_legacy[16];
    unsigned domain;
    unsigned bus;
    unsigned device;
    unsigned pci_device_id;
    unsigned pci_subsystem_id;
    char bus_id[32];
};
struct Utilization {
    unsigned gpu;
    unsigned memory;
};
struct Memory {
    unsigned long long total;
    unsigned long long free;
    unsigned long long used;
};
struct ProcessV2 {
    unsigned pid;
    unsigned long long used_gpu_memory;
    unsigned gpu_instance_id;
    unsigned compute_instance_id;
};
struct ProcessV1 {
    unsigned pid;
    unsigned long long used_gpu_memory;
};
// Four bytes of pid, four of padding, eight of memory and two four-byte ids make 24. These sizes
// are the step between records in the driver's buffer, so a different layout must stop the build.
static_assert(sizeof(ProcessV2) == 24, "nvmlProcessInfo_v2_t is 24 bytes");
static_assert(sizeof(ProcessV1) == 16, "nvmlProcessInfo_v1_t is 16 bytes");

// A plain cast could turn a huge value negative, and -1 means "no reading".
int clampToInt(unsigned v) { return v > 0x7fffffffU ? 0x7fffffff : static_cast<int>(v); }

}  // namespace

std::string normalizePciBusId(const std::string& bus_id) {
    std::string s = bus_id;
    // tolower() is undefined for negative values, which a signed char can hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t colon = s.find(':');
    // A colon at index 8 means an eight-digit domain, whose first four digits are dropped. With
    // the short form it sits at index 4 and nothing is cut.
    if (colon == 8) s.erase(0, 4);
    return s;
}

NvmlLibrary::~NvmlLibrary() {
    // Must come before dlclose(), because shutdown_ points into the library.
    shutdown();
    if (handle_) ::dlclose(handle_);
}

template <typename F>
bool NvmlLibrary::sym(F& fn, const char* name) {
    void* p = ::dlsym(handle_, name);
    // Written even when the lookup fails, so a missing call leaves a null pointer that can be
    // tested.
    fn = reinterpret_cast<F>(p);
    return p != nullptr;
}

bool NvmlLibrary::load(const std::string& library) {
    // A library already open is kept, whatever name is passed.
    if (handle_) return true;
    handle_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) return false;
    const bool required =
        sym(init_, "nvmlInit_v2") && sym(shutdown_, "nvmlShutdown") && sym(count_, "nvmlDeviceGetCount_v2") &&
        sym(handle_by_index_, "nvmlDeviceGetHandleByIndex_v2") && sym(name_, "nvmlDeviceGetName") &&
        sym(pci_info_, "nvmlDeviceGetPciInfo_v3") && sym(utilization_, "nvmlDeviceGetUtilizationRates");
    if (!required) {
        ::dlclose(handle_);
        // Some pointers may still hold addresses inside the closed library; the null handle is
        // what keeps init() from calling them.
        handle_ = nullptr;
        return false;
    }
    // From here on a missing call is no failure, so the results are ignored.
    sym(encoder_, "nvmlDeviceGetEncoderUtilization");
    sym(decoder_, "nvmlDeviceGetDecoderUtilization");
    sym(memory_, "nvmlDeviceGetMemoryInfo");
    sym(temperature_, "nvmlDeviceGetTemperature");
    sym(power_, "nvmlDeviceGetPowerUsage");
    sym(clock_, "nvmlDeviceGetClockInfo");
    // Never the _v3 calls: their record changed size within one driver
    // series and they were withdrawn again.
    if (sym(compute_procs_, "nvmlDeviceGetComputeRunningProcesses_v2") &&
        sym(graphics_procs_, "nvmlDeviceGetGraphicsRunningProcesses_v2")) {
        // One record size serves both lists, so the two calls must be of the same generation; a
        // lone _v2 call is replaced by the older pair.
        proc_record_size_ = sizeof(ProcessV2);
    } else if (sym(compute_procs_, "nvmlDeviceGetComputeRunningProcesses") &&
               sym(graphics_procs_, "nvmlDeviceGetGraphicsRunningProcesses")) {
        proc_record_size_ = sizeof(ProcessV1);
    } else {
        // The first lookup of a pair may have succeeded alone. Clearing both lets processes() test
        // just one.
        compute_procs_ = graphics_procs_ = nullptr;
    }
    return true;
}

bool NvmlLibrary::init() {
    if (initialized_) return true;
    if (!handle_ || init_() != kSuccess) return false;
    initialized_ = true;
    devices_.clear();
    bus_ids_.clear();
    names_.clear();
    unsigned n = 0;
    // A failed count still leaves the library initialized, with no devices.
    if (count_(&n) != kSuccess) n = 0;
    for (unsigned i = 0; i < n && i < 64; ++i) {
        Device dev = nullptr;
        // A card without a handle is skipped and later ones move up: if card 1 of 0, 1, 2 fails,
        // index 1 here is NVML's card 2.
        if (handle_by_index_(i, &dev) != kSuccess) continue;
        PciInfoV3 pci{};
        std::string bus;
        if (pci_info_(dev, &pci) == kSuccess) {
            pci.bus_id[sizeof pci.bus_id - 1] = '\0';
            bus = normalizePciBusId(pci.bus_id);
        }
        char name[96] = {};
        std::string card_name;
        if (name_(dev, name, sizeof name) == kSuccess) {
            name[sizeof name - 1] = '\0';
            card_name = name;
        }
        // All three grow together to keep their indexes aligned; a failed bus id or name query
        // adds an empty string.
        devices_.push_back(dev);
        bus_ids_.push_back(std::move(bus));
        names_.push_back(std::move(card_name));
    }
    return true;
}

void NvmlLibrary::shutdown() {
    if (!initialized_) return;
    shutdown_();
    initialized_ = false;
    devices_.clear();
    bus_ids_.clear();
    names_.clear();
}

// True means that device i exists, not that any figure was obtained. Each query stands alone, and
// one that fails leaves its field at the default.
bool NvmlLibrary::read(size_t i, Reading& out) const {
    out = Reading{};
    if (!initialized_ || i >= devices_.size()) return false;
    Device dev = devices_[i];
    Utilization u{};
    if (utilization_(dev, &u) == kSuccess) {
        out.utilization = clampToInt(std::min(u.gpu, 100U));
        out.memory_utilization = clampToInt(std::min(u.memory, 100U));
    }
    unsigned value = 0;
    unsigned period = 0;
    if (encoder_ && encoder_(dev, &value, &period) == kSuccess) out.encoder = clampToInt(std::min(value, 100U));
    if (decoder_ && decoder_(dev, &value, &period) == kSuccess) out.decoder = clampToInt(std::min(value, 100U));
    Memory m{};
    if (memory_ && memory_(dev, &m) == kSuccess) {
        out.vram_total = m.total;
        // Keeps used within total, so a caller subtracting the two can't wrap around.
        out.vram_used = std::min(m.used, m.total);
    }
    if (temperature_ && temperature_(dev, kTemperatureGpu, &value) == kSuccess) out.temperature = clampToInt(value);
    if (power_ && power_(dev, &value) == kSuccess) out.power_mw = clampToInt(value);
    if (clock_ && clock_(dev, kClockGraphics, &value) == kSuccess) out.clock_mhz = clampToInt(value);
    return true;
}

// Adds to out without clearing it, so that a second call can merge its list into the first.
bool NvmlLibrary::listProcesses(Device dev, bool graphics, std::vector<Process>& out) {
    auto call = graphics ? graphics_procs_ : compute_procs_;
    unsigned n = 16;
    // NVML answers "insufficient size" with the count it needs; a process
    // may start between the two calls, so ask again a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        n = std::min(n, kMaxProcessRecords);
        proc_buf_.assign(static_cast<size_t>(n) * proc_record_size_, 0);
        // Goes in as the capacity in records and comes back as the number written or needed.
        unsigned got = n;
        Ret r = call(dev, &got, proc_buf_.data());
        if (r == kInsufficientSize) {
            // Doubling leaves headroom for new processes and guarantees progress even if the
            // driver reports no larger count: 16 records with 20 needed become 32.
            n = std::max(got, n * 2);
            continue;
        }
        if (r != kSuccess) return false;
        // The loop must not run past the buffer, whatever count came back.
        got = std::min(got, n);
        for (unsigned k = 0; k < got; ++k) {
            ProcessV1 rec{};
            // Both record forms begin with the same two fields.
            std::memcpy(&rec.pid, proc_buf_.data() + k * proc_record_size_, sizeof rec.pid);
            // The step is the driver's record size, not sizeof(ProcessV1): with 24-byte records,
            // the memory of record 2 is at 2 * 24 + 8 = 56.
            std::memcpy(&rec.used_gpu_memory,
                        proc_buf_.data() + k * proc_record_size_ + offsetof(ProcessV1, used_gpu_memory),
                        sizeof rec.used_gpu_memory);
            if (rec.used_gpu_memory == kValueNotAvailable) continue;
            // One entry per pid across both lists: 300 from the first and 200 from the second stay
            // 300.
            auto it = std::find_if(out.begin(), out.end(), [&](const Process& p) { return p.pid == rec.pid; });
            if (it == out.end()) out.push_back({rec.pid, rec.used_gpu_memory});
            // A process both computing and drawing holds one set of buffers.
            else it->used_bytes = std::max<uint64_t>(it->used_bytes, rec.used_gpu_memory);
        }
        return true;
    }
    return false;
}

void NvmlLibrary::processes(size_t i, std::vector<Process>& out) {
    out.clear();
    if (!initialized_ || i >= devices_.size() || !compute_procs_) return;
    // Results are ignored so that if one list fails, the other is still shown.
    listProcesses(devices_[i], false, out);
    listProcesses(devices_[i], true, out);
    // Largest first; equal sizes keep the order in which they were found.
    std::stable_sort(out.begin(), out.end(),
                     [](const Process& a, const Process& b) { return a.used_bytes > b.used_bytes; });
}
