#include "panel/panel_label.h"

#include <linux/magic.h>
#include <pango/pangocairo.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "panel/hex_color.h"
#include "panel/png_writer.h"
#include "panel/screen_geometry.h"
#include "platform/file_util.h"

namespace {

constexpr int kSpacing = 8;
constexpr int kPrefixExtra = 3;
constexpr double kPrefixR = 0x40 / 255.0, kPrefixG = 0x90 / 255.0, kPrefixB = 0xFF / 255.0;
// The dark translucent backing under tiles, and under the wide image where
// the host's own background would swallow the colours.
constexpr double kBackingR = 0.08, kBackingG = 0.09, kBackingB = 0.11, kBackingA = 0.78;
constexpr int kBarMargin = 2;

// The two image names the indicator alternates between.
constexpr const char* kImageNames[2] = {"Trevanto_a", "Trevanto_b"};

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void barGeometry(size_t n_cpus, int& bar_w, int& gap) {
    // Many CPUs would make the label too wide with the roomy bars.
    if (n_cpus >= 64) {
        bar_w = 2;
        gap = 0;
    } else {
        bar_w = 4;
        gap = 1;
    }
}

void barColor(const CoreUsage& core, double& r, double& g, double& b) {
    struct Rgb {
        double r, g, b;
    };
    static constexpr Rgb kFirstThread[3] = {{0, 0.8, 0.8}, {0.2, 0.4, 1.0}, {0.6, 0.2, 0.8}};
    static constexpr Rgb kSibling[3] = {{0.2, 0.8, 0.2}, {0.9, 0.8, 0}, {1.0, 0.6, 0}};
    // Efficiency cores of hybrid processors, as on the CPU page.
    static constexpr Rgb kEfficiency[3] = {{0.95, 0.45, 0.7}, {1.0, 0.35, 0.45}, {0.85, 0.1, 0.2}};
    int band = core.usage < 50 ? 0 : core.usage < 80 ? 1 : 2;
    const Rgb& c = core.perfLevel == 0 ? kFirstThread[band] : core.perfLevel == 2 ? kEfficiency[band] : kSibling[band];
    r = c.r;
    g = c.g;
    b = c.b;
}

// The filled height of a bar h px high, in whole pixels: at least 1, so an
// idle CPU keeps a visible sliver. A bar's top edge falls on a pixel, so a
// load change smaller than one pixel leaves the image as it was and the host
// is not sent it again.
int barFill(double usage, double h) {
    const double rows = std::floor(h);
    const double want = usage / 100.0 * rows;
    if (!(want >= 1)) return 1;  // idle, or no reading
    return static_cast<int>(std::min(std::round(want), std::max(1.0, rows)));
}

// One CPU's bar: a grey track x..x+w over y..y+h and the load filled from
// the bottom in whole pixels.
void drawCoreBar(cairo_t* cr, const CoreUsage& core, double x, double y, double w, double h) {
    const double fill = barFill(core.usage, h);
    cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.3);
    cairo_rectangle(cr, x, y, w, h);
    cairo_fill(cr);
    double r, g, b;
    barColor(core, r, g, b);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_rectangle(cr, x, y + h - fill, w, fill);
    cairo_fill(cr);
}

void appendUnique(std::vector<std::string>& list, const std::string& s) {
    if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
}

}  // namespace

int labelPointSize(int panel_height) { return std::clamp(panel_height * 40 / 100, 8, 14); }

int barsWidth(size_t n_cpus) {
    int bar_w, gap;
    barGeometry(n_cpus, bar_w, gap);
    return (bar_w + gap) * static_cast<int>(n_cpus) - gap + 2 * kBarMargin;
}

PanelLabel::PanelLabel(std::string image_dir)
    : image_dir_(std::move(image_dir)), icon_path_(image_dir_ + "/Trevanto_icon.png") {
    // Images in memory (a runtime directory is a tmpfs) go uncompressed:
    // that takes a third of the encoding time, and the host reads them no
    // slower. On a disk the smaller file is kinder.
    struct statfs fs {};
    if (::statfs(image_dir_.c_str(), &fs) == 0 && (fs.f_type == static_cast<decltype(fs.f_type)>(TMPFS_MAGIC) ||
                                                   fs.f_type == static_cast<decltype(fs.f_type)>(RAMFS_MAGIC)))
        compress_ = false;
}

PanelLabel::~PanelLabel() {
    // The images are ours alone; nothing else removes them.
    removeFiles();
    for (PangoLayout* layout : tile_layouts_) g_object_unref(layout);
    for (Tile& tile : tiles_)
        for (PangoLayout* layout : tile.layouts) g_object_unref(layout);
    for (PangoLayout* layout : layouts_) g_object_unref(layout);
    for (auto& spare : spares_)
        for (PangoLayout* layout : spare) g_object_unref(layout);
    if (font_desc_) pango_font_description_free(font_desc_);
    if (context_) g_object_unref(context_);
    if (scratch_cr_) cairo_destroy(scratch_cr_);
    if (scratch_surface_) cairo_surface_destroy(scratch_surface_);
}

int PanelLabel::panelHeight() {
    if (panel_height_ == 0) panel_height_ = detectPanelHeight();
    return panel_height_;
}

void PanelLabel::setPanelHeight(int height) { panel_height_ = height > 0 ? height : 0; }

void PanelLabel::setBacking(bool on) { backing_ = on; }

void PanelLabel::prepareText(int point_size) {
    if (!context_) {
        scratch_surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        scratch_cr_ = cairo_create(scratch_surface_);
        // Uses the process's one cairo font map, shared with the toolkit.
        context_ = pango_cairo_create_context(scratch_cr_);
    }
    if (point_size == point_size_ && font_desc_) return;
    char name[32];
    std::snprintf(name, sizeof name, "monospace %d", point_size);
    if (font_desc_) pango_font_description_free(font_desc_);
    font_desc_ = pango_font_description_from_string(name);
    point_size_ = point_size;
    for (PangoLayout* layout : layouts_) pango_layout_set_font_description(layout, font_desc_);
    for (auto& spare : spares_)
        for (PangoLayout* layout : spare) pango_layout_set_font_description(layout, font_desc_);
}

PangoLayout* PanelLabel::layoutFor(size_t slot) {
    while (layouts_.size() <= slot) {
        PangoLayout* layout = pango_layout_new(context_);
        pango_layout_set_font_description(layout, font_desc_);
        layouts_.push_back(layout);
    }
    return layouts_[slot];
}

PangoLayout* PanelLabel::layoutWithText(size_t slot, const std::string& text) {
    PangoLayout* current = layoutFor(slot);
    // Setting a text always discards the layout, even for the same text;
    // prefixes and steady values keep theirs this way.
    if (text == pango_layout_get_text(current)) return current;
    // Readings come back to recent values (a load of 3 %, 4 %, then 3 %
    // again): the layouts of the last few texts are kept, and each is laid
    // out once.
    if (spares_.size() <= slot) spares_.resize(slot + 1);
    std::vector<PangoLayout*>& spare = spares_[slot];
    auto hit = std::find_if(spare.begin(), spare.end(),
                            [&](PangoLayout* layout) { return text == pango_layout_get_text(layout); });
    PangoLayout* next = nullptr;
    if (hit != spare.end()) {
        next = *hit;
        spare.erase(hit);
    } else {
        if (spare.size() < kSpareLayouts) {
            next = pango_layout_new(context_);
            pango_layout_set_font_description(next, font_desc_);
        } else {
            next = spare.back();
            spare.pop_back();
        }
        pango_layout_set_text(next, text.data(), static_cast<int>(text.size()));
    }
    spare.insert(spare.begin(), current);
    layouts_[slot] = next;
    return next;
}

int PanelLabel::measure(PangoLayout* layout, const std::string& text) {
    if (text != pango_layout_get_text(layout))
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    int w = 0;
    pango_layout_get_pixel_size(layout, &w, nullptr);
    return w;
}

cairo_surface_t* PanelLabel::draw(const std::vector<LabelSegment>& segments, const std::vector<CoreUsage>& cores) {
    if (segments.empty()) return nullptr;
    const int height = panelHeight();
    prepareText(labelPointSize(height));

    const size_t n = segments.size();
    if (locked_value_widths_.size() != n) locked_value_widths_.assign(n, 0);
    const int bars_w = barsWidth(cores.size());

    measures_.assign(n, SegMeasure{});
    int total = 0;
    for (size_t i = 0; i < n; ++i) {
        const LabelSegment& seg = segments[i];
        SegMeasure& m = measures_[i];
        if (!seg.label.empty()) m.label_w = measure(layoutFor(2 * i), seg.label) + kPrefixExtra;
        if (seg.value == kBarsMarker) {
            m.value_w = m.value_actual_w = bars_w;
        } else {
            m.value_actual_w = measure(layoutWithText(2 * i + 1, seg.value), seg.value);
            locked_value_widths_[i] = std::max(locked_value_widths_[i], m.value_actual_w);
            m.value_w = locked_value_widths_[i];
        }
        total += m.label_w + m.value_w + kSpacing;
    }
    total -= kSpacing;

    if (static_cast<int>(n) == locked_seg_count_) {
        total = std::max(total, locked_width_);
        locked_width_ = total;
    } else {
        locked_width_ = total;
        locked_seg_count_ = static_cast<int>(n);
    }

    // On a backing, the readings keep a little room from its rounded ends.
    const int pad = backing_ ? std::max(2, height / 4) : 0;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, total + 2 * pad, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    // A new image surface starts fully transparent.
    cairo_t* cr = cairo_create(surface);
    if (backing_) {
        roundedRect(cr, 0, 0, total + 2 * pad, height, height * 0.2);
        cairo_set_source_rgba(cr, kBackingR, kBackingG, kBackingB, kBackingA);
        cairo_fill(cr);
    }

    int bar_w, gap;
    barGeometry(cores.size(), bar_w, gap);
    const int bar_h = height - 2 * kBarMargin;
    const double y = (height - point_size_ * 1.4) * 0.5 - 1;
    int x = pad;
    for (size_t i = 0; i < n; ++i) {
        const LabelSegment& seg = segments[i];
        const SegMeasure& m = measures_[i];
        if (!seg.label.empty()) {
            cairo_set_source_rgb(cr, kPrefixR, kPrefixG, kPrefixB);
            cairo_move_to(cr, x, y);
            pango_cairo_show_layout(cr, layouts_[2 * i]);
            x += m.label_w;
        }
        if (seg.value != kBarsMarker) {
            double r, g, b;
            parseHex(seg.color_hex, r, g, b);
            cairo_set_source_rgb(cr, r, g, b);
            cairo_move_to(cr, x + m.value_w - m.value_actual_w, y);
            pango_cairo_show_layout(cr, layouts_[2 * i + 1]);
        } else {
            int bx = x + kBarMargin;
            for (const CoreUsage& core : cores) {
                drawCoreBar(cr, core, bx, kBarMargin, bar_w, bar_h);
                bx += bar_w + gap;
            }
        }
        x += m.value_w + kSpacing;
    }
    cairo_destroy(cr);
    return surface;
}

bool PanelLabel::writeImage(const std::string& target) {
    // The directory may be shared: writeFileAtomic makes a new file without
    // following links and moves it over the target, so a reader never sees
    // half an image. No fsync: the images live in a runtime directory (a
    // tmpfs) or a cache, are redrawn every tick and mean nothing after a
    // crash, and flushing each one would cost a disk write per tick. Each
    // image is drawn into Trevanto_icon.png first, unless someone holds that
    // name.
    return fileutil::writeFileAtomic(target, std::string_view(reinterpret_cast<const char*>(png_.data()), png_.size()),
                                     0644, false, icon_path_);
}

std::string PanelLabel::render(const std::vector<LabelSegment>& segments, const std::vector<CoreUsage>& cores) {
    ++drawn_;
    cairo_surface_t* surface = draw(segments, cores);
    if (!surface) return "";
    bool encoded = encodeLabelPng(surface, png_, compress_);
    cairo_surface_destroy(surface);
    if (!encoded) return "";

    // The panel host caches images by icon name, so the name must change
    // with every new image; the first one goes to "b".
    const char* name = kImageNames[(icon_counter_ + 1) % 2 == 1 ? 1 : 0];
    const std::string path = image_dir_ + "/" + name + ".png";
    if (!writeImage(path)) return "";
    appendUnique(written_, path);
    ++icon_counter_;
    return name;
}

void PanelLabel::imageKey(const std::vector<LabelSegment>& segments, const std::vector<CoreUsage>& cores, int height,
                          std::string& key) const {
    key.clear();
    key += std::to_string(height);
    key += backing_ ? 'B' : '-';
    key += '\x1d';
    bool bars = false;
    for (const LabelSegment& seg : segments) {
        key += seg.label;
        key += '\x1f';
        key += seg.value;
        key += '\x1f';
        key += seg.color_hex;
        key += '\x1e';
        bars = bars || seg.value == kBarsMarker;
    }
    if (!bars) return;
    // What the bars look like: their count, and per bar its colour and its
    // filled pixels.
    key += '\x1d';
    key += std::to_string(cores.size());
    const int bar_h = height - 2 * kBarMargin;
    for (const CoreUsage& core : cores) {
        int band = core.usage < 50 ? 0 : core.usage < 80 ? 1 : 2;
        key += ',';
        key += std::to_string(barFill(core.usage, bar_h));
        key += static_cast<char>('a' + band + 3 * std::clamp(core.perfLevel, 0, 2));
    }
}

std::string PanelLabel::renderIfChanged(const std::vector<LabelSegment>& segments,
                                        const std::vector<CoreUsage>& cores) {
    if (segments.empty()) return "";
    imageKey(segments, cores, panelHeight(), scratch_key_);
    if (!shown_.empty() && scratch_key_ == key_) {
        ++skipped_;
        return shown_;
    }
    std::string name = render(segments, cores);
    if (name.empty()) return "";
    key_.swap(scratch_key_);
    shown_ = name;
    return name;
}

void PanelLabel::forgetShown() {
    key_.clear();
    shown_.clear();
    for (Tile& t : tiles_) t.key.clear();
}

void PanelLabel::removeFiles() {
    for (const std::string& f : written_) ::unlink(f.c_str());
    written_.clear();
    // And what a write left when a run ended midway.
    ::unlink(icon_path_.c_str());
    fileutil::removeStaleTemps(icon_path_);
}

namespace {

constexpr const char* kTileUp = "\u2191";
constexpr const char* kTileDown = "\u2193";
// Inset of tile text from the tile's edges.
constexpr double kTileMargin = 0.5;
// Tiles sit on an almost opaque backing, so a light panel shows the same
// contrast as a dark one; the prefix blue is lighter than the wide image's
// for the same reason.
constexpr double kTileBackingA = 0.94;
constexpr double kTilePrefixR = 0x6A / 255.0, kTilePrefixG = 0xAE / 255.0, kTilePrefixB = 0xFF / 255.0;
// Text is squeezed sideways down to this before it gets smaller.
constexpr double kTileMinSqueeze = 0.62;

// +1 for a line that starts with an up arrow, -1 for a down arrow, else 0.
int arrowOf(std::string_view line) {
    if (line.compare(0, std::string_view(kTileUp).size(), kTileUp) == 0) return 1;
    if (line.compare(0, std::string_view(kTileDown).size(), kTileDown) == 0) return -1;
    return 0;
}

int tileArrowWidth(int size) { return std::max(4, static_cast<int>(std::lround(size * 0.23))); }

// An arrow w px wide filling y..y+h: a wide head that no one reads as a
// "1", on a stem kept on whole pixels so it stays sharp.
void drawArrow(cairo_t* cr, int dir, int w, double y, double h) {
    const double x = kTileMargin;
    const int stem = w % 2 == 1 ? (w < 9 ? 1 : 3) : (w < 12 ? 2 : 4);
    const double head = std::min(h * 0.55, std::ceil(w * 0.6));
    const double sx = x + (w - stem) / 2.0;
    if (dir > 0) {
        cairo_move_to(cr, x + w / 2.0, y);
        cairo_line_to(cr, x + w, y + head);
        cairo_line_to(cr, x, y + head);
        cairo_close_path(cr);
        cairo_rectangle(cr, sx, y + head - 0.5, stem, h - head + 0.5);
    } else {
        cairo_move_to(cr, x + w / 2.0, y + h);
        cairo_line_to(cr, x + w, y + h - head);
        cairo_line_to(cr, x, y + h - head);
        cairo_close_path(cr);
        cairo_rectangle(cr, sx, y, stem, h - head + 0.5);
    }
    cairo_fill(cr);
}

bool widestKnown(MenuBarItemType kind) {
    return kind == MenuBarItemType::CpuPercent || kind == MenuBarItemType::GpuPercent ||
           kind == MenuBarItemType::MemoryFree || kind == MenuBarItemType::SwapUsed ||
           kind == MenuBarItemType::Temperature;
}

// The widest a tile line of this reading can be: the size of its text is
// chosen for it, so a tile's text keeps its size whatever the value.
std::string widestLine(const LabelSegment& seg, const std::string& line, bool is_prefix) {
    if (arrowOf(line) != 0) return "999M";
    if (is_prefix) return line;
    switch (seg.kind) {
        case MenuBarItemType::CpuPercent:
        case MenuBarItemType::GpuPercent:
            return "100%";
        case MenuBarItemType::MemoryFree:
        case MenuBarItemType::SwapUsed:
            return "999M";
        case MenuBarItemType::Temperature:
            return "100\u00B0C";
        default:
            return line;
    }
}

// Text of a tile line in absolute pixels, bold, in the desktop's sans face.
void setTileFont(PangoLayout* layout, double px) {
    // Parsed once: the size search sets a font per line and size tried.
    static PangoFontDescription* const sans_bold = pango_font_description_from_string("Sans Bold");
    PangoFontDescription* fd = pango_font_description_copy_static(sans_bold);
    pango_font_description_set_absolute_size(fd, px * PANGO_SCALE);
    pango_layout_set_font_description(layout, fd);
    pango_font_description_free(fd);
}

}  // namespace

std::vector<std::string> tileLines(const LabelSegment& seg) {
    std::vector<std::string> lines;
    if (seg.value == kBarsMarker) return lines;
    auto trimmed = [](const std::string& s) {
        size_t a = s.find_first_not_of(' ');
        size_t b = s.find_last_not_of(' ');
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    std::string prefix = seg.label;
    if (!prefix.empty() && prefix.back() == ':') prefix.pop_back();
    const std::string value = trimmed(seg.value);
    // A square a few pixels wide holds two short lines at most.
    // "↑ 1.2K ↓  30K": the arrows name the reading, one amount a line.
    static const std::string kUp = "\u2191", kDown = "\u2193";
    size_t down = value.find(kDown);
    if (value.compare(0, kUp.size(), kUp) == 0 && down != std::string::npos) {
        lines.push_back(kUp + shortAmount(trimmed(value.substr(kUp.size(), down - kUp.size()))));
        lines.push_back(kDown + shortAmount(trimmed(value.substr(down + kDown.size()))));
        return lines;
    }
    if (!prefix.empty()) lines.push_back(prefix);
    // "7.1G/ 15G": the amount in use; the total does not change.
    size_t slash = value.find('/');
    lines.push_back(slash == std::string::npos ? value : trimmed(value.substr(0, slash)));
    return lines;
}

const PanelLabel::TileFit& PanelLabel::tileFit(const LabelSegment& seg, const std::vector<std::string>& lines,
                                               int size) {
    std::vector<std::string> widest;
    std::string key = std::to_string(size);
    bool fixed = true;
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool is_prefix =
            i == 0 && lines.size() > 1 && arrowOf(lines[i]) == 0 && !seg.label.empty() && lines[i] + ":" == seg.label;
        widest.push_back(widestLine(seg, lines[i], is_prefix));
        // A reading of no known widest text is fitted to its own text.
        fixed = fixed && (is_prefix || arrowOf(lines[i]) != 0 || widestKnown(seg.kind));
        key += '\x1f';
        key += arrowOf(lines[i]) != 0 ? "\u2191" + widest.back() : widest.back();
    }
    for (TileFit& f : fits_)
        if (fixed && f.key == key) return f;
    TileFit fit;
    fit.key = key;
    const int n = static_cast<int>(lines.size());
    fit.arrow_w = tileArrowWidth(size);
    PangoLayout* layout = pango_layout_new(context_);
    const double pitch = static_cast<double>(size) / std::max(1, n);
    // The largest text that fits the band of each line, squeezed sideways a
    // little before it has to get smaller. The logical width holds a bearing
    // on each side, which may reach into the margins.
    double ratio = 1;
    for (fit.px = std::floor(pitch * 0.86); fit.px >= 5; fit.px -= 1) {
        setTileFont(layout, fit.px);
        ratio = 0;
        int top = 1 << 20, bottom = -(1 << 20);
        for (size_t i = 0; i < widest.size(); ++i) {
            const double avail = size - 2 * kTileMargin + 1 - (arrowOf(lines[i]) != 0 ? fit.arrow_w : 0);
            pango_layout_set_text(layout, widest[i].data(), static_cast<int>(widest[i].size()));
            PangoRectangle ink, logical;
            pango_layout_get_pixel_extents(layout, &ink, &logical);
            ratio = std::max(ratio, logical.width / std::max(1.0, avail));
            top = std::min(top, ink.y);
            bottom = std::max(bottom, ink.y + ink.height);
        }
        fit.ink_y = top;
        fit.ink_h = std::max(1, bottom - top);
        if (ratio <= 1 / kTileMinSqueeze) break;
    }
    g_object_unref(layout);
    fit.squeeze = ratio > 1 ? 1 / ratio : 1.0;
    if (!fixed) {
        scratch_fit_ = fit;
        return scratch_fit_;
    }
    fits_.push_back(fit);
    return fits_.back();
}

cairo_surface_t* PanelLabel::drawTile(const LabelSegment& seg, const std::vector<CoreUsage>& cores, int size) {
    return drawTileWith(tile_layouts_, seg, cores, size);
}

cairo_surface_t* PanelLabel::drawTileWith(std::vector<PangoLayout*>& layouts, const LabelSegment& seg,
                                          const std::vector<CoreUsage>& cores, int size) {
    if (size <= 0) return nullptr;
    prepareText(point_size_ > 0 ? point_size_ : labelPointSize(panelHeight()));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    // A dark backing keeps the colours readable on light panels too; small
    // corners leave the text's ends on it.
    roundedRect(cr, 0, 0, size, size, size * 0.12);
    cairo_set_source_rgba(cr, kBackingR, kBackingG, kBackingB, kTileBackingA);
    cairo_fill(cr);

    if (seg.value == kBarsMarker) {
        const int n = static_cast<int>(cores.size());
        const int inner = size - 2 * kBarMargin;
        if (n > 0 && inner > 0) {
            double gap = 1, bw = std::floor((inner - (n - 1) * gap) / n);
            if (bw < 1) {
                gap = 0;
                bw = static_cast<double>(inner) / n;
            }
            const double used = bw * n + gap * (n - 1);
            double bx = kBarMargin + std::floor((inner - used) / 2);
            for (const CoreUsage& core : cores) {
                drawCoreBar(cr, core, bx, kBarMargin, bw, inner);
                bx += bw + gap;
            }
        }
    } else {
        const std::vector<std::string> lines = tileLines(seg);
        // One layout per line, kept with the tile: a line that stays, such
        // as the prefix, is laid out once.
        while (layouts.size() < lines.size()) layouts.push_back(pango_layout_new(context_));
        const TileFit& fit = tileFit(seg, lines, size);
        const double pitch = static_cast<double>(size) / static_cast<double>(std::max<size_t>(1, lines.size()));
        double vr, vg, vb;
        parseHex(seg.color_hex, vr, vg, vb);
        for (size_t i = 0; i < lines.size(); ++i) {
            std::string_view text = lines[i];
            const int arrow = arrowOf(text);
            if (arrow != 0) text.remove_prefix(std::string_view(kTileUp).size());
            PangoLayout* layout = layouts[i];
            setTileFont(layout, fit.px);
            if (text != pango_layout_get_text(layout))
                pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
            PangoRectangle ink, logical;
            pango_layout_get_pixel_extents(layout, &ink, &logical);
            const bool is_prefix =
                i == 0 && lines.size() > 1 && arrow == 0 && !seg.label.empty() && lines[i] + ":" == seg.label;
            if (is_prefix) cairo_set_source_rgb(cr, kTilePrefixR, kTilePrefixG, kTilePrefixB);
            else cairo_set_source_rgb(cr, vr, vg, vb);
            const double band_top = static_cast<double>(i) * pitch;
            // Every line of the kind sits on the same baseline, the one of
            // the kind's widest text: a narrower value does not move.
            const double y = std::round(band_top + (pitch - fit.ink_h) / 2 - fit.ink_y);
            // A text wider than the kind's widest (an unforeseen value) is
            // squeezed further rather than cut.
            const double avail = size - 2 * kTileMargin + 1 - (arrow != 0 ? fit.arrow_w : 0);
            const double squeeze = std::min(fit.squeeze, avail / std::max(1, logical.width));
            const double w = logical.width * squeeze;
            double x;
            if (arrow != 0) {
                drawArrow(cr, arrow, fit.arrow_w, std::round(band_top + (pitch - fit.ink_h) / 2), fit.ink_h);
                // Amounts keep to the right edge, so their units line up.
                const double right = size - kTileMargin;
                x = std::round(right - w);
            } else {
                x = std::round((size - w) / 2);
            }
            cairo_save(cr);
            cairo_translate(cr, x, y);
            cairo_scale(cr, squeeze, 1.0);
            cairo_move_to(cr, 0, 0);
            pango_cairo_show_layout(cr, layout);
            cairo_restore(cr);
        }
    }
    cairo_destroy(cr);
    return surface;
}

std::string PanelLabel::renderTile(size_t slot, const LabelSegment& seg, const std::vector<CoreUsage>& cores,
                                   int size) {
    if (tiles_.size() <= slot) tiles_.resize(slot + 1);
    Tile& tile = tiles_[slot];
    // The tile's drawing inputs: its size, its reading and, for the bars,
    // each bar's colour and filled pixels.
    std::string& key = scratch_key_;
    key.clear();
    key += std::to_string(size);
    key += '\x1d';
    key += seg.label;
    key += '\x1f';
    key += seg.value;
    key += '\x1f';
    key += seg.color_hex;
    if (seg.value == kBarsMarker) {
        const int inner = size - 2 * kBarMargin;
        key += std::to_string(cores.size());
        for (const CoreUsage& core : cores) {
            key += ',';
            key += std::to_string(barFill(core.usage, inner));
            key += static_cast<char>('a' +
                                     (core.usage < 50   ? 0
                                      : core.usage < 80 ? 1
                                                        : 2) +
                                     3 * std::clamp(core.perfLevel, 0, 2));
        }
    }
    if (!tile.path.empty() && key == tile.key) {
        ++skipped_;
        return tile.path;
    }
    cairo_surface_t* surface = drawTileWith(tile.layouts, seg, cores, size);
    if (!surface) return "";
    bool encoded = encodeLabelPng(surface, png_, compress_);
    cairo_surface_destroy(surface);
    if (!encoded) return "";
    // Plasma keeps an image loaded from a path for as long as it runs, so a
    // tile never reuses a name: each image gets the next number, and the
    // one before the shown one is removed (a host may still be reading the
    // previous).
    const std::string stem = image_dir_ + "/Trevanto_" + std::to_string(slot + 1) + "_";
    std::string path = stem + std::to_string(tile.counter + 1) + ".png";
    if (!writeImage(path)) return "";
    if (tile.counter >= 2) {
        const std::string old = stem + std::to_string(tile.counter - 1) + ".png";
        ::unlink(old.c_str());
        written_.erase(std::remove(written_.begin(), written_.end(), old), written_.end());
    }
    appendUnique(written_, path);
    ++tile.counter;
    ++drawn_;
    tile.key.swap(key);
    tile.path = path;
    return path;
}

std::string PanelLabel::programIcon(int size) {
    std::string path = image_dir_ + "/Trevanto_logo_" + std::to_string(size) + ".png";
    if (std::find(written_.begin(), written_.end(), path) != written_.end()) return path;
    cairo_surface_t* surface = drawProgramIcon(size);
    if (!surface) return "";
    bool encoded = encodeLabelPng(surface, png_, compress_);
    cairo_surface_destroy(surface);
    if (!encoded || !writeImage(path)) return "";
    written_.push_back(path);
    return path;
}

cairo_surface_t* drawProgramIcon(int size) {
    if (size <= 0 || size > 1024) return nullptr;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_t* cr = cairo_create(surface);
    const double s = size;
    roundedRect(cr, 0, 0, s, s, s * 0.2);
    cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 0, s);
    cairo_pattern_add_color_stop_rgb(bg, 0, 0.16, 0.22, 0.32);
    cairo_pattern_add_color_stop_rgb(bg, 1, 0.07, 0.09, 0.14);
    cairo_set_source(cr, bg);
    cairo_fill(cr);
    cairo_pattern_destroy(bg);
    // Three load bars in the label's own colours, on a common floor.
    struct Bar {
        double height, r, g, b;
    };
    const Bar bars[] = {
        {0.42, 0.0, 0.8, 0.8}, {0.70, 0x40 / 255.0, 0x90 / 255.0, 1.0}, {0.55, 1.0, 0x6E / 255.0, 0xB4 / 255.0}};
    const double floor_y = s * 0.82, bw = s * 0.19, gap = s * 0.07;
    double x = (s - 3 * bw - 2 * gap) / 2;
    for (const Bar& bar : bars) {
        const double h = s * bar.height;
        roundedRect(cr, x, floor_y - h, bw, h, std::min(bw, h) * 0.25);
        cairo_set_source_rgb(cr, bar.r, bar.g, bar.b);
        cairo_fill(cr);
        x += bw + gap;
    }
    cairo_destroy(cr);
    return surface;
}
