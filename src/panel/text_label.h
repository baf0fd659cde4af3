// The panel label as one line of text, for hosts that show only a label.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "measure/cpu_service.h"
#include "panel/label_segments.h"

// The readings as one line of text for hosts that show only a label: the
// same prefixes and values, the CPU bars as block elements (one per CPU).
// Values are padded with figure spaces to the widest they have been, so the
// text keeps its width; guide is the text with every digit and pad as "0".
struct LabelText {
    std::string text;
    std::string guide;
};

// One block element of U+2581..U+2588 for a load in percent.
const char* barBlock(double usage);

// Keeps the held value widths (in characters) from one call to the next.
class TextLabel {
public:
    // The text for these segments; empty text when there are none.
    LabelText compose(const std::vector<LabelSegment>& segments, const std::vector<CoreUsage>& cores);

private:
    std::vector<size_t> held_;
};
