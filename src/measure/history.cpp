/*
 * Keeps a fixed-length past of samples for graphs. record() writes one value into the slot at
 * head_ of each ring, NaN where the reading is missing, and only afterwards moves head_ and
 * count_, which the rings share. Series uses those two to hand samples back oldest first. Since
 * one head serves all rings, a ring left unwritten in a tick would show its sample from a full
 * turn earlier as current.
 */
#include "measure/history.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "measure/cpu_service.h"
#include "measure/disk_service.h"
#include "measure/gpu_service.h"

namespace {

constexpr float kUnknown = std::numeric_limits<float>::quiet_NaN();

// A newly created ring holds zeros, which would read as real samples of 0, so it must be filled
// before use.
void fillUnknown(History::Ring& r) { r.fill(kUnknown); }

// Grows or shrinks a group to n series; new ones are unknown throughout.
template <typename T, typename Fill>
void resizeGroup(std::vector<T>& group, size_t n, Fill fill) {
    const size_t old = group.size();
    if (old == n) return;
    group.resize(n);
    for (size_t i = old; i < n; ++i) fill(group[i]);
}

}  // namespace

std::optional<double> History::Series::at(size_t i) const {
    if (!ring_ || i >= count_) return std::nullopt;
    // Example: after 200 ticks head_, and so first_, is 50; i = 149 gives (50 + 149) % 150 = slot
    // 49, the one written last.
    const float v = (*ring_)[(first_ + i) % kSamples];
    if (std::isnan(v)) return std::nullopt;
    return static_cast<double>(v);
}

std::optional<double> History::Series::largest() const {
    std::optional<double> best;
    for (size_t i = 0; i < count_; ++i)
        if (auto v = at(i); v && (!best || *v > *best)) best = v;
    return best;
}

History::History() {
    for (Ring& r : scalars_) fillUnknown(r);
}

void History::put(Ring& r, std::optional<double> v) const {
    // Infinities are stored as unknown too. head_ does not move here, so all writes of one tick
    // share a slot.
    r[head_] = v && std::isfinite(*v) ? static_cast<float>(*v) : kUnknown;
}

const std::string& History::diskName(size_t i) const {
    // Static, so the returned reference outlives the call.
    static const std::string kNone;
    return i < disks_.size() ? disks_[i].name : kNone;
}

void History::record(const HistoryInput& in) {
    put(scalars_[static_cast<size_t>(HistorySeries::CpuAverage)], in.cpu_average);
    put(scalars_[static_cast<size_t>(HistorySeries::CpuTemperature)], in.cpu_temperature);
    put(scalars_[static_cast<size_t>(HistorySeries::MemoryUsed)], in.memory_used);
    put(scalars_[static_cast<size_t>(HistorySeries::SwapUsed)], in.swap_used);
    put(scalars_[static_cast<size_t>(HistorySeries::NetUp)], in.net_up);
    put(scalars_[static_cast<size_t>(HistorySeries::NetDown)], in.net_down);
    put(scalars_[static_cast<size_t>(HistorySeries::DiskRead)], in.disk_read);
    put(scalars_[static_cast<size_t>(HistorySeries::DiskWrite)], in.disk_write);

    // A failed reading keeps the series and marks the tick unknown.
    if (in.cores) {
        // Cores are matched by position, so a shorter list drops series from the end. The cap also
        // keeps cpus_.size() within the list's size, which the indexing below relies on.
        resizeGroup(cpus_, std::min(in.cores->size(), kMaxCpus), fillUnknown);
        for (size_t i = 0; i < cpus_.size(); ++i) put(cpus_[i], (*in.cores)[i].usage);
    } else {
        for (Ring& r : cpus_) put(r, std::nullopt);
    }

    if (in.gpus) {
        resizeGroup(gpus_, std::min(in.gpus->size(), kMaxGpus), [](Gpu& g) {
            fillUnknown(g.busy);
            fillUnknown(g.memory);
            fillUnknown(g.vram_mb);
        });
        for (size_t i = 0; i < gpus_.size(); ++i) {
            const GPUUsage& u = (*in.gpus)[i];
            put(gpus_[i].busy, u.utilization);
            put(gpus_[i].memory, u.memory_utilization);
            // A total of 0 means not known, so the used figure is stored as unknown instead of 0.
            put(gpus_[i].vram_mb,
                u.vram_total_mb > 0 ? std::optional<double>(static_cast<double>(u.vram_used_mb)) : std::nullopt);
        }
    } else {
        for (Gpu& g : gpus_) {
            put(g.busy, std::nullopt);
            put(g.memory, std::nullopt);
            put(g.vram_mb, std::nullopt);
        }
    }

    if (in.disks) {
        const std::vector<DiskDevice>& d = *in.disks;
        const size_t n = std::min(d.size(), kMaxDisks);
        // Names are compared in order, so a mere reordering also takes the rebuild below.
        bool same = n == disks_.size();
        for (size_t i = 0; same && i < n; ++i) same = disks_[i].name == d[i].name;
        if (!same) {
            // Devices come and go (a USB disk); the ones that stay keep their
            // history under their name.
            std::vector<Disk> next(n);
            // Example: sda, sdb becoming sdb, sdc moves sdb's rings to index 0, starts sdc as
            // unknown and drops sda.
            for (size_t i = 0; i < n; ++i) {
                auto old =
                    std::find_if(disks_.begin(), disks_.end(), [&](const Disk& o) { return o.name == d[i].name; });
                if (old != disks_.end()) {
                    next[i] = std::move(*old);
                } else {
                    next[i].name = d[i].name;
                    fillUnknown(next[i].read);
                    fillUnknown(next[i].write);
                }
            }
            disks_ = std::move(next);
        }
        for (size_t i = 0; i < n; ++i) {
            put(disks_[i].read, d[i].read_bytes_per_sec);
            put(disks_[i].write, d[i].write_bytes_per_sec);
        }
    } else {
        for (Disk& k : disks_) {
            put(k.read, std::nullopt);
            put(k.write, std::nullopt);
        }
    }

    // Must follow the writes above, which go to the old head_.
    head_ = (head_ + 1) % kSamples;
    count_ = std::min(count_ + 1, kSamples);
}

size_t History::memoryBytes() const {
    size_t bytes = sizeof(*this);
    // Capacity, not size: a group that shrank still holds its storage.
    bytes += cpus_.capacity() * sizeof(Ring);
    bytes += gpus_.capacity() * sizeof(Gpu);
    bytes += disks_.capacity() * sizeof(Disk);
    for (const Disk& d : disks_) bytes += d.name.capacity();
    return bytes;
}
