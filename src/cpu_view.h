// The popup's CPU page: model, core count, temperature, average load and one
// small bar per logical CPU, grouped into physical cores and extra threads.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>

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
    explicit CPUView(SystemInfo& info);
    CPUView(const CPUView&) = delete;
    CPUView& operator=(const CPUView&) = delete;

    GtkWidget* widget() { return container_; }
    void update();

    static gboolean drawBar(GtkWidget* widget, cairo_t* cr, gpointer data);

private:
    void rebuildBars();

    SystemInfo& info_;
    GtkWidget* container_ = nullptr;
    GtkWidget* model_label_ = nullptr;
    GtkWidget* cores_label_ = nullptr;
    GtkWidget* temp_label_ = nullptr;
    GtkWidget* avg_label_ = nullptr;
    GtkWidget* bars_box_ = nullptr;
};
