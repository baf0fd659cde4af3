#include "panel/text_label.h"

#include <algorithm>
#include <cmath>

const char* barBlock(double usage) {
    static const char* const kBlocks[8] = {"\u2581", "\u2582", "\u2583", "\u2584",
                                           "\u2585", "\u2586", "\u2587", "\u2588"};
    int i = std::isfinite(usage) ? static_cast<int>(usage / 100.0 * 8) : 0;
    return kBlocks[std::clamp(i, 0, 7)];
}

namespace {

size_t utf8Length(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// The services pad their amounts with blanks for the image's monospace
// font; in a panel's proportional font those only take room. Drops blanks
// at the start and after an arrow, a slash or another blank.
std::string compactValue(const std::string& v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] == ' ') {
            const bool after_space = out.empty() || out.back() == ' ' || out.back() == '/';
            const bool after_arrow = out.size() >= 3 && (out.compare(out.size() - 3, 3, "\u2191") == 0 ||
                                                         out.compare(out.size() - 3, 3, "\u2193") == 0);
            if (after_space || after_arrow) continue;
        }
        out += v[i];
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

}  // namespace

LabelText TextLabel::compose(const std::vector<LabelSegment>& segments, const std::vector<CoreUsage>& cores) {
    static const char kFigureSpace[] = "\u2007";
    // Between readings: an en space, wider than a blank, narrower than two.
    static const char kGap[] = "\u2002";
    LabelText out;
    if (held_.size() != segments.size()) held_.assign(segments.size(), 0);
    for (size_t i = 0; i < segments.size(); ++i) {
        const LabelSegment& seg = segments[i];
        if (i > 0) {
            out.text += kGap;
            out.guide += kGap;
        }
        if (!seg.label.empty()) {
            out.text += seg.label + " ";
            out.guide += seg.label + " ";
        }
        if (seg.value == kBarsMarker) {
            for (const CoreUsage& core : cores) {
                out.text += barBlock(core.usage);
                out.guide += "\u2588";
            }
            continue;
        }
        const std::string value = compactValue(seg.value);
        const size_t len = utf8Length(value);
        held_[i] = std::max(held_[i], len);
        for (size_t k = len; k < held_[i]; ++k) {
            out.text += kFigureSpace;
            out.guide += '0';
        }
        out.text += value;
        for (char c : value) out.guide += (c >= '0' && c <= '9') ? '0' : c;
    }
    return out;
}
