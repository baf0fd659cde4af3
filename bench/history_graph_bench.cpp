// Drawing the history graphs once per refresh, as the CPU page does while it
// is open: the average's graph and one sparkline per CPU, all with five full
// minutes of history, drawn into an image surface the size the page gives
// them. With 16 and with 128 CPUs (goals: at most 2 ms and 8 ms). Beside it
// BM_RecordTick: the history's cost on every tick, popup open or closed.
// Needs an X display: bash tests/xvfb-run.sh build/bench/history_graph_bench
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtk/gtk.h>

#include <cmath>
#include <memory>
#include <vector>

#include "config/l10n.h"
#include "measure/cpu_service.h"
#include "measure/history.h"
#include "popup/history_graph.h"

namespace {

bool gtkReady(benchmark::State& state) {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    if (!ready) state.SkipWithError("no display");
    return ready;
}

std::vector<CoreUsage> cores(int n, int tick) {
    std::vector<CoreUsage> out;
    for (int i = 0; i < n; ++i) out.push_back({i, std::fmod(i * 7.0 + tick * 13.0, 100.0), 0});
    return out;
}

void BM_DrawCpuPageGraphs(benchmark::State& state) {
    if (!gtkReady(state)) return;
    L10n::setLanguage("en");
    const int n = static_cast<int>(state.range(0));
    History history;
    for (size_t t = 0; t < History::kSamples; ++t) {
        const std::vector<CoreUsage> c = cores(n, static_cast<int>(t));
        HistoryInput in;
        in.cpu_average = std::fmod(t * 3.0, 100.0);
        in.cores = &c;
        history.record(in);
    }
    HistoryGraph average("CPU", GraphUnit::Percent);
    std::vector<std::unique_ptr<HistoryGraph>> sparks;
    for (int i = 0; i < n; ++i)
        sparks.push_back(std::make_unique<HistoryGraph>("CPU", GraphUnit::Percent, HistoryGraph::Form::Sparkline));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 404, 92);
    cairo_t* cr = cairo_create(surface);
    const int spark_h = n >= 96 ? 4 : 6;
    for (auto _ : state) {
        // One refresh: new series in, everything drawn once.
        average.setSeries(history.series(HistorySeries::CpuAverage));
        average.draw(cr, 404, 92);
        for (int i = 0; i < n; ++i) {
            sparks[i]->setSeries(history.cpu(i));
            sparks[i]->draw(cr, 48, spark_h);
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_DrawCpuPageGraphs)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

void BM_RecordTick(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<CoreUsage> c = cores(n, 1);
    History history;
    HistoryInput in;
    in.cpu_average = 42;
    in.cores = &c;
    in.memory_used = 1e9;
    in.net_up = 1e3;
    in.net_down = 1e4;
    for (auto _ : state) history.record(in);
}
BENCHMARK(BM_RecordTick)->Arg(16)->Arg(128)->Unit(benchmark::kMicrosecond);

}  // namespace
