/*
 * Turns the enabled readings and one set of measurements into the text pieces of the panel label.
 * buildLabelSegments() walks the settings' list in order and leaves out readings that have nothing
 * to show, asking chooseGpuUtilization() which card's figure to print. shortAmount() and
 * firstOfEachKind() then work on finished text and segments. No state is kept between calls.
 */
#include "panel/label_segments.h"

#include <glib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "config/settings.h"
#include "measure/system_info.h"
#include "measure/temperature_service.h"

namespace {

std::string percentText(int value) {
    // Large enough for the longest int: "-2147483648%" and its NUL take 13 bytes.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d%%", value);
    return buf;
}

}  // namespace

int chooseGpuUtilization(const std::vector<GPUUsage>& usages, const std::string& selected) {
    if (usages.empty()) return 0;
    int candidate = 0;
    bool matched = false;
    for (const GPUUsage& u : usages) {
        if (selected.empty() || selected == u.model_name) {
            candidate = u.utilization;
            matched = true;
            break;
        }
    }
    // A matched card at 0 is handled like no match: with cards at 30 and 0 and the second
    // selected, the result is 30.
    if (!matched || candidate == 0) return usages.front().utilization;
    return candidate;
}

std::vector<LabelSegment> buildLabelSegments(const Settings& settings, const SystemInfo& info) {
    std::vector<LabelSegment> segments;
    for (MenuBarItemType kind : settings.enabledItems()) {
        LabelSegment seg;
        seg.color_hex = settings.hexColor(kind);
        seg.kind = kind;
        switch (kind) {
            case MenuBarItemType::CpuPercent:
                seg.label = "CPU:";
                seg.value = percentText(static_cast<int>(info.average_cpu));
                break;
            case MenuBarItemType::CpuBars:
                // Inside the switch, continue goes on to the next kind, so the half-filled segment
                // is dropped before push_back().
                if (info.core_usages.empty()) continue;
                seg.value = kBarsMarker;
                // Undoes the colour set for every kind above the switch.
                seg.color_hex.clear();
                break;
            case MenuBarItemType::Temperature:
                if (!info.cpu_temperature) continue;
                seg.value = TemperatureService::menuBarTemperatureString(*info.cpu_temperature);
                break;
            case MenuBarItemType::GpuPercent:
                // The placeholder of a machine without a card is no reading.
                if (info.gpu_usages.empty() || onlyPlaceholderGPU(info.gpus())) continue;
                seg.label = "GPU:";
                seg.value = percentText(chooseGpuUtilization(info.gpu_usages, settings.selectedGPU()));
                break;
            case MenuBarItemType::NetworkSpeed:
                seg.label = "NET:";
                seg.value =
                    "\u2191" + info.network_speed.upFormatted() + " \u2193" + info.network_speed.downFormatted();
                break;
            case MenuBarItemType::MemoryFree:
                seg.label = "MEM:";
                seg.value = info.memory_info.memFormatted();
                break;
            case MenuBarItemType::SwapUsed:
                seg.label = "SWP:";
                seg.value = info.memory_info.swapShort();
                break;
            case MenuBarItemType::DiskSpeed:
                // Written first, as the network reading's upload: what goes to the disk.
                seg.label = "DSK:";
                seg.value = "\u2191" + info.disk_speed.writeFormatted() + " \u2193" + info.disk_speed.readFormatted();
                break;
            default:
                continue;
        }
        segments.push_back(std::move(seg));
    }
    return segments;
}

std::string shortAmount(const std::string& amount) {
    // Three figures and a unit at most: "1023K" reads as "1.0M" and
    // "12.5G" as "12G", so the widest amount is "999M".
    if (amount.empty() || !g_ascii_isdigit(amount[0])) return amount;
    const char unit = amount.back();
    const std::string number = amount.substr(0, amount.size() - 1);
    char* end = nullptr;
    // Parses with a decimal point whatever the locale. Only the last character was taken off as
    // the unit, so "5KB" leaves "5K", parsing stops before the end and the text is returned
    // unchanged.
    const double v = g_ascii_strtod(number.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(v)) return amount;
    char buf[16];
    if (unit == 'K' && v >= 1000) {
        std::snprintf(buf, sizeof buf, "%.1fM", v / 1024);
        return buf;
    }
    // Cuts rather than rounds: "999.9M" becomes "999M". A number of up to three characters, as in
    // "1.5G", already fits and stays.
    if (number.size() > 3 && v >= 10 && v < 1000) {
        std::snprintf(buf, sizeof buf, "%d%c", static_cast<int>(v), unit);
        return buf;
    }
    return amount;
}

void firstOfEachKind(const std::vector<LabelSegment>& segments, std::vector<const LabelSegment*>& out) {
    out.clear();
    uint32_t seen = 0;
    for (const LabelSegment& seg : segments) {
        const auto bit = static_cast<uint32_t>(seg.kind);
        // Shifting a 32-bit value by 32 or more is undefined, so a kind beyond the mask is passed
        // on without the duplicate check.
        if (bit < 32) {
            if (seen & (1u << bit)) continue;
            seen |= 1u << bit;
        }
        // The pointers lead into segments and hold only while that vector lives unchanged.
        out.push_back(&seg);
    }
}
