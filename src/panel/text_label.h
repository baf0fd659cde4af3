// The panel label as one line of text, for hosts that show only a label.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "measure/cpu_service.h"
#include "panel/label_segments.h"

// The readings as one line of text for hosts that show only a label, short
// enough for a laptop's panel: prefixes without their colon ("CPU 37%"), the
// network's without "NET" (its arrows name it, unless the disk's are shown
// too), the memory in use without the total, amounts with three figures at
// most, and the CPU bars as at most kMaxTextBars block elements, one per
// group of consecutive CPUs at the group's mean load.
// Values are padded with figure spaces to the widest they have been, so the
// text keeps its width; guide is the text with every digit and pad as "0".
struct LabelText {
    std::string text;
    std::string guide;
};

// One block element of U+2581..U+2588 for a load in percent.
const char* barBlock(double usage);

// A block element takes as much room as two figures in a panel font.
inline constexpr size_t kMaxTextBars = 4;

// The loads the bars show: one per CPU up to kMaxTextBars CPUs, else one
// per group of consecutive CPUs, each the group's mean.
std::vector<double> barGroups(const std::vector<CoreUsage>& cores);

// Keeps the held value widths (in characters) from one call to the next.
class TextLabel {
public:
    // The text for these segments; empty text when there are none.
    LabelText compose(const std::vector<LabelSegment>& segments, const std::vector<CoreUsage>& cores);

private:
    std::vector<size_t> held_;
};
