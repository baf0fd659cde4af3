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
// at the start and after an arrow, a slash or another blank, and writes
// each amount with three figures at most.
std::string compactValue(const std::string& v, MenuBarItemType kind) {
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
    // The memory in use; the total stays the same and is on the popup.
    if (kind == MenuBarItemType::MemoryFree) {
        const size_t slash = out.find('/');
        if (slash != std::string::npos) out.erase(slash);
    }
    if (kind == MenuBarItemType::NetworkSpeed || kind == MenuBarItemType::DiskSpeed) {
        const size_t down = out.find("\u2193");
        if (out.compare(0, 3, "\u2191") == 0 && down != std::string::npos) {
            std::string up = out.substr(3, down - 3);
            while (!up.empty() && up.back() == ' ') up.pop_back();
            out = "\u2191" + shortAmount(up) + " \u2193" + shortAmount(out.substr(down + 3));
        }
    } else if (kind == MenuBarItemType::SwapUsed || kind == MenuBarItemType::MemoryFree) {
        out = shortAmount(out);
    }
    return out;
}

}  // namespace

std::vector<double> barGroups(const std::vector<CoreUsage>& cores) {
    std::vector<double> out;
    const size_t n = cores.size();
    if (n == 0) return out;
    const size_t blocks = std::min(n, kMaxTextBars);
    // Consecutive CPUs, the first groups one larger when they do not divide
    // evenly: 6 CPUs as 2, 2, 1, 1.
    const size_t base = n / blocks, extra = n % blocks;
    size_t i = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t size = base + (b < extra ? 1 : 0);
        double sum = 0;
        for (size_t k = 0; k < size; ++k) sum += std::isfinite(cores[i + k].usage) ? cores[i + k].usage : 0;
        out.push_back(sum / static_cast<double>(size));
        i += size;
    }
    return out;
}

LabelText TextLabel::compose(const std::vector<LabelSegment>& segments, const std::vector<CoreUsage>& cores) {
    static const char kFigureSpace[] = "\u2007";
    // Between readings a blank: an en space is a figure wider, seven of
    // them the room of two readings. The prefixes keep readings apart.
    static const char kGap[] = " ";
    LabelText out;
    if (held_.size() != segments.size()) held_.assign(segments.size(), 0);
    // The arrows name the network reading, unless the disk's are there too.
    bool net = false, disk = false;
    for (const LabelSegment& seg : segments) {
        net = net || seg.kind == MenuBarItemType::NetworkSpeed;
        disk = disk || seg.kind == MenuBarItemType::DiskSpeed;
    }
    for (size_t i = 0; i < segments.size(); ++i) {
        const LabelSegment& seg = segments[i];
        if (i > 0) {
            out.text += kGap;
            out.guide += kGap;
        }
        const bool arrowed = seg.kind == MenuBarItemType::NetworkSpeed || seg.kind == MenuBarItemType::DiskSpeed;
        if (!seg.label.empty() && !(arrowed && !(net && disk))) {
            // "CPU 37%": the colon is room a laptop's panel does not have.
            std::string prefix = seg.label;
            if (prefix.back() == ':') prefix.pop_back();
            out.text += prefix + " ";
            out.guide += prefix + " ";
        }
        if (seg.value == kBarsMarker) {
            for (double usage : barGroups(cores)) {
                out.text += barBlock(usage);
                out.guide += "\u2588";
            }
            continue;
        }
        const std::string value = compactValue(seg.value, seg.kind);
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
