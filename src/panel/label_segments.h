// The readings the panel label shows, chosen from the settings and the
// latest measurements.
#pragma once

#include <string>
#include <vector>

#include "measure/gpu_service.h"

class Settings;
class SystemInfo;

// One shown reading of the panel label.
struct LabelSegment {
    std::string label;      // fixed prefix such as "CPU:", may be empty
    std::string value;      // the reading as text; "\x01" marks the CPU bars
    std::string color_hex;  // "#RRGGBB" for the value; empty for the bars
};

// The value of the bars segment.
inline constexpr const char* kBarsMarker = "\x01";

// The segments for the enabled readings, in settings order.
std::vector<LabelSegment> buildLabelSegments(const Settings& settings, const SystemInfo& info);

// The utilisation the GPU reading shows: the selected card's (the first card
// when nothing is selected), or the first card's when the selected one is
// unknown or reports 0. usages must not be empty.
int chooseGpuUtilization(const std::vector<GPUUsage>& usages, const std::string& selected);
