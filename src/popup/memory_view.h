// The popup's memory page: graphs of memory and swap in use over the last
// five minutes, the figures of memory now, and the five processes holding
// the most resident memory.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "popup/history_graph.h"

class Settings;
class SystemInfo;
struct ProcessUsage;

// The n processes with the largest resident memory, largest first (ties by
// pid), out of a scan's list.
std::vector<const ProcessUsage*> largestByMemory(const std::vector<ProcessUsage>& all, size_t n);

class MemoryView {
public:
    static constexpr size_t kProcesses = 5;

    MemoryView(SystemInfo& info, const Settings& settings);
    MemoryView(const MemoryView&) = delete;
    MemoryView& operator=(const MemoryView&) = delete;

    GtkWidget* widget() { return container_; }
    void update();

    HistoryGraph& memoryGraph() { return *memory_graph_; }
    HistoryGraph& swapGraph() { return *swap_graph_; }

private:
    SystemInfo& info_;
    const Settings& settings_;
    GtkWidget* container_ = nullptr;
    std::unique_ptr<HistoryGraph> memory_graph_;
    std::unique_ptr<HistoryGraph> swap_graph_;
    // The figures: used, cache and buffers, available, total.
    GtkWidget* figures_[4] = {};
    GtkWidget* processes_box_ = nullptr;
    GtkWidget* collecting_ = nullptr;
    // Name and amount label of each process row.
    std::vector<std::pair<GtkWidget*, GtkWidget*>> process_rows_;
};
