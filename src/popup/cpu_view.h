// The popup's CPU page: model, core count, temperature, average load and one
// small bar per logical CPU, grouped into physical cores and extra threads.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "popup/history_graph.h"

class Settings;
class SystemInfo;

// Sizes of one bar row (pixels; font_size in points).
struct CoreLayout {
    int row_height;
    int bar_height;
    int font_size;
    int num_width;
    int row_gap;
};

// Rows, bars and fonts shrink in two steps as the number of CPUs grows.
CoreLayout layoutForCoreCount(size_t entries);

struct BarColor {
    double r, g, b;
};

// Fill colour of a CPU bar by its level (0: first thread of a core) and load.
BarColor cpuBarColor(double usage, int perf_level);

// Traffic-light colour of a CPU temperature in degrees Celsius.
const char* temperatureColor(double celsius);

class CPUView {
public:
    // settings gives the graphs their colours (the defaults without it).
    explicit CPUView(SystemInfo& info, const Settings* settings = nullptr);
    CPUView(const CPUView&) = delete;
    CPUView& operator=(const CPUView&) = delete;

    GtkWidget* widget() { return container_; }
    void update();

    static gboolean drawBar(GtkWidget* widget, cairo_t* cr, gpointer data);

    // One CPU's row as built: its bar, its percentage label, its
    // sparkline and the CPU's index in core_usages (and in the history).
    struct Row {
        GtkWidget* bar;
        GtkWidget* pct;
        HistoryGraph* spark;
        size_t core;
    };

    // The average's graph, for tests and benchmarks.
    HistoryGraph& averageGraph() { return *average_graph_; }
    const std::vector<Row>& rows() const { return rows_; }

private:
    void rebuildBars();

    void updateGraphs();

    SystemInfo& info_;
    const Settings* settings_;
    GtkWidget* container_ = nullptr;
    std::unique_ptr<HistoryGraph> average_graph_;
    std::vector<std::unique_ptr<HistoryGraph>> sparks_;
    GtkWidget* model_label_ = nullptr;
    GtkWidget* cores_label_ = nullptr;
    GtkWidget* temp_label_ = nullptr;
    GtkWidget* avg_label_ = nullptr;
    GtkWidget* bars_box_ = nullptr;
    // What bars_box_ shows: rows in display order, the level of each entry
    // of core_usages and the CPU count in the header, to tell whether the
    // next update can keep the rows.
    std::vector<Row> rows_;
    std::vector<int> shown_levels_;
    int shown_total_ = -1;
};
