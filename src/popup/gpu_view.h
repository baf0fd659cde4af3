// The popup's GPU page: per card, coloured load bars and the processes that
// hold its video memory; a notice when there is no GPU data.
#pragma once

#include <gtk/gtk.h>

#include <string>

class SystemInfo;
struct GPUUsage;

class GPUView {
public:
    explicit GPUView(SystemInfo& info);
    GPUView(const GPUView&) = delete;
    GPUView& operator=(const GPUView&) = delete;

    GtkWidget* widget() { return container_; }
    void update();

    static gboolean drawUtilBar(GtkWidget* widget, cairo_t* cr, gpointer data);
    // The line under a card's bars: VRAM, temperature, power, clock.
    static std::string detailText(const GPUUsage& g);

private:
    SystemInfo& info_;
    GtkWidget* container_ = nullptr;
    GtkWidget* model_label_ = nullptr;
    GtkWidget* bars_box_ = nullptr;
};
