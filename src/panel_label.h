// Composition of the panel label and its drawing into the indicator image.
#pragma once

#include <string>
#include <vector>

#include "cpu_service.h"

class Settings;
class SystemInfo;

// One shown reading of the panel label.
struct LabelSegment {
    std::string label;      // fixed prefix such as "CPU:", may be empty
    std::string value;      // the reading as text; "\x01" marks the CPU bars
    std::string color_hex;  // "#RRGGBB" for the value; empty for the bars
};

// The segments for the enabled readings, in settings order.
std::vector<LabelSegment> buildLabelSegments(const Settings& settings, const SystemInfo& info);

// Draws label images into image_dir and keeps what must hold from one
// drawing to the next (held widths, image counter, panel height).
class PanelLabel {
public:
    explicit PanelLabel(std::string image_dir);
    PanelLabel(const PanelLabel&) = delete;
    PanelLabel& operator=(const PanelLabel&) = delete;
    ~PanelLabel();

    // Draws the segments and writes the image under the alternate of the two
    // names. Returns the icon name to show, or "" when nothing was written.
    std::string render(const std::vector<LabelSegment>& segments, const std::vector<CoreUsage>& cores);

    const std::string& imageDir() const { return image_dir_; }

private:
    std::string image_dir_;
};
