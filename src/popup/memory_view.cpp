/*
 * Lays out the memory page once and then refreshes it in place. The constructor creates the
 * graphs, figures and process rows without values; update() takes the current measurements from
 * SystemInfo and the colours from Settings, writes them into those widgets, and hides what has no
 * data. The process rows are filled from largestByMemory(), whose result points into SystemInfo's
 * own list and is used within that one call. Until update() has run, the figures are blank.
 */
#include "popup/memory_view.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "config/l10n.h"
#include "config/settings.h"
#include "measure/system_info.h"
#include "platform/text_util.h"
#include "popup/widget_util.h"

using widgetutil::styleLabel;

// The result points into all, so it is valid only while that list lives and is not changed.
std::vector<const ProcessUsage*> largestByMemory(const std::vector<ProcessUsage>& all, size_t n) {
    std::vector<const ProcessUsage*> out;
    out.reserve(all.size());
    for (const ProcessUsage& p : all) out.push_back(&p);
    auto larger = [](const ProcessUsage* a, const ProcessUsage* b) {
        // The pid settles ties, so processes of equal size do not swap rows between refreshes.
        if (a->memory_mb != b->memory_mb) return a->memory_mb > b->memory_mb;
        return a->pid < b->pid;
    };
    // With 3 processes and n = 5, keep is 3. Just the first keep entries get sorted; the rest are
    // in no particular order and are cut off by the resize.
    const size_t keep = std::min(n, out.size());
    std::partial_sort(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(keep), out.end(), larger);
    out.resize(keep);
    return out;
}

namespace {

// A figure: its name at the leading edge, its amount at the trailing one.
GtkWidget* addFigure(GtkWidget* grid, int col, int row, const std::string& name) {
    GtkWidget* label = widgetutil::shrinkableLabel(name);
    gtk_widget_set_hexpand(label, TRUE);
    styleLabel(label, 9);
    GtkWidget* value = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(value), 1.0);
    styleLabel(value, 9, 500, "monospace");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    // The name takes the spare width and the amount keeps its own, which holds the amounts at the
    // trailing edge of the cell.
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), value, FALSE, FALSE, 0);
    gtk_widget_set_hexpand(box, TRUE);
    gtk_grid_attach(GTK_GRID(grid), box, col, row, 1, 1);
    return value;
}

// Uses the graphs' formatter, so a figure reads the same way as the axis above it.
std::string amount(uint64_t bytes) { return graphValueText(GraphUnit::Bytes, static_cast<double>(bytes)); }

}  // namespace

// Both references are kept, so info and settings must outlive the view.
MemoryView::MemoryView(SystemInfo& info, const Settings& settings) : info_(info), settings_(settings) {
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_start(container_, 8);
    gtk_widget_set_margin_end(container_, 8);
    gtk_widget_set_margin_top(container_, 4);
    gtk_widget_set_margin_bottom(container_, 4);

    memory_graph_ = std::make_unique<HistoryGraph>(L10n::tr("settings.memory"), GraphUnit::Bytes);
    swap_graph_ = std::make_unique<HistoryGraph>(L10n::tr("settings.swap"), GraphUnit::Bytes);
    gtk_box_pack_start(GTK_BOX(container_), memory_graph_->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(container_), swap_graph_->widget(), FALSE, FALSE, 0);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_column_spacing(GTK_GRID(grid), 16);
    gtk_grid_set_row_spacing(GTK_GRID(grid), 2);
    gtk_grid_set_column_homogeneous(GTK_GRID(grid), TRUE);
    // update() writes by these indexes: 0 used, 1 cache, 2 available, 3 total. A change of order
    // here has to be made there too.
    figures_[0] = addFigure(grid, 0, 0, L10n::tr("mem.used"));
    figures_[1] = addFigure(grid, 1, 0, L10n::tr("mem.cache"));
    figures_[2] = addFigure(grid, 0, 1, L10n::tr("mem.available"));
    figures_[3] = addFigure(grid, 1, 1, L10n::tr("mem.total"));
    widgetutil::addSeparator(container_);
    gtk_box_pack_start(GTK_BOX(container_), grid, FALSE, FALSE, 0);
    widgetutil::addSeparator(container_);

    GtkWidget* head = widgetutil::shrinkableLabel(L10n::tr("mem.largest"));
    styleLabel(head, 9, 600);
    gtk_box_pack_start(GTK_BOX(container_), head, FALSE, FALSE, 0);
    collecting_ = widgetutil::shrinkableLabel(L10n::tr("collecting.data"));
    styleLabel(collecting_, 9, 0, nullptr, widgetutil::Rgb16{32896, 32896, 32896});
    gtk_box_pack_start(GTK_BOX(container_), collecting_, FALSE, FALSE, 0);
    processes_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
    // The rows are made in advance and reused, so a refresh creates no widgets.
    for (size_t i = 0; i < kProcesses; ++i) {
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        GtkWidget* name = widgetutil::shrinkableLabel("");
        gtk_widget_set_hexpand(name, TRUE);
        styleLabel(name, 9, 0, "monospace");
        GtkWidget* mem = gtk_label_new("");
        styleLabel(mem, 9, 0, "monospace");
        gtk_box_pack_start(GTK_BOX(row), name, TRUE, TRUE, 0);
        gtk_box_pack_end(GTK_BOX(row), mem, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(processes_box_), row, FALSE, FALSE, 0);
        // The row box is not stored; update() reaches it as the parent of the name label, so that
        // label must stay a direct child of the row.
        process_rows_.emplace_back(name, mem);
    }
    gtk_box_pack_start(GTK_BOX(container_), processes_box_, FALSE, FALSE, 0);
    // This also shows the swap graph, the collecting note and the empty rows; update() decides
    // which of them stay.
    gtk_widget_show_all(container_);
}

void MemoryView::update() {
    const MemoryInfo& m = info_.memory_info;
    const History& history = info_.history();
    memory_graph_->setColor(settings_.hexColor(MenuBarItemType::MemoryFree));
    // setFixedTop() merely stores the total, so it comes before setSeries(), which is what asks
    // for a redraw.
    memory_graph_->setFixedTop(static_cast<double>(m.total_bytes));
    memory_graph_->setSeries(history.series(HistorySeries::MemoryUsed));
    swap_graph_->setColor(settings_.hexColor(MenuBarItemType::SwapUsed));
    swap_graph_->setFixedTop(static_cast<double>(m.swap_total_bytes));
    swap_graph_->setSeries(history.series(HistorySeries::SwapUsed));
    // A machine without swap has nothing to draw there.
    gtk_widget_set_visible(swap_graph_->widget(), m.swap_total_bytes > 0);

    // The amounts are unsigned: a free reading of 9 GiB against a total of 8 would make the
    // subtraction below wrap to a huge number. Capped, it gives 8 available and 0 used, and the
    // two always add up to the total.
    const uint64_t available = std::min(m.free_bytes, m.total_bytes);
    widgetutil::setText(figures_[0], amount(m.total_bytes - available));
    widgetutil::setText(figures_[1], amount(m.cache_bytes));
    widgetutil::setText(figures_[2], amount(available));
    widgetutil::setText(figures_[3], amount(m.total_bytes));

    const std::vector<const ProcessUsage*> top = largestByMemory(info_.top_processes, kProcesses);
    // An empty list means that there is no process to show yet, and the note stands in for the
    // rows.
    gtk_widget_set_visible(collecting_, top.empty());
    for (size_t i = 0; i < process_rows_.size(); ++i) {
        GtkWidget* row = gtk_widget_get_parent(process_rows_[i].first);
        // With 3 processes, rows 0 to 2 are filled and rows 3 and 4 hidden; they return once the
        // list is long enough.
        if (i >= top.size()) {
            gtk_widget_hide(row);
            continue;
        }
        widgetutil::setText(process_rows_[i].first, textutil::displayText(top[i]->name));
        // Megabytes to bytes: 1.5 becomes 1572864. The clamp keeps the value within what uint64_t
        // can hold, as converting a negative or too large double is undefined.
        widgetutil::setText(process_rows_[i].second,
                            amount(static_cast<uint64_t>(std::clamp(top[i]->memory_mb * 1048576.0, 0.0, 1e18))));
        gtk_widget_show(row);
    }
}
