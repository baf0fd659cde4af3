// The CPU page: one update() with 16 and with 128 CPUs as on every tick (new
// loads, same CPUs: the rows stay), the same with the layout and drawing that
// follow it, one update that must build all rows anew (the levels changed),
// and a soak of 10,000 updates that reports the live widget count and the
// resident size.
// Needs an X display: bash tests/xvfb-run.sh build/bench/cpu_view_bench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "../tests/unit/scratch_tree.h"
#include "config/l10n.h"
#include "measure/system_info.h"
#include "popup/cpu_view.h"

namespace {

void writeTree(const ScratchTree& tree, int cpus) {
    std::string stat = "cpu  100 0 100 1000 0 0 0 0 0 0\n";
    std::string info;
    for (int i = 0; i < cpus; ++i) {
        stat += "cpu" + std::to_string(i) + " 10 0 10 100 0 0 0 0 0 0\n";
        info += "processor\t: " + std::to_string(i) + "\nmodel name\t: Bench CPU\n\n";
    }
    tree.write("proc/stat", stat);
    tree.write("proc/cpuinfo", info);
}

struct Page {
    ScratchTree tree;
    std::unique_ptr<SystemInfo> info;
    std::unique_ptr<CPUView> view;
    GtkWidget* window = nullptr;
    explicit Page(int cpus) {
        writeTree(tree, cpus);
        info = std::make_unique<SystemInfo>(tree.root());
        info->core_usages.clear();
        for (int i = 0; i < cpus; ++i) info->core_usages.push_back({i, double(i * 7 % 100), i < cpus / 2 ? 0 : 1});
        info->average_cpu = 42.0;
        info->cpu_temperature = 55.0;
        view = std::make_unique<CPUView>(*info);
        window = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 404, 530);
        gtk_container_add(GTK_CONTAINER(window), view->widget());
        gtk_widget_show_all(window);
        drain();
    }
    ~Page() { gtk_widget_destroy(window); }
    static void drain() {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    }
};

bool gtkReady(benchmark::State& state) {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    if (!ready) state.SkipWithError("no X display (run under tests/xvfb-run.sh)");
    L10n::setLanguage("en");
    return ready;
}

// Every load moves, as between two real ticks.
void nextLoads(SystemInfo& info, int step) {
    for (size_t i = 0; i < info.core_usages.size(); ++i) info.core_usages[i].usage = double((i * 7 + step) % 101);
}

void BM_CPUViewUpdate(benchmark::State& state) {
    if (!gtkReady(state)) return;
    Page page(static_cast<int>(state.range(0)));
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        nextLoads(*page.info, ++step);
        state.ResumeTiming();
        page.view->update();
    }
    Page::drain();
}
BENCHMARK(BM_CPUViewUpdate)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

// What a tick costs on screen: the update, then the layout and drawing of
// the offscreen window.
void BM_CPUViewUpdateAndDraw(benchmark::State& state) {
    if (!gtkReady(state)) return;
    Page page(static_cast<int>(state.range(0)));
    int step = 0;
    for (auto _ : state) {
        nextLoads(*page.info, ++step);
        page.view->update();
        Page::drain();
    }
}
BENCHMARK(BM_CPUViewUpdateAndDraw)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

// An update after the CPUs' levels changed: every row is built anew, as
// each tick did before the rows were kept.
void BM_CPUViewRebuild(benchmark::State& state) {
    if (!gtkReady(state)) return;
    Page page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& c : page.info->core_usages) c.perfLevel = 1 - c.perfLevel;
        state.ResumeTiming();
        page.view->update();
    }
    Page::drain();
}
BENCHMARK(BM_CPUViewRebuild)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

// Widgets seen under the page and not yet finalized.
long g_live = 0;
GQuark seenQuark() {
    static const GQuark q = g_quark_from_static_string("bench-seen");
    return q;
}

void track(GtkWidget* w) {
    if (!g_object_get_qdata(G_OBJECT(w), seenQuark())) {
        g_object_set_qdata(G_OBJECT(w), seenQuark(), GINT_TO_POINTER(1));
        ++g_live;
        g_object_weak_ref(
            G_OBJECT(w), [](gpointer, GObject*) { --g_live; }, nullptr);
    }
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = kids; l; l = l->next) track(GTK_WIDGET(l->data));
        g_list_free(kids);
    }
}

long rssKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// TREVANTO_SOAK_UPDATES overrides the number of updates.
void BM_CPUViewSoak(benchmark::State& state) {
    const char* n = std::getenv("TREVANTO_SOAK_UPDATES");
    const int kSoakUpdates = n ? std::atoi(n) : 10000;
    if (!gtkReady(state)) return;
    const int cpus = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Page page(cpus);
        // Warm up: caches of fonts, styles and glyphs fill during the first updates.
        for (int i = 0; i < 200; ++i) {
            page.view->update();
            Page::drain();
        }
        track(page.window);
        const long live0 = g_live, rss0 = rssKiB();
        // New loads on every update; every other one also flips the levels
        // of the upper half, so 5,000 of the updates build all rows anew.
        for (int i = 0; i < kSoakUpdates; ++i) {
            nextLoads(*page.info, i);
            if (i % 2)
                for (int c = cpus / 2; c < cpus; ++c) page.info->core_usages[c].perfLevel ^= 1;
            page.view->update();
            Page::drain();
            track(page.window);
        }
        state.counters["widgets_before"] = double(live0);
        state.counters["widgets_after"] = double(g_live);
        state.counters["rss_kib_before"] = double(rss0);
        state.counters["rss_kib_after"] = double(rssKiB());
    }
}
BENCHMARK(BM_CPUViewSoak)->Arg(16)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
