// What a refresh of a process page costs the main loop with 300, 2,000 and
// 20,000 processes: merging one snapshot into the page's rows, in a shown
// 520 x 550 window as in the popup, then running the main loop until the
// window has been laid out and drawn. "First" is the page filling from empty
// (it opened); "Refresh" a later snapshot in which 5 % of the processes
// changed their figures and 1 % ended and were replaced. A big snapshot is
// taken in over several main-loop turns: "Time" is all of them together,
// the counter "longest_ms" the longest single turn seen (the call itself or
// one main-loop iteration after it, a slice, the layout or a redraw): the
// main-loop stall. "peak_rss_mb" is the benchmark's peak resident memory so
// far, the page with all its rows included.
//
//   bash tests/xvfb-run.sh build/bench/process_view_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "measure/system_info.h"
#include "popup/process_view.h"

namespace {

bool gtkReady() {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    return ready;
}

SystemInfo& hub() {
    static SystemInfo si("/nonexistent-root");
    return si;
}

std::vector<ProcessUsage> snapshot(int n) {
    std::vector<ProcessUsage> out;
    out.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        ProcessUsage p;
        p.pid = 1000 + i;
        p.name = (i % 3 ? "worker-" : "Kworker/u60:") + std::to_string(i);
        p.name_key = processNameKey(p.name);
        p.user = i % 4 ? "alice" : "root";
        p.cpu_usage = (i * 37) % 250 / 10.0;
        p.memory_mb = (i * 53) % 4000;
        out.push_back(std::move(p));
    }
    return out;
}

double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the main loop until nothing is left to do; the longest iteration.
double drain() {
    double longest = 0;
    while (gtk_events_pending()) {
        const auto t0 = std::chrono::steady_clock::now();
        gtk_main_iteration_do(FALSE);
        longest = std::max(longest, msSince(t0));
    }
    return longest;
}

double peakRssMb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

struct Page {
    Page() : view(hub(), false) {
        win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(win), 520, 550);
        gtk_container_add(GTK_CONTAINER(win), view.widget());
        gtk_widget_show_all(win);
        drain();
    }
    ~Page() {
        gtk_container_remove(GTK_CONTAINER(win), view.widget());
        gtk_widget_destroy(win);
    }
    ProcessView view;
    GtkWidget* win = nullptr;
};

// Takes the hub's list in; the longest main-loop turn it took.
double applyMs(Page& page) {
    const auto t0 = std::chrono::steady_clock::now();
    page.view.update();
    double longest = msSince(t0);
    while (page.view.taking()) {
        const auto t1 = std::chrono::steady_clock::now();
        g_main_context_iteration(nullptr, TRUE);
        longest = std::max(longest, msSince(t1));
    }
    return std::max(longest, drain());
}

void BM_PageFirst(benchmark::State& state) {
    if (!gtkReady()) {
        state.SkipWithError("no display");
        return;
    }
    const std::vector<ProcessUsage> full = snapshot(static_cast<int>(state.range(0)));
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        hub().top_processes.clear();
        auto page = std::make_unique<Page>();
        hub().top_processes = full;
        state.ResumeTiming();
        longest = std::max(longest, applyMs(*page));
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    state.counters["longest_ms"] = longest;
    state.counters["peak_rss_mb"] = peakRssMb();
}

void BM_PageRefresh(benchmark::State& state) {
    if (!gtkReady()) {
        state.SkipWithError("no display");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    hub().top_processes = snapshot(n);
    Page page;
    page.view.update();
    drain();
    double longest = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++round;
        auto& list = hub().top_processes;
        for (int i = round % 20; i < n; i += 20) list[static_cast<size_t>(i)].cpu_usage += 1.5;
        for (int i = round % 100; i < n; i += 100) {
            list[static_cast<size_t>(i)].pid += 100000;
            list[static_cast<size_t>(i)].name = "newcomer";
            list[static_cast<size_t>(i)].name_key = processNameKey("newcomer");
        }
        state.ResumeTiming();
        longest = std::max(longest, applyMs(page));
    }
    state.counters["longest_ms"] = longest;
    state.counters["peak_rss_mb"] = peakRssMb();
}

}  // namespace

BENCHMARK(BM_PageFirst)->ArgName("procs")->Arg(300)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageRefresh)->ArgName("procs")->Arg(300)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
