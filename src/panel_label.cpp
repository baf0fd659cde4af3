/*
 * Yields no segments and draws nothing, so a label only holds its image directory.
 */
#include "panel_label.h"

#include <utility>

#include "settings.h"
#include "system_info.h"

// Placeholder until the label drawing lands.
std::vector<LabelSegment> buildLabelSegments(const Settings&, const SystemInfo&) { return {}; }
PanelLabel::PanelLabel(std::string image_dir) : image_dir_(std::move(image_dir)) {}
PanelLabel::~PanelLabel() = default;
// The empty name tells the caller that no image was written.
std::string PanelLabel::render(const std::vector<LabelSegment>&, const std::vector<CoreUsage>&) { return ""; }
