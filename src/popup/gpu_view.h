// The popup's GPU page: per card, coloured load bars and the processes that
// hold its video memory; a notice when there is no GPU data.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "popup/history_graph.h"

class Settings;
class SystemInfo;
struct GPUUsage;

class GPUView {
public:
    // settings gives the graphs their colour (the default without it).
    explicit GPUView(SystemInfo& info, const Settings* settings = nullptr);
    GPUView(const GPUView&) = delete;
    GPUView& operator=(const GPUView&) = delete;

    GtkWidget* widget() { return container_; }
    void update();

    static gboolean drawUtilBar(GtkWidget* widget, cairo_t* cr, gpointer data);
    // The line under a card's bars: VRAM, temperature, power, clock.
    static std::string detailText(const GPUUsage& g);

    // Per card, the graphs of its load and its memory controller's.
    struct CardGraphs {
        std::unique_ptr<HistoryGraph> busy;
        std::unique_ptr<HistoryGraph> memory;
    };
    const std::vector<CardGraphs>& graphs() const { return graphs_; }

private:
    void updateGraphs(size_t cards);

    SystemInfo& info_;
    const Settings* settings_;
    GtkWidget* graphs_box_ = nullptr;
    std::vector<CardGraphs> graphs_;
    GtkWidget* container_ = nullptr;
    GtkWidget* model_label_ = nullptr;
    GtkWidget* bars_box_ = nullptr;
};
