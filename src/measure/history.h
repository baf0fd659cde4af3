// The last five minutes of the fast readings, for graphs: one fixed ring of
// samples per series, all advancing together once per tick.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CoreUsage;
struct GPUUsage;
struct DiskDevice;

// The series every machine has.
enum class HistorySeries : uint8_t {
    CpuAverage,      // percent
    CpuTemperature,  // degrees Celsius
    MemoryUsed,      // bytes: total less available
    SwapUsed,        // bytes
    NetUp,           // bytes per second, the measured interface
    NetDown,
    DiskRead,  // bytes per second, all counted disks
    DiskWrite,
};
inline constexpr size_t kHistorySeriesCount = 8;

// One tick's readings, as the hub holds them. An empty optional or a null
// list is a reading that failed or is not known this tick.
struct HistoryInput {
    std::optional<double> cpu_average;
    const std::vector<CoreUsage>* cores = nullptr;
    std::optional<double> cpu_temperature;
    std::optional<double> memory_used;
    std::optional<double> swap_used;
    std::optional<double> net_up;
    std::optional<double> net_down;
    const std::vector<GPUUsage>* gpus = nullptr;
    std::optional<double> disk_read;
    std::optional<double> disk_write;
    const std::vector<DiskDevice>* disks = nullptr;
};

class History {
public:
    static constexpr size_t kSamples = 150;        // five minutes
    static constexpr unsigned kIntervalMs = 2000;  // between two samples
    static constexpr size_t kMaxCpus = 1024;       // series kept at most per group
    static constexpr size_t kMaxGpus = 16;
    static constexpr size_t kMaxDisks = 64;

    // Samples stored as float (ample for a graph: 24 bits of mantissa), NaN
    // standing for unknown.
    using Ring = std::array<float, kSamples>;

    // A read-only view of one series, oldest sample first. Valid until the
    // next record().
    class Series {
    public:
        Series() = default;
        // Samples held: as many ticks as were recorded, at most kSamples.
        size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        // Sample i, 0 the oldest and size() - 1 the newest; empty when that
        // tick's reading was not known (or i is out of range).
        std::optional<double> at(size_t i) const;
        std::optional<double> latest() const { return count_ ? at(count_ - 1) : std::nullopt; }
        // The largest known sample; empty when none is known.
        std::optional<double> largest() const;

    private:
        friend class History;
        Series(const Ring* ring, size_t first, size_t count) : ring_(ring), first_(first), count_(count) {}
        const Ring* ring_ = nullptr;
        size_t first_ = 0;  // slot of the oldest sample
        size_t count_ = 0;
    };

    History();

    // Appends one sample to every series; the oldest falls out once the
    // rings are full. A CPU, card or disk that is new gets a series unknown
    // before now; one that went away loses its series.
    void record(const HistoryInput& in);

    size_t samples() const { return count_; }
    Series series(HistorySeries which) const { return view(scalars_[static_cast<size_t>(which)]); }

    size_t cpuCount() const { return cpus_.size(); }
    Series cpu(size_t i) const { return i < cpus_.size() ? view(cpus_[i]) : Series(); }

    size_t gpuCount() const { return gpus_.size(); }
    Series gpuBusy(size_t i) const { return i < gpus_.size() ? view(gpus_[i].busy) : Series(); }  // percent
    // The card's memory controller load in percent, as its page shows it.
    Series gpuMemory(size_t i) const { return i < gpus_.size() ? view(gpus_[i].memory) : Series(); }
    // Video memory in use, MiB; unknown where the card does not say.
    Series gpuVramUsed(size_t i) const { return i < gpus_.size() ? view(gpus_[i].vram_mb) : Series(); }

    size_t diskCount() const { return disks_.size(); }
    const std::string& diskName(size_t i) const;
    Series diskRead(size_t i) const { return i < disks_.size() ? view(disks_[i].read) : Series(); }
    Series diskWrite(size_t i) const { return i < disks_.size() ? view(disks_[i].write) : Series(); }

    // Bytes held by the rings and the bookkeeping beside them.
    size_t memoryBytes() const;

private:
    struct Gpu {
        Ring busy, memory, vram_mb;
    };
    struct Disk {
        std::string name;
        Ring read, write;
    };

    Series view(const Ring& r) const { return Series(&r, (head_ + kSamples - count_) % kSamples, count_); }
    void put(Ring& r, std::optional<double> v) const;

    std::array<Ring, kHistorySeriesCount> scalars_{};
    std::vector<Ring> cpus_;
    std::vector<Gpu> gpus_;
    std::vector<Disk> disks_;
    size_t head_ = 0;   // the slot the next sample goes to
    size_t count_ = 0;  // samples held, at most kSamples
};
