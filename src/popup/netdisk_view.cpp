/*
 * Shows network and disk activity as graphs and the use of each filesystem as a bar. The
 * constructor builds the fixed parts and fills the interface list; update() then hands the latest
 * histories to the graphs and brings the disk and filesystem sections into line. Those two
 * sections rebuild their widgets when the names or mount points differ from those shown, and
 * otherwise write new values into the existing ones. Widgets and measurements are matched by
 * index, so both must keep the same order. A choice in the combo goes to Settings and to
 * SystemInfo, while filling_ mutes the signals of the program's own filling.
 */
#include "popup/netdisk_view.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "config/l10n.h"
#include "config/settings.h"
#include "measure/system_info.h"
#include "panel/hex_color.h"
#include "platform/callback.h"
#include "platform/text_util.h"
#include "popup/widget_util.h"

using widgetutil::styleLabel;

namespace {

// What one bar needs for drawing, attached to its widget: updateFilesystems() writes it and
// drawUseBar() reads it, so the draw handler needs no pointer to the view.
struct UseBarData {
    double fraction;
    double r, g, b;
};

std::string amount(uint64_t bytes) { return graphValueText(GraphUnit::Bytes, static_cast<double>(bytes)); }

GtkWidget* sectionHeader(const std::string& text) {
    GtkWidget* label = widgetutil::shrinkableLabel(text);
    styleLabel(label, 9, 600);
    return label;
}

}  // namespace

// Both references are kept and must outlive the view; settings is not const because a choice of
// interface is stored in it.
NetDiskView::NetDiskView(SystemInfo& info, Settings& settings) : info_(info), settings_(settings) {
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_start(container_, 8);
    gtk_widget_set_margin_end(container_, 8);
    gtk_widget_set_margin_top(container_, 4);
    gtk_widget_set_margin_bottom(container_, 4);

    // The interface, chosen as on the settings page.
    GtkWidget* net_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* net_label = gtk_label_new(L10n::tr("settings.device.net").c_str());
    styleLabel(net_label, 9, 600);
    gtk_box_pack_start(GTK_BOX(net_row), net_label, FALSE, FALSE, 0);
    combo_ = gtk_combo_box_text_new();
    gtk_widget_set_name(combo_, "netdisk-interface");
    gtk_widget_set_hexpand(combo_, TRUE);
    // Long interface names are cut with an ellipsis instead of widening the popup. The list of
    // cells is ours to free, the renderers in it belong to the combo.
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo_));
    for (GList* c = cells; c; c = c->next)
        if (GTK_IS_CELL_RENDERER_TEXT(c->data)) g_object_set(c->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    g_list_free(cells);
    // Connected before fillInterfaces() runs, so the first filling already emits "changed" and
    // relies on filling_ to be ignored.
    callback::connect<&NetDiskView::onInterfaceChanged>(combo_, "changed", this);
    gtk_box_pack_start(GTK_BOX(net_row), combo_, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(container_), net_row, FALSE, FALSE, 0);

    up_graph_ = std::make_unique<HistoryGraph>("\u2191 " + L10n::tr("net.upload"), GraphUnit::BytesPerSec);
    down_graph_ = std::make_unique<HistoryGraph>("\u2193 " + L10n::tr("net.download"), GraphUnit::BytesPerSec);
    GtkWidget* pair = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    // Equal widths give the two graphs the same time scale, so peaks can be compared side by side.
    gtk_box_set_homogeneous(GTK_BOX(pair), TRUE);
    gtk_box_pack_start(GTK_BOX(pair), up_graph_->widget(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(pair), down_graph_->widget(), TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(container_), pair, FALSE, FALSE, 0);
    totals_label_ = widgetutil::shrinkableLabel("");
    gtk_widget_set_name(totals_label_, "netdisk-totals");
    styleLabel(totals_label_, 9, 0, "monospace");
    gtk_box_pack_start(GTK_BOX(container_), totals_label_, FALSE, FALSE, 0);

    widgetutil::addSeparator(container_);
    gtk_box_pack_start(GTK_BOX(container_), sectionHeader(L10n::tr("disk.disks")), FALSE, FALSE, 0);
    disks_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(container_), disks_box_, FALSE, FALSE, 0);

    widgetutil::addSeparator(container_);
    gtk_box_pack_start(GTK_BOX(container_), sectionHeader(L10n::tr("disk.filesystems")), FALSE, FALSE, 0);
    fs_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    gtk_box_pack_start(GTK_BOX(container_), fs_box_, FALSE, FALSE, 0);

    // The list of interfaces is read here and not by update(), so a refresh cannot disturb a combo
    // that is in use.
    fillInterfaces();
    gtk_widget_show_all(container_);
}

void NetDiskView::fillInterfaces() {
    // Emptying the combo and setting its active entry both emit "changed"; without the flag they
    // would be taken for the user's choice and stored.
    filling_ = true;
    interfaces_ = info_.networkService().listInterfaces();
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(combo_));
    // The stored choice comes first; without one, the interface being measured is preselected.
    std::string want = settings_.selectedNetwork();
    if (want.empty()) want = info_.selectedNetInterface();
    // When the wanted name is not in the list, entry 0 is displayed, but the settings are left as
    // they are.
    int active = 0;
    const std::string up = L10n::tr("network.interface.up");
    for (size_t i = 0; i < interfaces_.size(); ++i) {
        const NetInterface& ni = interfaces_[i];
        // The text may carry a suffix for an interface that is up, so it cannot serve as the name.
        // Entry i of the combo stands for interfaces_[i], and the name is taken from there.
        const std::string text = ni.is_up ? ni.name + up : ni.name;
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo_), text.c_str());
        if (ni.name == want) active = static_cast<int>(i);
    }
    if (!interfaces_.empty()) gtk_combo_box_set_active(GTK_COMBO_BOX(combo_), active);
    filling_ = false;
}

void NetDiskView::onInterfaceChanged(GtkComboBox* combo) {
    if (filling_) return;
    const int active = gtk_combo_box_get_active(combo);
    // The index is -1 when nothing is selected, as with an empty list.
    if (active < 0 || active >= static_cast<int>(interfaces_.size())) return;
    const std::string name = interfaces_[static_cast<size_t>(active)].name;
    // Picking the interface already measured neither writes the setting nor restarts anything.
    if (name == info_.selectedNetInterface()) return;
    settings_.setSelectedNetwork(name);
    info_.setNetworkInterface(name);
}

void NetDiskView::update() {
    const History& history = info_.history();
    // Both directions share one colour; the arrows in the titles tell them apart.
    const std::string net = settings_.hexColor(MenuBarItemType::NetworkSpeed);
    up_graph_->setColor(net);
    up_graph_->setSeries(history.series(HistorySeries::NetUp));
    down_graph_->setColor(net);
    down_graph_->setSeries(history.series(HistorySeries::NetDown));
    const NetworkService::NetBytes totals = info_.networkService().totals();
    widgetutil::setText(
        totals_label_, L10n::tr("net.sinceBoot") + ":  \u2191 " + amount(totals.tx) + "   \u2193 " + amount(totals.rx));
    updateDisks();
    updateFilesystems();
}

void NetDiskView::updateDisks() {
    const History& history = info_.history();
    // The counts are compared first, which keeps the index valid for both lists in the loop. The
    // loop ends at the first difference, and a mere change of order counts as one.
    bool same = disks_.size() == history.diskCount();
    for (size_t i = 0; same && i < disks_.size(); ++i) same = disks_[i].name == history.diskName(i);
    if (!same) {
        // One disk more or less replaces the whole section. The new graphs get their series
        // further down in this same call, so they do not stay empty until the next update.
        widgetutil::destroyChildren(disks_box_);
        disks_.clear();
        for (size_t i = 0; i < history.diskCount(); ++i) {
            const std::string name = textutil::displayText(history.diskName(i));
            // The raw name is stored for the comparison above, the cleaned one is just for titles.
            // Storing the cleaned one would make a name that displayText() alters differ each
            // time, and the section would be rebuilt at every update.
            DiskGraphs d{history.diskName(i),
                         std::make_unique<HistoryGraph>(name + " " + L10n::tr("disk.read"), GraphUnit::BytesPerSec),
                         std::make_unique<HistoryGraph>(name + " " + L10n::tr("disk.write"), GraphUnit::BytesPerSec)};
            GtkWidget* pair = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
            gtk_box_set_homogeneous(GTK_BOX(pair), TRUE);
            gtk_box_pack_start(GTK_BOX(pair), d.read->widget(), TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(pair), d.write->widget(), TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(disks_box_), pair, FALSE, FALSE, 0);
            // Moved, as the graphs are held by unique_ptr. Growing disks_ moves those pointers but
            // leaves the graph objects where they are.
            disks_.push_back(std::move(d));
        }
        // Widgets added after the constructor's show_all start hidden and have to be shown here.
        gtk_widget_show_all(disks_box_);
    }
    const std::string color = settings_.hexColor(MenuBarItemType::DiskSpeed);
    for (size_t i = 0; i < disks_.size(); ++i) {
        disks_[i].read->setColor(color);
        disks_[i].read->setSeries(history.diskRead(i));
        disks_[i].write->setColor(color);
        disks_[i].write->setSeries(history.diskWrite(i));
    }
}

void NetDiskView::updateFilesystems() {
    const std::vector<FilesystemUse>& fss = info_.filesystems();
    bool same = shown_mounts_.size() == fss.size();
    // Only the mount points are compared: a change in the space used keeps the rows and is written
    // by the loop at the end.
    for (size_t i = 0; same && i < fss.size(); ++i) same = shown_mounts_[i] == fss[i].mount_point;
    if (!same) {
        widgetutil::destroyChildren(fs_box_);
        shown_mounts_.clear();
        for (const FilesystemUse& fs : fss) {
            shown_mounts_.push_back(fs.mount_point);
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            GtkWidget* name = widgetutil::shrinkableLabel(textutil::displayText(fs.mount_point));
            // A minimum width, so that the bars beside short mount points start at the same
            // position.
            gtk_widget_set_size_request(name, 110, -1);
            styleLabel(name, 9, 0, "monospace");
            gtk_box_pack_start(GTK_BOX(row), name, FALSE, FALSE, 0);
            GtkWidget* bar = gtk_drawing_area_new();
            gtk_widget_set_name(bar, "fs-use-bar");
            gtk_widget_set_hexpand(bar, TRUE);
            gtk_widget_set_size_request(bar, -1, 12);
            gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
            // Starts empty and black; the loop below puts in the real values during the same call.
            // The key must be the one that loop and drawUseBar() look up.
            widgetutil::attach(bar, "use", new UseBarData{0, 0, 0, 0});
            g_signal_connect(bar, "draw", G_CALLBACK(callback::fn<&NetDiskView::drawUseBar>), nullptr);
            gtk_box_pack_start(GTK_BOX(row), bar, TRUE, TRUE, 0);
            GtkWidget* text = gtk_label_new("");
            styleLabel(text, 9, 0, "monospace");
            gtk_box_pack_end(GTK_BOX(row), text, FALSE, FALSE, 0);
            // The device and type, for telling two mounts apart.
            gtk_widget_set_tooltip_text(row, (textutil::displayText(fs.source) + " (" + fs.fs_type + ")").c_str());
            gtk_box_pack_start(GTK_BOX(fs_box_), row, FALSE, FALSE, 0);
        }
        gtk_widget_show_all(fs_box_);
    }
    // Parsed once, since the bars of all filesystems share the disk colour.
    double r = 0, g = 0, b = 0;
    parseHex(settings_.hexColor(MenuBarItemType::DiskSpeed), r, g, b);
    // GTK returns a new list that has to be freed, while the rows in it stay with the box. They
    // come in the order they were packed, which is the order of fss, so i fits both.
    GList* rows = gtk_container_get_children(GTK_CONTAINER(fs_box_));
    size_t i = 0;
    for (GList* l = rows; l && i < fss.size(); l = l->next, ++i) {
        const FilesystemUse& fs = fss[i];
        GList* parts = gtk_container_get_children(GTK_CONTAINER(l->data));
        // The parts are name, bar and text at 0, 1 and 2; the text is packed at the end and
        // therefore listed last. A further child in the row would need this test and the indexes
        // changed.
        if (g_list_length(parts) == 3) {
            auto* bar = GTK_WIDGET(g_list_nth_data(parts, 1));
            auto* text = GTK_WIDGET(g_list_nth_data(parts, 2));
            // 30 GB used of 120 GB gives 0.25. A filesystem that reports a total of 0 gets an
            // empty bar instead of a division by zero.
            const double fraction =
                fs.total_bytes > 0 ? static_cast<double>(fs.used_bytes) / static_cast<double>(fs.total_bytes) : 0;
            if (auto* d = widgetutil::dataOf<UseBarData>(bar, "use")) {
                // GTK does not know about the attached data, so a change has to ask for the redraw
                // itself; an unchanged bar is not drawn again.
                if (d->fraction != fraction || d->r != r || d->g != g || d->b != b) {
                    *d = {fraction, r, g, b};
                    gtk_widget_queue_draw(bar);
                }
            }
            widgetutil::setText(text, amount(fs.used_bytes) + " / " + amount(fs.total_bytes));
        }
        g_list_free(parts);
    }
    g_list_free(rows);
}

gboolean NetDiskView::drawUseBar(GtkWidget* widget, cairo_t* cr, gpointer) {
    auto* d = widgetutil::dataOf<UseBarData>(widget, "use");
    // Without data nothing is painted, and FALSE lets other handlers of the signal go on.
    if (!d) return FALSE;
    const double w = gtk_widget_get_allocated_width(widget);
    const double h = gtk_widget_get_allocated_height(widget);
    // A fraction of 0.25 on a bar 200 pixels wide fills 50. The clamp keeps the filled part inside
    // the widget should more be reported used than the total.
    widgetutil::drawBar(cr, w, h, std::clamp(d->fraction, 0.0, 1.0) * w, d->r, d->g, d->b);
    return TRUE;
}
