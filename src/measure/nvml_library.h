// NVIDIA's management library, loaded at run time so that the program
// neither links it nor needs it: without it nvidia-smi answers instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class NvmlLibrary {
public:
    // One card's readings; -1 where the card or driver gives none.
    struct Reading {
        int utilization = -1;
        int memory_utilization = -1;
        int encoder = -1;
        int decoder = -1;
        int temperature = -1;    // °C
        int power_mw = -1;       // milliwatts
        int clock_mhz = -1;      // graphics clock
        uint64_t vram_used = 0;  // bytes
        uint64_t vram_total = 0;
    };
    struct Process {
        unsigned pid = 0;
        uint64_t used_bytes = 0;
    };

    NvmlLibrary() = default;
    ~NvmlLibrary();
    NvmlLibrary(const NvmlLibrary&) = delete;
    NvmlLibrary& operator=(const NvmlLibrary&) = delete;

    // dlopen()s the library (a file name searched as the loader does, or a
    // path) and resolves its entry points; false when it is absent or lacks
    // one of the calls every driver has.
    bool load(const std::string& library);
    bool loaded() const { return handle_ != nullptr; }

    // nvmlInit_v2 and the device handles; shutdown() gives them back so the
    // driver can let a laptop's card sleep.
    bool init();
    void shutdown();
    bool initialized() const { return initialized_; }

    size_t count() const { return devices_.size(); }
    // "0000:01:00.0" (sysfs's form) and the name of device i, as init found them.
    const std::string& busId(size_t i) const { return bus_ids_[i]; }
    const std::string& name(size_t i) const { return names_[i]; }

    bool read(size_t i, Reading& out) const;
    // Compute and graphics processes of device i, one entry per pid, their
    // memory summed; processes whose memory the driver does not know are
    // left out.
    void processes(size_t i, std::vector<Process>& out);

private:
    using Ret = int;
    using Device = void*;
    template <typename F>
    bool sym(F& fn, const char* name);
    bool listProcesses(Device dev, bool graphics, std::vector<Process>& out);

    void* handle_ = nullptr;
    bool initialized_ = false;
    std::vector<Device> devices_;
    std::vector<std::string> bus_ids_;
    std::vector<std::string> names_;
    std::vector<unsigned char> proc_buf_;  // reused across process queries

    Ret (*init_)() = nullptr;
    Ret (*shutdown_)() = nullptr;
    Ret (*count_)(unsigned*) = nullptr;
    Ret (*handle_by_index_)(unsigned, Device*) = nullptr;
    Ret (*name_)(Device, char*, unsigned) = nullptr;
    Ret (*pci_info_)(Device, void*) = nullptr;
    Ret (*utilization_)(Device, void*) = nullptr;
    Ret (*encoder_)(Device, unsigned*, unsigned*) = nullptr;
    Ret (*decoder_)(Device, unsigned*, unsigned*) = nullptr;
    Ret (*memory_)(Device, void*) = nullptr;
    Ret (*temperature_)(Device, int, unsigned*) = nullptr;
    Ret (*power_)(Device, unsigned*) = nullptr;
    Ret (*clock_)(Device, int, unsigned*) = nullptr;
    // Versioned process calls (24-byte records) or the old ones (16 bytes).
    Ret (*compute_procs_)(Device, unsigned*, void*) = nullptr;
    Ret (*graphics_procs_)(Device, unsigned*, void*) = nullptr;
    size_t proc_record_size_ = 0;
};

// NVML's "00000000:01:00.0" (eight-digit domain, any case) as sysfs writes
// it: "0000:01:00.0". Other text is returned lower-cased.
std::string normalizePciBusId(const std::string& bus_id);
