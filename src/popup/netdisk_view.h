// The popup's network and disks page: the measured interface's sending and
// receiving over the last five minutes with the choice of interface and
// what it moved since it came up; per counted disk its read and write
// graphs; per mounted filesystem a bar of its use.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "measure/network_service.h"
#include "popup/history_graph.h"

class Settings;
class SystemInfo;

class NetDiskView {
public:
    NetDiskView(SystemInfo& info, Settings& settings);
    NetDiskView(const NetDiskView&) = delete;
    NetDiskView& operator=(const NetDiskView&) = delete;

    GtkWidget* widget() { return container_; }
    void update();

    HistoryGraph& upGraph() { return *up_graph_; }
    HistoryGraph& downGraph() { return *down_graph_; }
    // Per disk, its read and write graphs.
    struct DiskGraphs {
        std::string name;
        std::unique_ptr<HistoryGraph> read;
        std::unique_ptr<HistoryGraph> write;
    };
    const std::vector<DiskGraphs>& diskGraphs() const { return disks_; }

    static gboolean drawUseBar(GtkWidget* widget, cairo_t* cr, gpointer data);

private:
    void fillInterfaces();
    void onInterfaceChanged(GtkComboBox* combo);
    void updateDisks();
    void updateFilesystems();

    SystemInfo& info_;
    Settings& settings_;
    GtkWidget* container_ = nullptr;
    GtkWidget* combo_ = nullptr;
    std::vector<NetInterface> interfaces_;
    bool filling_ = false;  // the combo is being filled: no choice is made
    std::unique_ptr<HistoryGraph> up_graph_;
    std::unique_ptr<HistoryGraph> down_graph_;
    GtkWidget* totals_label_ = nullptr;
    GtkWidget* disks_box_ = nullptr;
    std::vector<DiskGraphs> disks_;
    GtkWidget* fs_box_ = nullptr;
    // Mount point shown on each filesystem row, to tell when to rebuild.
    std::vector<std::string> shown_mounts_;
};
