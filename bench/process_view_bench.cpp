// One refresh of a process page with 20 rows, side by side with the floor of
// its design: destroying and creating the same rows of bare widgets (an event
// box, a box and five plain labels each) with no texts to format, no
// attributes, tooltips or sorting. The page sits in a shown 520 x 550 window,
// as in the popup. "WithLayout" also runs the main loop until the window has
// been laid out and drawn.
//
//   bash tests/xvfb-run.sh build/bench/process_view_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <string>

#include "measure/system_info.h"
#include "popup/process_view.h"

namespace {

bool gtkReady() {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    return ready;
}

SystemInfo& hub() {
    static SystemInfo si("/nonexistent-root");
    if (si.top_processes.empty()) {
        for (int i = 0; i < 20; ++i) {
            ProcessUsage p;
            p.pid = 1000 + i;
            p.name = "process-" + std::to_string(i);
            p.user = i % 3 ? "alice" : "root";
            p.cpu_usage = i * 6.5;
            p.memory_mb = i * 150.0;
            si.top_processes.push_back(p);
        }
    }
    return si;
}

void drain() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

GtkWidget* shownWindow(GtkWidget* child) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 520, 550);
    gtk_container_add(GTK_CONTAINER(win), child);
    gtk_widget_show_all(win);
    drain();
    return win;
}

void pageUpdate(benchmark::State& state, bool layout) {
    if (!gtkReady()) {
        state.SkipWithError("no display");
        return;
    }
    ProcessView view(hub(), false);
    GtkWidget* win = shownWindow(view.widget());
    for (auto _ : state) {
        view.update();
        if (layout) drain();
    }
    gtk_widget_destroy(win);
}

void BM_ProcessViewUpdate(benchmark::State& state) { pageUpdate(state, false); }
void BM_ProcessViewUpdateWithLayout(benchmark::State& state) { pageUpdate(state, true); }

void bareRows(benchmark::State& state, bool layout) {
    if (!gtkReady()) {
        state.SkipWithError("no display");
        return;
    }
    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
    GtkWidget* win = shownWindow(list);
    for (auto _ : state) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(list));
        for (GList* l = kids; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
        g_list_free(kids);
        for (int i = 0; i < 20; ++i) {
            GtkWidget* row = gtk_event_box_new();
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
            gtk_container_add(GTK_CONTAINER(row), box);
            for (const char* t : {"1", "process", "alice", "150M", "6.5"})
                gtk_box_pack_start(GTK_BOX(box), gtk_label_new(t), FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(list), row, FALSE, FALSE, 0);
        }
        gtk_widget_show_all(list);
        if (layout) drain();
    }
    gtk_widget_destroy(win);
}

void BM_BareRows(benchmark::State& state) { bareRows(state, false); }
void BM_BareRowsWithLayout(benchmark::State& state) { bareRows(state, true); }

}  // namespace

BENCHMARK(BM_ProcessViewUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessViewUpdateWithLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareRowsWithLayout)->Unit(benchmark::kMicrosecond);
