// The readings the panel label shows, chosen from the settings and the
// latest measurements.
#pragma once

#include <string>
#include <vector>

#include "config/settings.h"
#include "measure/gpu_service.h"

class Settings;
class SystemInfo;

// One shown reading of the panel label.
struct LabelSegment {
    std::string label;      // fixed prefix such as "CPU:", may be empty
    std::string value;      // the reading as text; "\x01" marks the CPU bars
    std::string color_hex;  // "#RRGGBB" for the value; empty for the bars
    MenuBarItemType kind = MenuBarItemType::CpuPercent;
};

// The value of the bars segment.
inline constexpr const char* kBarsMarker = "\x01";

// The segments for the enabled readings, in settings order; a reading the
// settings name twice is there twice.
std::vector<LabelSegment> buildLabelSegments(const Settings& settings, const SystemInfo& info);

// An amount as tiles and the text label show it: three figures and a unit
// at most ("1023K" as "1.0M", "12.5G" as "12G"), so the widest is "999M".
std::string shortAmount(const std::string& amount);

// The first segment of each kind, in order, into out (cleared first): one
// tile per reading, however often the settings name it.
void firstOfEachKind(const std::vector<LabelSegment>& segments, std::vector<const LabelSegment*>& out);

// The utilisation the GPU reading shows: the selected card's (the first card
// when nothing is selected), or the first card's when the selected one is
// unknown or reports 0. usages must not be empty.
int chooseGpuUtilization(const std::vector<GPUUsage>& usages, const std::string& selected);
