// A graph of one five-minute history series, drawn with cairo in the
// reading's colour: a filled line over a light grid, the value axis in the
// reading's units, "5 min" … "now" under it and the latest value as text.
// The small sparkline form is the line alone, for the CPU rows.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "measure/history.h"

enum class GraphUnit : uint8_t {
    Percent,      // 0 to 100
    Bytes,        // an amount, scaled to a given total
    BytesPerSec,  // a rate, scaled to the largest value shown
};

struct GraphScale {
    double top = 100;  // the value at the top edge
    double step = 25;  // between two grid lines
};

// The value axis for a graph: percent runs to 100 in steps of 25; an amount
// runs to fixed_top (its total) with grid lines at round amounts; a rate runs
// to the round number at or above the largest value, with four or five grid
// lines at 1, 2 or 5 × a power of ten of its unit (K, M or G per second).
GraphScale graphScale(GraphUnit unit, double largest, double fixed_top = 0);

// A value as the axis and the tooltip write it: "25%", "1.5G", "512K/s".
std::string graphValueText(GraphUnit unit, double value);

// How long ago sample i of n was taken, the newest being now: "now",
// "0:40", "4:58" (minutes and seconds) inside the translated "%s ago".
std::string graphAgoText(size_t samples_back);

// Where the plot lies inside the widget, and the mapping of samples to it.
struct PlotArea {
    double x = 0, y = 0, w = 0, h = 0;
    bool rtl = false;  // newest sample at the left edge

    // Horizontal centre of the sample slot, slot kSamples - 1 being now.
    double xOfSlot(size_t slot) const;
    // The height of a value on the given scale (clamped to the plot).
    double yOf(double value, const GraphScale& scale) const;
    // The slot nearest to a horizontal position.
    size_t slotAt(double px) const;
};

class HistoryGraph {
public:
    enum class Form : uint8_t { Full, Sparkline };
    // The widget's name, telling graphs apart from a page's other drawings.
    static constexpr const char* kWidgetName = "history-graph";

    HistoryGraph(std::string title, GraphUnit unit, Form form = Form::Full);
    ~HistoryGraph();
    HistoryGraph(const HistoryGraph&) = delete;
    HistoryGraph& operator=(const HistoryGraph&) = delete;

    GtkWidget* widget() const { return area_; }

    void setColor(const std::string& hex);
    // The top of an amount's axis (its total); 0 leaves the scale to the values.
    void setFixedTop(double top) { fixed_top_ = top; }
    void setTitle(const std::string& title);
    // Takes a copy of the series (a view lives only until the next tick) and
    // redraws when it differs from the one shown.
    void setSeries(const History::Series& series);

    // Draws the graph into w x h (the widget's draw handler; tests draw
    // into an image surface).
    void draw(cairo_t* cr, int w, int h);

    // What the last draw used, for tests and the tooltip.
    const GraphScale& scale() const { return scale_; }
    const PlotArea& plot() const { return plot_; }
    // The samples held, oldest first, NaN for unknown.
    const std::vector<float>& samples() const { return samples_; }
    // The tooltip's text for a pointer at x (empty over no known sample).
    std::string tooltipAt(double x) const;

private:
    gboolean onDraw(GtkWidget* widget, cairo_t* cr);
    gboolean onQueryTooltip(GtkWidget* widget, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip);
    void drawColumns(cairo_t* cr, size_t first);
    PangoLayout* layoutFor(int size_pt);
    // Draws text with its left edge (align 0), middle (0.5) or right edge
    // (1) at x; returns its width.
    double drawText(cairo_t* cr, const std::string& text, double x, double y, double align, int size_pt, double r,
                    double g, double b, double alpha, double max_w = 0);

    GtkWidget* area_ = nullptr;
    std::string title_;
    GraphUnit unit_;
    Form form_;
    double r_ = 0.25, g_ = 0.56, b_ = 1.0;  // the line's colour
    double fixed_top_ = 0;
    std::vector<float> samples_;
    std::vector<std::pair<double, double>> points_;  // the line of one run, reused
    std::vector<float> columns_;                     // a sparkline's highest sample per pixel column
    PangoLayout* layouts_[2] = {};                   // the axis's and the title's
    guint layout_serial_ = 0;                        // of the font context they were made for
    GraphScale scale_;
    PlotArea plot_;
};
