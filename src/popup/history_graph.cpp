#include "popup/history_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "config/l10n.h"
#include "panel/hex_color.h"
#include "platform/callback.h"
#include "popup/theme.h"

namespace {

constexpr double kKiB = 1024.0;
constexpr int kTitlePt = 8;
constexpr int kAxisPt = 7;
constexpr double kTitleRow = 16;  // pixels above the plot
constexpr double kTimeRow = 12;   // pixels below it
constexpr int kFullHeight = 92;
constexpr int kSparkWidth = 48;
// Grid columns a minute apart: 30 samples at the 2 s tick.
constexpr size_t kSlotsPerMinute = 60000 / History::kIntervalMs;

// 1, 2 or 5 times a power of ten, the smallest at or above raw.
double roundStep(double raw) {
    if (!(raw > 0)) return 1;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    const double nice = f <= 1.0001 ? 1 : f <= 2.0001 ? 2 : f <= 5.0001 ? 5 : 10;
    return nice * mag;
}

// The power of 1024 that writes v with at most four digits: 0 for bytes
// up to 3 for G.
int unitPower(double v) {
    int n = 0;
    while (n < 4 && v >= kKiB) {
        v /= kKiB;
        ++n;
    }
    return n;
}

}  // namespace

GraphScale graphScale(GraphUnit unit, double largest, double fixed_top) {
    if (unit == GraphUnit::Percent) return {100, 25};
    const bool fixed = unit == GraphUnit::Bytes && fixed_top > 0 && std::isfinite(fixed_top);
    // An idle rate still gets an axis: 1K/s at least.
    double v = fixed ? fixed_top : (std::isfinite(largest) ? std::max(largest, kKiB) : kKiB);
    const double scale = std::pow(kKiB, unitPower(v));
    const double x = v / scale;
    const double step = roundStep(x / 4);
    if (fixed) return {v, step * scale};
    const double top = std::ceil(x / step - 1e-9) * step;
    return {top * scale, step * scale};
}

std::string graphValueText(GraphUnit unit, double value) {
    char buf[48];
    if (!std::isfinite(value)) value = 0;
    if (unit == GraphUnit::Percent) {
        std::snprintf(buf, sizeof buf, "%d%%", static_cast<int>(std::lround(std::clamp(value, -1e6, 1e6))));
        return buf;
    }
    static const char* const kSuffix[] = {"", "K", "M", "G", "T"};
    const int n = value > 0 ? unitPower(value) : 0;
    const double u = std::min(value / std::pow(kKiB, n), 1e12);
    const char* per = unit == GraphUnit::BytesPerSec ? "/s" : "";
    if (n == 0 && unit == GraphUnit::BytesPerSec) {
        // Rates below 1K are written in K like the panel does.
        const double k = u / kKiB;
        if (k < 0.05) std::snprintf(buf, sizeof buf, "0K%s", per);
        else std::snprintf(buf, sizeof buf, "%.1fK%s", k, per);
        return buf;
    }
    if (std::fabs(u - std::round(u)) < 0.05 || u >= 10) std::snprintf(buf, sizeof buf, "%.0f%s%s", u, kSuffix[n], per);
    else std::snprintf(buf, sizeof buf, "%.1f%s%s", u, kSuffix[n], per);
    return buf;
}

std::string graphAgoText(size_t samples_back) {
    if (samples_back == 0) return L10n::tr("graph.now");
    const size_t secs = samples_back * (History::kIntervalMs / 1000);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%zu:%02zu", secs / 60, secs % 60);
    return L10n::tr("graph.ago", buf);
}

double PlotArea::xOfSlot(size_t slot) const {
    const double t = static_cast<double>(std::min(slot, History::kSamples - 1)) / (History::kSamples - 1);
    return rtl ? x + w - t * w : x + t * w;
}

double PlotArea::yOf(double value, const GraphScale& scale) const {
    double frac = scale.top > 0 && std::isfinite(value) ? value / scale.top : 0;
    frac = std::clamp(frac, 0.0, 1.0);
    return y + h - frac * h;
}

size_t PlotArea::slotAt(double px) const {
    if (!(w > 0)) return History::kSamples - 1;
    double t = (px - x) / w;
    if (rtl) t = 1 - t;
    t = std::clamp(t, 0.0, 1.0);
    return static_cast<size_t>(std::lround(t * (History::kSamples - 1)));
}

HistoryGraph::HistoryGraph(std::string title, GraphUnit unit, Form form)
    : title_(std::move(title)), unit_(unit), form_(form) {
    area_ = gtk_drawing_area_new();
    g_object_ref_sink(area_);
    gtk_widget_set_name(area_, kWidgetName);
    if (form_ == Form::Full) {
        gtk_widget_set_size_request(area_, -1, kFullHeight);
        gtk_widget_set_hexpand(area_, TRUE);
    } else {
        gtk_widget_set_size_request(area_, kSparkWidth, -1);
    }
    gtk_widget_set_has_tooltip(area_, TRUE);
    callback::connect<&HistoryGraph::onDraw>(area_, "draw", this);
    callback::connect<&HistoryGraph::onQueryTooltip>(area_, "query-tooltip", this);
    samples_.reserve(History::kSamples);
}

HistoryGraph::~HistoryGraph() {
    // The widget may still sit in a container that outlives this graph: it
    // stops calling back here and goes when its last holder lets it go.
    g_signal_handlers_disconnect_by_data(area_, this);
    for (PangoLayout* l : layouts_)
        if (l) g_object_unref(l);
    g_object_unref(area_);
}

void HistoryGraph::setColor(const std::string& hex) {
    double r = 0, g = 0, b = 0;
    parseHex(hex, r, g, b);
    if (r == r_ && g == g_ && b == b_) return;
    r_ = r;
    g_ = g;
    b_ = b;
    gtk_widget_queue_draw(area_);
}

void HistoryGraph::setTitle(const std::string& title) {
    if (title == title_) return;
    title_ = title;
    gtk_widget_queue_draw(area_);
}

void HistoryGraph::setSeries(const History::Series& series) {
    const size_t n = series.size();
    bool same = samples_.size() == n;
    for (size_t i = 0; same && i < n; ++i) {
        const auto v = series.at(i);
        const float f = v ? static_cast<float>(*v) : std::numeric_limits<float>::quiet_NaN();
        same = std::isnan(f) ? std::isnan(samples_[i]) : f == samples_[i];
    }
    // A full ring moves by one sample per tick: the usual case redraws.
    if (same) return;
    samples_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const auto v = series.at(i);
        samples_[i] = v ? static_cast<float>(*v) : std::numeric_limits<float>::quiet_NaN();
    }
    gtk_widget_queue_draw(area_);
}

gboolean HistoryGraph::onDraw(GtkWidget* widget, cairo_t* cr) {
    draw(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
    return TRUE;
}

PangoLayout* HistoryGraph::layoutFor(int size_pt) {
    // Made once per size and kept while the widget's font context stays
    // the same: making a layout costs more than drawing with one.
    PangoContext* context = gtk_widget_get_pango_context(area_);
    const guint serial = pango_context_get_serial(context);
    if (serial != layout_serial_) {
        for (PangoLayout*& l : layouts_) {
            if (l) g_object_unref(l);
            l = nullptr;
        }
        layout_serial_ = serial;
    }
    PangoLayout*& layout = layouts_[size_pt == kTitlePt ? 1 : 0];
    if (!layout) {
        layout = pango_layout_new(context);
        const PangoFontDescription* base = pango_context_get_font_description(context);
        PangoFontDescription* font = base ? pango_font_description_copy(base) : pango_font_description_new();
        pango_font_description_set_size(font, size_pt * PANGO_SCALE);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
    }
    return layout;
}

double HistoryGraph::drawText(cairo_t* cr, const std::string& text, double x, double y, double align, int size_pt,
                              double r, double g, double b, double alpha, double max_w) {
    PangoLayout* layout = layoutFor(size_pt);
    pango_layout_set_text(layout, text.c_str(), -1);
    // A text given a width is cut with an ellipsis rather than run over.
    pango_layout_set_width(layout, max_w > 0 ? static_cast<int>(max_w * PANGO_SCALE) : -1);
    pango_layout_set_ellipsize(layout, max_w > 0 ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    int tw = 0, th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    cairo_set_source_rgba(cr, r, g, b, alpha);
    cairo_move_to(cr, std::round(x - align * tw), std::round(y));
    pango_cairo_show_layout(cr, layout);
    return tw;
}

void HistoryGraph::draw(cairo_t* cr, int w, int h) {
    const bool rtl = gtk_widget_get_direction(area_) == GTK_TEXT_DIR_RTL;
    const size_t n = samples_.size();
    double largest = 0;
    for (float v : samples_)
        if (!std::isnan(v)) largest = std::max(largest, static_cast<double>(v));
    scale_ = graphScale(unit_, largest, fixed_top_);

    // The text colour of the theme in force, for the grid and the labels.
    // (Looked up for the full form only: a style lookup per sparkline would
    // cost more than its drawing.)
    GdkRGBA fg{0.5, 0.5, 0.5, 1};
    if (form_ == Form::Full) {
        if (active_dark()) fg = {0.92, 0.92, 0.92, 1};
        else gtk_style_context_get_color(gtk_widget_get_style_context(area_), GTK_STATE_FLAG_NORMAL, &fg);
    }

    cairo_save(cr);
    if (form_ == Form::Sparkline) {
        plot_ = {0, 0, std::max(0.0, w - 1.0), std::max(0.0, h - 1.0), rtl};
        cairo_set_source_rgba(cr, fg.red, fg.green, fg.blue, 0.15);
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_fill(cr);
    } else {
        // The gutter fits the widest value label ("0.5K/s" can outgrow "1K/s").
        PangoLayout* probe = layoutFor(kAxisPt);
        int tw = 0, th = 0;
        for (double v = scale_.step; v <= scale_.top * 1.0001 && scale_.step > 0; v += scale_.step) {
            pango_layout_set_width(probe, -1);
            pango_layout_set_text(probe, graphValueText(unit_, v).c_str(), -1);
            int lw = 0;
            pango_layout_get_pixel_size(probe, &lw, &th);
            tw = std::max(tw, lw);
        }
        const double gutter = tw + 6;
        plot_ = {rtl ? 1.0 : gutter, kTitleRow + 2, std::max(0.0, w - gutter - 2),
                 std::max(0.0, h - kTitleRow - 2 - kTimeRow), rtl};

        // The grid: a line per round value, a column per minute.
        cairo_set_line_width(cr, 1);
        cairo_set_source_rgba(cr, fg.red, fg.green, fg.blue, 0.12);
        for (double v = 0; v <= scale_.top * 1.0001 && scale_.step > 0; v += scale_.step) {
            const double y = std::round(plot_.yOf(v, scale_)) + 0.5;
            cairo_move_to(cr, plot_.x, y);
            cairo_line_to(cr, plot_.x + plot_.w, y);
        }
        for (size_t back = 0; back <= History::kSamples; back += kSlotsPerMinute) {
            const double x = back >= History::kSamples ? (rtl ? plot_.x + plot_.w : plot_.x)
                                                       : plot_.xOfSlot(History::kSamples - 1 - back);
            cairo_move_to(cr, std::round(x) + 0.5, plot_.y);
            cairo_line_to(cr, std::round(x) + 0.5, plot_.y + plot_.h);
        }
        cairo_stroke(cr);

        // The value axis on the leading side, at every other line when they crowd.
        const double line_gap = scale_.top > 0 ? plot_.h * scale_.step / scale_.top : plot_.h;
        const int every = line_gap < th ? 2 : 1;
        int k = 0;
        for (double v = 0; v <= scale_.top * 1.0001 && scale_.step > 0; v += scale_.step, ++k) {
            if (k % every) continue;
            const double y = plot_.yOf(v, scale_) - th / 2.0;
            const double ty = std::clamp(y, plot_.y - th / 2.0, plot_.y + plot_.h - th / 2.0);
            if (rtl)
                drawText(cr, graphValueText(unit_, v), plot_.x + plot_.w + 3, ty, 0, kAxisPt, fg.red, fg.green, fg.blue,
                         0.6);
            else drawText(cr, graphValueText(unit_, v), plot_.x - 3, ty, 1, kAxisPt, fg.red, fg.green, fg.blue, 0.6);
        }
        // The time axis: the oldest edge and now.
        const double ty = plot_.y + plot_.h + 1;
        const double old_x = rtl ? plot_.x + plot_.w : plot_.x;
        const double now_x = rtl ? plot_.x : plot_.x + plot_.w;
        drawText(cr, L10n::tr("graph.minutes", static_cast<int>(History::kSamples * History::kIntervalMs / 60000)),
                 old_x, ty, rtl ? 1 : 0, kAxisPt, fg.red, fg.green, fg.blue, 0.6);
        drawText(cr, L10n::tr("graph.now"), now_x, ty, rtl ? 0 : 1, kAxisPt, fg.red, fg.green, fg.blue, 0.6);

        // The latest value at the trailing edge, the title at the leading
        // one in the room left beside it.
        std::string latest = "–";
        if (n && !std::isnan(samples_[n - 1])) latest = graphValueText(unit_, samples_[n - 1]);
        if (unit_ == GraphUnit::Bytes && fixed_top_ > 0) latest += " / " + graphValueText(unit_, fixed_top_);
        const double latest_w = drawText(cr, latest, rtl ? 1.0 : w - 1.0, 0, rtl ? 0 : 1, kTitlePt, r_, g_, b_, 1);
        drawText(cr, title_, rtl ? w - 1.0 : 1.0, 0, rtl ? 1 : 0, kTitlePt, fg.red, fg.green, fg.blue, 0.85,
                 std::max(1.0, w - latest_w - 10));
    }

    const size_t first = History::kSamples - std::min(n, History::kSamples);
    const double bottom = plot_.y + plot_.h;
    if (form_ == Form::Sparkline) {
        drawColumns(cr, first);
        cairo_restore(cr);
        return;
    }
    // The filled line, one piece per run of known samples.
    const double half_slot = plot_.w / (History::kSamples - 1) / 2;
    cairo_rectangle(cr, plot_.x, plot_.y, plot_.w, plot_.h);
    cairo_clip(cr);
    for (size_t i = 0; i < n;) {
        if (std::isnan(samples_[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < n && !std::isnan(samples_[end])) ++end;
        // A lone sample is drawn half a slot to each side, so it shows.
        const double pad = end - i == 1 ? (rtl ? -half_slot : half_slot) : 0;
        const double x0 = plot_.xOfSlot(first + i) - pad;
        const double x1 = plot_.xOfSlot(first + end - 1) + pad;
        // Where several samples share a pixel column (a sparkline) the
        // highest stands for them: the path stays as short as the plot is wide.
        points_.clear();
        points_.push_back({x0, plot_.yOf(samples_[i], scale_)});
        if (pad != 0) points_.push_back({x1, points_.back().second});
        for (size_t j = i + 1; j < end; ++j) {
            const double x = plot_.xOfSlot(first + j);
            const double y = plot_.yOf(samples_[j], scale_);
            if (std::floor(x) == std::floor(points_.back().first) && j + 1 < end && points_.size() > 1) {
                points_.back().second = std::min(points_.back().second, y);
            } else {
                points_.push_back({x, y});
            }
        }
        cairo_new_path(cr);
        for (const auto& [px, py] : points_) cairo_line_to(cr, px, py);
        cairo_path_t* line = cairo_copy_path(cr);
        cairo_line_to(cr, x1, bottom);
        cairo_line_to(cr, x0, bottom);
        cairo_close_path(cr);
        cairo_set_source_rgba(cr, r_, g_, b_, 0.25);
        cairo_fill(cr);
        cairo_new_path(cr);
        cairo_append_path(cr, line);
        cairo_path_destroy(line);
        cairo_set_source_rgb(cr, r_, g_, b_);
        cairo_set_line_width(cr, form_ == Form::Full ? 1.5 : 1);
        // Bevel joins: round ones cost more than the rest of a sparkline.
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
        cairo_stroke(cr);
        i = end;
    }
    cairo_restore(cr);
}

void HistoryGraph::drawColumns(cairo_t* cr, size_t first) {
    // A sparkline has fewer pixel columns than samples: each column shows
    // the highest of its samples as a pixel-aligned bar, whose rectangles
    // cairo fills without tracing a curve (a stroked line costs several
    // times as much, on every CPU row at every refresh).
    const int x0 = static_cast<int>(std::floor(plot_.x));
    const int cols = static_cast<int>(std::ceil(plot_.w)) + 1;
    if (cols <= 1) return;
    columns_.assign(static_cast<size_t>(cols), std::numeric_limits<float>::quiet_NaN());
    for (size_t i = 0; i < samples_.size(); ++i) {
        if (std::isnan(samples_[i])) continue;
        const int c = std::clamp(static_cast<int>(std::floor(plot_.xOfSlot(first + i))) - x0, 0, cols - 1);
        float& col = columns_[static_cast<size_t>(c)];
        if (std::isnan(col) || samples_[i] > col) col = samples_[i];
    }
    const double bottom = plot_.y + plot_.h;
    cairo_new_path(cr);
    for (int c = 0; c < cols; ++c) {
        const float v = columns_[static_cast<size_t>(c)];
        if (std::isnan(v)) continue;
        const double top = std::min(std::round(plot_.yOf(v, scale_)), bottom - 1);
        cairo_rectangle(cr, x0 + c, top + 1, 1, bottom - top - 1);
    }
    cairo_set_source_rgba(cr, r_, g_, b_, 0.35);
    cairo_fill(cr);
    for (int c = 0; c < cols; ++c) {
        const float v = columns_[static_cast<size_t>(c)];
        if (std::isnan(v)) continue;
        const double top = std::min(std::round(plot_.yOf(v, scale_)), bottom - 1);
        cairo_rectangle(cr, x0 + c, top, 1, 1);
    }
    cairo_set_source_rgb(cr, r_, g_, b_);
    cairo_fill(cr);
}

std::string HistoryGraph::tooltipAt(double x) const {
    const size_t n = samples_.size();
    if (n == 0 || !(plot_.w > 0)) return {};
    const size_t slot = plot_.slotAt(x);
    const size_t first = History::kSamples - std::min(n, History::kSamples);
    if (slot < first) return {};
    const size_t i = slot - first;
    if (i >= n || std::isnan(samples_[i])) return {};
    std::string text = graphValueText(unit_, samples_[i]) + " · " + graphAgoText(n - 1 - i);
    return title_.empty() ? text : title_ + ": " + text;
}

gboolean HistoryGraph::onQueryTooltip(GtkWidget*, gint x, gint, gboolean keyboard, GtkTooltip* tooltip) {
    // From the keyboard the tooltip tells the latest sample.
    const std::string text = tooltipAt(keyboard ? plot_.xOfSlot(History::kSamples - 1) : x);
    if (text.empty()) return FALSE;
    gtk_tooltip_set_text(tooltip, text.c_str());
    return TRUE;
}
