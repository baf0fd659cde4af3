/*
 * Shows the readings held by a SystemInfo. The constructor builds the lasting frame with empty
 * labels; update then fills the labels, lets rebuildBars bring the CPU rows in line and has
 * updateGraphs feed the graphs. That order matters, because updateGraphs walks rows_, which
 * rebuildBars may just have replaced. A load reaches the screen through the BarData attached to
 * its drawing area, which drawBar reads when GTK repaints.
 */
#include "popup/cpu_view.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "config/l10n.h"
#include "config/settings.h"
#include "measure/system_info.h"
#include "platform/callback.h"
#include "platform/text_util.h"
#include "popup/widget_util.h"

using widgetutil::channel16;
using widgetutil::styleLabel;

namespace {

// What drawBar needs for one bar. rebuildBars overwrites usage in place, while perf_level stays
// fixed for the life of a row, because a changed level forces a rebuild.
struct BarData {
    double usage;
    int perf_level;
};

void addGroupHeader(GtkWidget* box, const std::string& text, double r, double b) {
    // A translated header must not widen the page: it ellipsizes instead.
    GtkWidget* label = widgetutil::shrinkableLabel(text);
    // Green is fixed, so callers choose the tint with red and blue alone: 0 and 0.8 give the cyan
    // that cpuBarColor uses for a lightly loaded level 0 CPU.
    styleLabel(label, 9, 500, nullptr, widgetutil::Rgb16{channel16(r), channel16(0.8), channel16(b)});
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
}

// The percentage text of a load, truncated toward zero: 99.9 reads 99%. A
// value outside int's range (never a real load) reads 0%.
void percentText(double u, char (&buf)[32]) {
    // The tests must come before the cast, since converting NaN or a double outside int's range is
    // undefined behaviour.
    int shown = std::isfinite(u) && u > -1e9 && u < 1e9 ? static_cast<int>(u) : 0;
    std::snprintf(buf, sizeof buf, "%d%%", shown);
}

// Builds one row and returns the handles by which later updates reach it. The Row keeps the
// address of spark, which must therefore outlive it. index is the CPU's place in core_usages,
// whereas display_num is only the number shown.
CPUView::Row addCoreRow(GtkWidget* box, const CoreUsage& core, int display_num, const CoreLayout& layout,
                        HistoryGraph& spark, size_t index) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, layout.row_gap);
    gtk_widget_set_size_request(row, -1, layout.row_height);

    char buf[32];
    std::snprintf(buf, sizeof buf, "%3d", display_num);
    GtkWidget* num = gtk_label_new(buf);
    styleLabel(num, layout.font_size, 0, "monospace");
    gtk_widget_set_size_request(num, layout.num_width, -1);
    gtk_label_set_xalign(GTK_LABEL(num), 1.0);
    gtk_box_pack_start(GTK_BOX(row), num, FALSE, FALSE, 0);

    GtkWidget* bar = gtk_drawing_area_new();
    gtk_widget_set_hexpand(bar, TRUE);
    gtk_widget_set_margin_start(bar, 4);
    gtk_widget_set_size_request(bar, 80, layout.bar_height);
    // The key and the type must match those given to dataOf in rebuildBars and drawBar.
    widgetutil::attach(bar, "bar_data", new BarData{core.usage, core.perfLevel});
    g_signal_connect(bar, "draw", G_CALLBACK(callback::fn<&CPUView::drawBar>), nullptr);
    gtk_box_pack_start(GTK_BOX(row), bar, TRUE, TRUE, 0);

    percentText(core.usage, buf);
    GtkWidget* pct = gtk_label_new(buf);
    styleLabel(pct, layout.font_size, 0, "monospace");
    gtk_widget_set_size_request(pct, 35, -1);
    gtk_label_set_xalign(GTK_LABEL(pct), 1.0);
    // The sparkline at the row's end, its last minutes beside the bar's now.
    gtk_box_pack_end(GTK_BOX(row), spark.widget(), FALSE, FALSE, 0);
    // Packing from the end fills inwards from the far edge, so the sparkline packed before stays
    // outermost and the percentage stands between it and the bar.
    gtk_box_pack_end(GTK_BOX(row), pct, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    return {bar, pct, &spark, index};
}

}  // namespace

// The first match wins, so the limits must run from high to low: 64 entries fail the first test
// and take the second, with rows 5 pixels high. The last two results differ only in the row gap.
CoreLayout layoutForCoreCount(size_t entries) {
    if (entries >= 96) return {4, 2, 5, 20, 0};
    if (entries >= 48) return {5, 3, 6, 20, 0};
    if (entries >= 32) return {6, 3, 7, 18, 0};
    return {6, 3, 7, 18, 1};
}

// Each limit belongs to the band above it: a load of 50 already has the middle colour and 80 the
// last one. A level other than 0 and 2 gets the green, yellow and orange set at the end.
BarColor cpuBarColor(double usage, int perf_level) {
    if (perf_level == 0) {
        if (usage < 50) return {0, 0.8, 0.8};
        if (usage < 80) return {0.2, 0.4, 1.0};
        return {0.6, 0.2, 0.8};
    }
    if (perf_level == 2) {
        // Efficiency cores: a rose family, apart from both of the others.
        if (usage < 50) return {0.95, 0.45, 0.7};
        if (usage < 80) return {1.0, 0.35, 0.45};
        return {0.85, 0.1, 0.2};
    }
    if (usage < 50) return {0.2, 0.8, 0.2};
    if (usage < 80) return {0.9, 0.8, 0};
    return {1.0, 0.6, 0};
}

// Unlike the load bands, 80 still belongs to the middle band: 49.9 is green, 50 and 80 are orange,
// 80.1 is red. The results are string literals, so nobody has to free them.
const char* temperatureColor(double celsius) {
    if (celsius < 50) return "#4caf50";
    if (celsius <= 80) return "#ff9800";
    return "#f44336";
}

// Both arguments are kept by address and read again on later updates, so they must outlive the
// view; settings may be null.
CPUView::CPUView(SystemInfo& info, const Settings* settings) : info_(info), settings_(settings) {
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_widget_set_margin_start(container_, 8);
    gtk_widget_set_margin_end(container_, 8);
    gtk_widget_set_margin_top(container_, 4);

    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    model_label_ = widgetutil::shrinkableLabel("");
    gtk_widget_set_hexpand(model_label_, TRUE);
    styleLabel(model_label_, 10, 500);
    gtk_box_pack_start(GTK_BOX(header), model_label_, TRUE, TRUE, 0);
    cores_label_ = gtk_label_new("");
    styleLabel(cores_label_, 9, 0, "monospace");
    gtk_box_pack_end(GTK_BOX(header), cores_label_, FALSE, FALSE, 0);

    GtkWidget* info_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    temp_label_ = gtk_label_new("");
    gtk_label_set_use_markup(GTK_LABEL(temp_label_), TRUE);
    gtk_label_set_xalign(GTK_LABEL(temp_label_), 0.0);
    styleLabel(temp_label_, 10, 500, "monospace");
    gtk_box_pack_start(GTK_BOX(info_row), temp_label_, TRUE, TRUE, 0);
    avg_label_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(avg_label_), 1.0);
    styleLabel(avg_label_, 10, 500, "monospace");
    gtk_box_pack_end(GTK_BOX(info_row), avg_label_, FALSE, FALSE, 0);

    bars_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    average_graph_ = std::make_unique<HistoryGraph>("CPU", GraphUnit::Percent);

    gtk_box_pack_start(GTK_BOX(container_), header, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(container_), info_row, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(container_), average_graph_->widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(container_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 2);
    gtk_box_pack_start(GTK_BOX(container_), bars_box_, FALSE, FALSE, 0);
    // This shows the temperature label too; update hides it when there is no reading.
    gtk_widget_show_all(container_);
}

void CPUView::update() {
    widgetutil::setText(model_label_, textutil::displayText(info_.cpuModel()));
    gtk_label_set_text(GTK_LABEL(cores_label_), L10n::tr("cores.suffix", info_.totalCores()).c_str());

    char buf[128];
    if (info_.cpu_temperature) {
        double temp = *info_.cpu_temperature;
        // The colour follows the exact value but the text is rounded, so 80.4 reads 80 and is
        // already red. Only a fixed colour and a number go into the markup, so nothing needs
        // escaping.
        std::snprintf(buf, sizeof buf,
                      "<span foreground=\"%s\">\xF0\x9F\x8C\xA1\xEF\xB8\x8F %.0f \xC2\xB0"
                      "C</span>",
                      temperatureColor(temp), temp);
        gtk_label_set_markup(GTK_LABEL(temp_label_), buf);
        gtk_widget_show(temp_label_);
    } else {
        gtk_widget_hide(temp_label_);
    }

    // Rounded to one decimal, unlike the truncated row percentages: 99.96 reads 100.0% here but
    // 99% in a row.
    std::snprintf(buf, 64, "CPU: %.1f%%", info_.average_cpu);
    gtk_label_set_text(GTK_LABEL(avg_label_), buf);

    rebuildBars();
    updateGraphs();
}

void CPUView::updateGraphs() {
    // Asked anew on each update, so a changed colour setting shows without rebuilding the page.
    const std::string color = settings_ ? settings_->hexColor(MenuBarItemType::CpuPercent)
                                        : Settings::defaultColors().at(MenuBarItemType::CpuPercent);
    const History& history = info_.history();
    average_graph_->setColor(color);
    average_graph_->setSeries(history.series(HistorySeries::CpuAverage));
    for (const Row& row : rows_) {
        row.spark->setColor(color);
        // row.core is the index in core_usages, not the row's position, so a sparkline keeps to
        // its own CPU although the rows are grouped.
        row.spark->setSeries(history.cpu(row.core));
    }
}

// Sorts the CPUs into two groups, then either refreshes the existing rows or builds them all anew.
// The group lists hold pointers into core_usages, valid only while that vector is unchanged, so
// they stay local to this call.
void CPUView::rebuildBars() {
    const std::vector<CoreUsage>& cores = info_.core_usages;
    std::vector<const CoreUsage*> physical, logical;
    // E-cores are physical cores: they stay in that group, in their colour.
    for (const CoreUsage& c : cores) (c.perfLevel == 1 ? logical : physical).push_back(&c);

    // The same CPUs with the same levels as last time: the rows stay and only
    // their loads change. Building them anew costs about a millisecond per
    // ten CPUs, on every tick.
    bool same = rows_.size() == cores.size() && shown_total_ == info_.totalCores();
    // A rebuild stores one level and one row per CPU, so the size check above also keeps this
    // index in range.
    for (size_t i = 0; same && i < cores.size(); ++i) same = shown_levels_[i] == cores[i].perfLevel;
    if (same) {
        // The same order in which the rows were built, so rows_[i] and order[i] mean the same CPU.
        // Levels 0, 1, 0, 1 give the CPUs 0, 2, 1, 3.
        std::vector<const CoreUsage*> order(physical);
        order.insert(order.end(), logical.begin(), logical.end());
        char buf[32];
        for (size_t i = 0; i < order.size(); ++i) {
            auto* data = widgetutil::dataOf<BarData>(rows_[i].bar, "bar_data");
            // A bar whose load has not changed is not repainted.
            if (data && data->usage != order[i]->usage) {
                data->usage = order[i]->usage;
                gtk_widget_queue_draw(rows_[i].bar);
            }
            percentText(order[i]->usage, buf);
            widgetutil::setText(rows_[i].pct, buf);
        }
        return;
    }

    // rows_ holds plain pointers to these widgets and to the sparklines, so all three are emptied
    // together; a row left over would point to destroyed objects.
    widgetutil::destroyChildren(bars_box_);
    rows_.clear();
    sparks_.clear();
    // A sparkline per CPU, titled like its row; made before the rows that
    // hold them.
    auto spark = [&](int display_num) -> HistoryGraph& {
        char title[32];
        std::snprintf(title, sizeof title, "CPU %d", display_num);
        // Each graph is allocated on its own, so the reference returned here and the pointer in
        // the Row stay valid when the vector grows.
        sparks_.push_back(std::make_unique<HistoryGraph>(title, GraphUnit::Percent, HistoryGraph::Form::Sparkline));
        gtk_widget_set_size_request(sparks_.back()->widget(), 48, -1);
        return *sparks_.back();
    };
    // Pointer distance gives the place in core_usages; c must point into that vector.
    auto index = [&](const CoreUsage* c) { return static_cast<size_t>(c - cores.data()); };
    shown_levels_.clear();
    // Stored in the order of core_usages, not of display, as the comparison above expects.
    for (const CoreUsage& c : cores) shown_levels_.push_back(c.perfLevel);
    shown_total_ = info_.totalCores();
    const CoreLayout layout = layoutForCoreCount(cores.size());
    // Many rows leave the graph less room: it keeps the page at its height.
    gtk_widget_set_size_request(average_graph_->widget(), -1, cores.size() >= 32 ? 60 : 92);

    if (logical.empty()) {
        addGroupHeader(bars_box_, L10n::tr("cpu.cores", info_.totalCores()), 0, 0.8);
        for (size_t i = 0; i < cores.size(); ++i) {
            const int num = static_cast<int>(i + 1);
            rows_.push_back(addCoreRow(bars_box_, cores[i], num, layout, spark(num), i));
        }
    } else {
        addGroupHeader(bars_box_, L10n::tr("cpu.physical", static_cast<int>(physical.size())), 0, 0.8);
        for (size_t i = 0; i < physical.size(); ++i) {
            const int num = static_cast<int>(i + 1);
            rows_.push_back(addCoreRow(bars_box_, *physical[i], num, layout, spark(num), index(physical[i])));
        }
        gtk_box_pack_start(GTK_BOX(bars_box_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 1);
        addGroupHeader(bars_box_, L10n::tr("cpu.logical", static_cast<int>(logical.size())), 0.4, 0.2);
        for (size_t i = 0; i < logical.size(); ++i) {
            // Numbers start again at 1 in this group. With levels 0, 1, 0, 1 the second row here
            // reads 2 but belongs to index 3.
            const int num = static_cast<int>(i + 1);
            rows_.push_back(addCoreRow(bars_box_, *logical[i], num, layout, spark(num), index(logical[i])));
        }
    }
    // New GTK 3 widgets start hidden, and the constructor's call ran before these rows existed.
    gtk_widget_show_all(bars_box_);
}

gboolean CPUView::drawBar(GtkWidget* widget, cairo_t* cr, gpointer) {
    auto* data = widgetutil::dataOf<BarData>(widget, "bar_data");
    if (!data) return FALSE;
    const double w = gtk_widget_get_allocated_width(widget);
    const double h = gtk_widget_get_allocated_height(widget);

    const BarColor c = cpuBarColor(data->usage, data->perf_level);
    // The size is read at each draw, so the fill follows the page's width: a load of 25 on a bar
    // 200 pixels wide fills 50.
    widgetutil::drawBar(cr, w, h, data->usage / 100 * w, c.r, c.g, c.b);
    return TRUE;
}
