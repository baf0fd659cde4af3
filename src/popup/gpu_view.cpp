/*
 * Fills the popup's GPU page from the readings in SystemInfo and refreshes them in place. The
 * constructor lays out the lasting widgets once: the model line, an empty box for bars, an empty
 * box for graphs and the notice. update() then picks between notice and content, throws away the
 * old rows and builds new ones from info_.gpu_usages. It ends by giving the number of cards to
 * updateGraphs(), which keeps its HistoryGraph objects until that number changes and feeds them
 * from info_.history(). Each bar carries its own copy of value and colour, so drawUtilBar() can
 * paint at any time without looking at the readings.
 */
#include "popup/gpu_view.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "config/l10n.h"
#include "config/settings.h"
#include "measure/system_info.h"
#include "platform/callback.h"
#include "platform/text_util.h"
#include "popup/widget_util.h"

using widgetutil::styleLabel;

namespace {

// One bar's load in percent and its fill colour, with channels from 0 to 1. It hangs on the
// drawing area, so a repaint between two refreshes still finds its numbers.
struct UtilBarData {
    int value;
    double r, g, b;
};

// Rows are taken from the front of the card's list in the order given: of seven processes the
// first five are shown.
constexpr size_t kMaxProcesses = 5;

// The name asks for 70 pixels and the number for 35 while the bar takes what is left, so the bars
// of different rows line up. The row is returned hidden; update() shows it with the whole box.
GtkWidget* createUtilRow(const std::string& label, int value, double r, double g, double b) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_size_request(row, -1, 18);

    // A translated name longer than the column ellipsizes rather than
    // pushing the bar aside.
    GtkWidget* name = widgetutil::shrinkableLabel(label);
    gtk_widget_set_size_request(name, 70, -1);
    styleLabel(name, 9, 0, "monospace");
    gtk_box_pack_start(GTK_BOX(row), name, FALSE, FALSE, 0);

    GtkWidget* bar = gtk_drawing_area_new();
    gtk_widget_set_hexpand(bar, TRUE);
    gtk_widget_set_size_request(bar, -1, 14);
    // The key and the type must match the lookup in drawUtilBar(), which paints nothing when it
    // finds no data.
    widgetutil::attach(bar, "ubar", new UtilBarData{value, r, g, b});
    g_signal_connect(bar, "draw", G_CALLBACK(callback::fn<&GPUView::drawUtilBar>), nullptr);
    gtk_box_pack_start(GTK_BOX(row), bar, TRUE, TRUE, 0);

    char buf[32];
    std::snprintf(buf, sizeof buf, "%d%%", value);
    GtkWidget* pct = gtk_label_new(buf);
    styleLabel(pct, 9, 0, "monospace");
    gtk_widget_set_size_request(pct, 35, -1);
    // Aligned to the right, so "7%" and "100%" end at the same edge.
    gtk_label_set_xalign(GTK_LABEL(pct), 1.0);
    gtk_box_pack_end(GTK_BOX(row), pct, FALSE, FALSE, 0);
    return row;
}

// The name takes the spare width and is the part that gives way; the amount is packed from the end
// and keeps its size.
GtkWidget* createProcessRow(const GPUProcessUsage& p) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_size_request(row, -1, 14);
    GtkWidget* name = widgetutil::shrinkableLabel(textutil::displayText(p.name));
    styleLabel(name, 8, 0, "monospace");
    gtk_widget_set_hexpand(name, TRUE);
    gtk_box_pack_start(GTK_BOX(row), name, TRUE, TRUE, 0);

    char buf[32];
    std::snprintf(buf, sizeof buf, "%luM", static_cast<unsigned long>(p.vram_mb));
    GtkWidget* mem = gtk_label_new(buf);
    styleLabel(mem, 8, 0, "monospace");
    gtk_box_pack_end(GTK_BOX(row), mem, FALSE, FALSE, 0);
    return row;
}

// MiB as the label writes amounts: "512M", "1.5G", "24G".
std::string compactMiB(uint64_t mib) {
    char buf[32];
    if (mib < 1024) {
        std::snprintf(buf, sizeof buf, "%luM", static_cast<unsigned long>(mib));
    } else if (mib < uint64_t{10} * 1024) {
        // Rounded down to a tenth before printing, because %.1f alone would round up: 10239 MiB is
        // 9.999G and would read "10.0G", but here 99.99 becomes 99 and the label says "9.9G".
        std::snprintf(buf, sizeof buf, "%.1fG", std::floor(static_cast<double>(mib) / 1024 * 10) / 10);
    } else {
        // Whole division also rounds down: 24576 gives "24G", 24575 gives "23G".
        std::snprintf(buf, sizeof buf, "%luG", static_cast<unsigned long>(mib / 1024));
    }
    return buf;
}

}  // namespace

// What the card says beside its loads, on one line: memory in use of the
// card's own, temperature, power draw and graphics clock; what the card
// does not tell is left out. Units are the same in every language.
std::string GPUView::detailText(const GPUUsage& g) {
    std::string out;
    // The gap goes in front of a part only when something precedes it, so leaving out any reading
    // makes no stray spaces.
    auto add = [&](const std::string& part) {
        if (!out.empty()) out += "   ";
        out += part;
    };
    // A total of 0 counts as not told. This stands outside the sleep check, so a sleeping card
    // with a known total still lists its memory: 512 of 8192 gives "VRAM 512M / 8.0G".
    if (g.vram_total_mb > 0) add("VRAM " + compactMiB(g.vram_used_mb) + " / " + compactMiB(g.vram_total_mb));
    if (!g.asleep) {
        char buf[32];
        // Zero degrees is a valid reading, and so is zero watts below; a negative number means not
        // told.
        if (g.temperature >= 0) {
            std::snprintf(buf, sizeof buf, "%d \u00b0C", g.temperature);
            add(buf);
        }
        if (g.power_w >= 0) {
            std::snprintf(buf, sizeof buf, "%d W", g.power_w);
            add(buf);
        }
        // Unlike the two above, a clock of 0 is left out.
        if (g.clock_mhz > 0) {
            std::snprintf(buf, sizeof buf, "%d MHz", g.clock_mhz);
            add(buf);
        }
    }
    return out;
}

// Both arguments are kept by reference or pointer, not copied, so they must outlive the view.
// settings may be null.
GPUView::GPUView(SystemInfo& info, const Settings* settings) : info_(info), settings_(settings) {
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_start(container_, 8);
    gtk_widget_set_margin_end(container_, 8);
    gtk_widget_set_margin_top(container_, 4);

    model_label_ = widgetutil::shrinkableLabel("");
    styleLabel(model_label_, 10, 500);
    gtk_box_pack_start(GTK_BOX(container_), model_label_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(container_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 2);

    bars_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(container_), bars_box_, FALSE, FALSE, 0);
    // The graphs stay while the bars above are made anew each refresh.
    graphs_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(container_), graphs_box_, FALSE, FALSE, 0);

    // The notice wraps: some translations are wider than the page.
    GtkWidget* na = gtk_label_new(L10n::tr("gpu.not.available").c_str());
    gtk_label_set_line_wrap(GTK_LABEL(na), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(na), 40);
    gtk_label_set_justify(GTK_LABEL(na), GTK_JUSTIFY_CENTER);
    styleLabel(na, 10);
    gtk_box_pack_start(GTK_BOX(container_), na, FALSE, FALSE, 4);
    // The notice has no member of its own; update() finds it again under this key.
    g_object_set_data(G_OBJECT(container_), "na_label", na);

    // This shows the notice as well, so the page is right only after the first update().
    gtk_widget_show_all(container_);
}

void GPUView::update() {
    auto* na = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(container_), "na_label"));
    const std::vector<GPUUsage>& gpus = info_.gpu_usages;
    if (gpus.empty()) {
        if (na) gtk_widget_show(na);
        // The boxes are hidden, not emptied: the graphs survive a spell without cards.
        // updateGraphs() shows graphs_box_ again when cards return.
        gtk_widget_hide(bars_box_);
        gtk_widget_hide(graphs_box_);
        widgetutil::setText(model_label_, "");
        return;
    }
    if (na) gtk_widget_hide(na);
    gtk_widget_show(bars_box_);

    std::string models;
    for (size_t i = 0; i < gpus.size(); ++i) {
        if (i) models += " | ";
        models += gpus[i].model_name;
    }
    widgetutil::setText(model_label_, textutil::displayText(models));

    // The old rows must go first, or each refresh would add another set below them. No pointer to
    // a row may be kept across calls.
    widgetutil::destroyChildren(bars_box_);
    for (size_t i = 0; i < gpus.size(); ++i) {
        const GPUUsage& g = gpus[i];
        // A single card is already named by the model line at the top.
        if (gpus.size() > 1) {
            GtkWidget* name = widgetutil::shrinkableLabel(textutil::displayText(g.model_name));
            // 52428 of 65535 is 0.8, the same cyan as the load bar.
            styleLabel(name, 9, 600, nullptr, widgetutil::Rgb16{0, 52428, 52428});
            gtk_box_pack_start(GTK_BOX(bars_box_), name, FALSE, FALSE, 0);
        }
        if (g.asleep) {
            // A sleeping card is not read: no bar pretends to know its load.
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            // Same height and name width as in createUtilRow(), so the state text starts where a
            // bar would.
            gtk_widget_set_size_request(row, -1, 18);
            GtkWidget* name = widgetutil::shrinkableLabel("GPU");
            gtk_widget_set_size_request(name, 70, -1);
            styleLabel(name, 9, 0, "monospace");
            gtk_box_pack_start(GTK_BOX(row), name, FALSE, FALSE, 0);
            GtkWidget* state = widgetutil::shrinkableLabel(L10n::tr("gpu.asleep"));
            gtk_widget_set_name(state, "gpu-asleep");
            styleLabel(state, 9, 0, nullptr, widgetutil::Rgb16{32896, 32896, 32896});
            gtk_box_pack_start(GTK_BOX(row), state, TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(bars_box_), row, FALSE, FALSE, 0);
        } else {
            gtk_box_pack_start(GTK_BOX(bars_box_), createUtilRow("GPU", g.utilization, 0, 0.8, 0.8), FALSE, FALSE, 0);
        }
        // A zero load gets no row, so this row and the video one can come and go between
        // refreshes.
        if (g.memory_utilization > 0)
            gtk_box_pack_start(GTK_BOX(bars_box_),
                               createUtilRow(L10n::tr("gpu.memory"), g.memory_utilization, 0.2, 0.4, 1.0), FALSE, FALSE,
                               0);
        if (g.video_utilization > 0)
            gtk_box_pack_start(GTK_BOX(bars_box_), createUtilRow("Video", g.video_utilization, 0.6, 0.2, 0.8), FALSE,
                               FALSE, 0);
        const std::string detail = detailText(g);
        if (!detail.empty()) {
            GtkWidget* line = widgetutil::shrinkableLabel(detail);
            gtk_widget_set_name(line, "gpu-detail");
            styleLabel(line, 8, 0, "monospace");
            gtk_box_pack_start(GTK_BOX(bars_box_), line, FALSE, FALSE, 0);
        }
        if (!g.processes.empty()) {
            gtk_box_pack_start(GTK_BOX(bars_box_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 2);
            GtkWidget* head = widgetutil::shrinkableLabel(L10n::tr("gpu.processes"));
            styleLabel(head, 9, 500);
            gtk_box_pack_start(GTK_BOX(bars_box_), head, FALSE, FALSE, 0);
            for (size_t p = 0; p < g.processes.size() && p < kMaxProcesses; ++p)
                gtk_box_pack_start(GTK_BOX(bars_box_), createProcessRow(g.processes[p]), FALSE, FALSE, 0);
        }
        if (i + 1 < gpus.size())
            gtk_box_pack_start(GTK_BOX(bars_box_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 4);
    }
    // New GTK widgets start hidden; one call on the box shows all the rows just built.
    gtk_widget_show_all(bars_box_);
    updateGraphs(gpus.size());
}

// Rebuilds the graphs only when the number of cards differs, then refills every graph by index on
// each call.
void GPUView::updateGraphs(size_t cards) {
    if (graphs_.size() != cards) {
        // The boxes can go before the graphs because each HistoryGraph holds its own reference to
        // its drawing area, which its destructor still uses.
        widgetutil::destroyChildren(graphs_box_);
        graphs_.clear();
        for (size_t i = 0; i < cards; ++i) {
            // With several cards each pair is titled by the card's number,
            // in the order of the bars above.
            std::string busy = "GPU";
            // Numbers start at 1: with two cards the second is titled "GPU 2", while a lone card
            // stays "GPU".
            if (cards > 1) busy += " " + std::to_string(i + 1);
            CardGraphs g{
                std::make_unique<HistoryGraph>(busy, GraphUnit::Percent),
                std::make_unique<HistoryGraph>(cards > 1 ? busy + " " + L10n::tr("gpu.memory") : L10n::tr("gpu.memory"),
                                               GraphUnit::Percent)};
            // Shorter than the other pages' graphs: two cards still fit the
            // page's natural height under the CPU page's.
            gtk_widget_set_size_request(g.busy->widget(), -1, 64);
            gtk_widget_set_size_request(g.memory->widget(), -1, 64);
            GtkWidget* pair = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
            gtk_box_set_homogeneous(GTK_BOX(pair), TRUE);
            gtk_box_pack_start(GTK_BOX(pair), g.busy->widget(), TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(pair), g.memory->widget(), TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(graphs_box_), pair, FALSE, FALSE, 0);
            // Only the pointers move. The graphs stay at their addresses, which matters because
            // their signal handlers were connected with those addresses.
            graphs_.push_back(std::move(g));
        }
    }
    gtk_widget_show_all(graphs_box_);
    // Read anew on every refresh, so a changed setting shows at the next update(). An unchanged
    // colour costs no redraw, as setColor() returns early.
    const std::string color = settings_ ? settings_->hexColor(MenuBarItemType::GpuPercent)
                                        : Settings::defaultColors().at(MenuBarItemType::GpuPercent);
    // Series are looked up by position, so graph i and the i-th card above belong together only
    // while both use the same order.
    const History& history = info_.history();
    for (size_t i = 0; i < graphs_.size(); ++i) {
        graphs_[i].busy->setColor(color);
        graphs_[i].busy->setSeries(history.gpuBusy(i));
        graphs_[i].memory->setColor(color);
        graphs_[i].memory->setSeries(history.gpuMemory(i));
    }
}

// Runs on the bar's "draw" signal. TRUE ends the handling there; FALSE, for a widget without data,
// lets GTK carry on.
gboolean GPUView::drawUtilBar(GtkWidget* widget, cairo_t* cr, gpointer) {
    auto* data = widgetutil::dataOf<UtilBarData>(widget, "ubar");
    if (!data) return FALSE;
    const double w = gtk_widget_get_allocated_width(widget);
    const double h = gtk_widget_get_allocated_height(widget);

    // The width is a double, so the division keeps fractions: 45 percent of 150 pixels fills 67.5.
    widgetutil::drawBar(cr, w, h, static_cast<double>(data->value) * w / 100, data->r, data->g, data->b);
    return TRUE;
}
