// Cost of one panel label redraw: drawing, PNG encoding, the write into a
// tmpfs directory and the rename, with the program's own PNG encoder (stored
// blocks there, as in a runtime directory; level 1 on a disk) and with
// cairo's own PNG writer for comparison.
//
//   build/bench/label_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/settings.h"
#include "measure/system_info.h"
#include "panel/label_segments.h"
#include "panel/panel_label.h"
#include "panel/png_writer.h"
#include "panel/text_label.h"

namespace {

// Times the label's full path as well as its stages: building segments, drawing a cairo surface,
// encoding it, and writing and renaming the file. Benchmarks that need changing readings prepare
// the inputs for tick 0 and tick 1 before the loop and choose with tick & 1, so building them is
// not timed. The image benchmarks each have their own PanelLabel, but all use one directory, which
// benchDir() creates on first use and which is removed at normal exit.
bool onTmpfs(const char* dir) {
    struct statfs st;
    return ::statfs(dir, &st) == 0 && st.f_type == TMPFS_MAGIC && ::access(dir, W_OK) == 0;
}

// A fresh directory on tmpfs, as the runtime directory is; removed at exit.
class BenchDir {
public:
    // Falls back to /tmp when /dev/shm is no writable tmpfs. The second check looks at the base
    // that was chosen, so a /tmp that is tmpfs itself prints no note.
    BenchDir() {
        std::string base = onTmpfs("/dev/shm") ? "/dev/shm" : "/tmp";
        if (!onTmpfs(base.c_str())) std::fprintf(stderr, "note: %s is not tmpfs\n", base.c_str());
        std::string tmpl = base + "/label-bench-XXXXXX";
        // mkdtemp replaces the X's in tmpl's own buffer, so tmpl then holds the real name; if it
        // fails, path_ stays empty.
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~BenchDir() {
        // With an error_code a failed removal is ignored instead of thrown; an exception leaving a
        // destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

const BenchDir& benchDir() {
    static BenchDir dir;
    return dir;
}

// Seven readings as the panel shows them; the values change from one redraw
// to the next as they do every tick.
std::vector<LabelSegment> segments(int tick) {
    const bool odd = tick % 2 != 0;
    // Some texts change in length as well as in digits, such as 12% against 9%, so the two ticks
    // need not give equally wide labels.
    return {
        {"CPU:", odd ? "37%" : "38%", "#FF6EB4"},
        {"", kBarsMarker, ""},
        {"", odd ? "54°C" : "55°C", "#D08020"},
        {"GPU:", odd ? "12%" : "9%", "#FF6EB4"},
        {"NET:", odd ? "\u2191 12K \u21931.5M" : "\u2191 9.8K \u2193 980K", "#4090FF"},
        {"MEM:", odd ? "9.1G/15G" : "9.2G/15G", "#40E0E0"},
        {"SWP:", "300M", "#FF6070"},
    };
}

std::vector<CoreUsage> sixteenCpus(int tick) {
    std::vector<CoreUsage> cpus;
    // The remainder keeps each usage within 0 to 100: CPU 8 at tick 1 gives (104 + 7) % 101 = 10.
    // From tick 0 to tick 1 each CPU moves by 7, wrapping at 101, so all sixteen differ. The last
    // value alternates between 0 and 1.
    for (int i = 0; i < 16; ++i) cpus.push_back({i, (i * 13 + tick * 7) % 101 * 1.0, i % 2});
    return cpus;
}

void BM_Render(benchmark::State& state) {
    PanelLabel label(benchDir().path());
    label.setPanelHeight(26);
    const std::vector<LabelSegment> segs[2] = {segments(0), segments(1)};
    const std::vector<CoreUsage> cpus[2] = {sixteenCpus(0), sixteenCpus(1)};
    int tick = 0;
    for (auto _ : state) {
        std::string name = label.render(segs[tick & 1], cpus[tick & 1]);
        if (name.empty()) state.SkipWithError("render failed");
        ++tick;
    }
    struct stat st;
    // Looked up after the loop so that stat is not timed; without the file the counter is left
    // out.
    if (::stat((benchDir().path() + "/Trevanto_a.png").c_str(), &st) == 0) state.counters["png_bytes"] = st.st_size;
}
BENCHMARK(BM_Render);

void BM_RenderCairoPng(benchmark::State& state) {
    PanelLabel label(benchDir().path());
    label.setPanelHeight(26);
    const std::vector<LabelSegment> segs[2] = {segments(0), segments(1)};
    const std::vector<CoreUsage> cpus[2] = {sixteenCpus(0), sixteenCpus(1)};
    const std::string tmp = benchDir().path() + "/cairo_icon.png";
    // Even ticks end up in cairo_b.png and odd ones in cairo_a.png. The temporary file is in the
    // same directory because rename cannot cross filesystems.
    const std::string targets[2] = {benchDir().path() + "/cairo_b.png", benchDir().path() + "/cairo_a.png"};
    int tick = 0;
    int width = 0;
    for (auto _ : state) {
        // draw() hands over a surface that must be destroyed in each iteration, or memory would
        // grow with the iteration count; the width has to be read before that.
        cairo_surface_t* s = label.draw(segs[tick & 1], cpus[tick & 1]);
        width = cairo_image_surface_get_width(s);
        if (cairo_surface_write_to_png(s, tmp.c_str()) != CAIRO_STATUS_SUCCESS ||
            std::rename(tmp.c_str(), targets[tick & 1].c_str()) != 0)
            state.SkipWithError("write failed");
        cairo_surface_destroy(s);
        ++tick;
    }
    state.counters["width"] = width;
    struct stat st;
    // targets[1] is first written at tick 1, so a single iteration alone creates no such file and
    // the counter may be missing.
    if (::stat(targets[1].c_str(), &st) == 0) state.counters["png_bytes"] = st.st_size;
}
BENCHMARK(BM_RenderCairoPng);

// The parts on their own.
void BM_DrawOnly(benchmark::State& state) {
    PanelLabel label(benchDir().path());
    label.setPanelHeight(26);
    const std::vector<LabelSegment> segs[2] = {segments(0), segments(1)};
    // The CPU readings stay the same here; only the segments alternate.
    const std::vector<CoreUsage> cpus = sixteenCpus(0);
    int tick = 0;
    for (auto _ : state) {
        // The time includes freeing the surface as well as drawing it.
        cairo_surface_destroy(label.draw(segs[tick & 1], cpus));
        ++tick;
    }
}
BENCHMARK(BM_DrawOnly);

void BM_EncodeOnly(benchmark::State& state) {
    PanelLabel label(benchDir().path());
    label.setPanelHeight(26);
    cairo_surface_t* s = label.draw(segments(0), sixteenCpus(0));
    // Kept outside the loop so that the encoder gets the same buffer each time; after the loop it
    // holds the last image, whose size is reported.
    std::vector<unsigned char> out;
    for (auto _ : state) benchmark::DoNotOptimize(encodeLabelPng(s, out, state.range(0) != 0));
    state.counters["png_bytes"] = static_cast<double>(out.size());
    cairo_surface_destroy(s);
}
// Runs twice, as compress:0 and compress:1, which pass false and true to the encoder.
BENCHMARK(BM_EncodeOnly)->ArgName("compress")->Arg(0)->Arg(1);

void BM_BuildSegments(benchmark::State& state) {
    ::setenv("XDG_CONFIG_HOME", benchDir().path().c_str(), 1);
    // Built only after XDG_CONFIG_HOME points to the bench directory, so that a lookup through it
    // does not reach the user's own configuration. The variable stays set for the rest of the
    // process.
    Settings settings;
    // Taken by reference, since a copy would leave the settings unchanged; with every item
    // enabled, none is skipped for being switched off.
    for (auto& item : settings.items()) item.enabled = true;
    SystemInfo info;
    info.core_usages = sixteenCpus(0);
    info.average_cpu = 37.5;
    info.cpu_temperature = 54.0;
    info.gpu_usages = {GPUUsage{12, 0, 0, "RX 580", {}}};
    for (auto _ : state) benchmark::DoNotOptimize(buildLabelSegments(settings, info));
}
BENCHMARK(BM_BuildSegments);

}  // namespace

// A tick whose readings equal the last drawn ones: the inputs are compared
// and nothing is drawn, written or sent.
void BM_UnchangedTick(benchmark::State& state) {
    PanelLabel label(benchDir().path());
    label.setPanelHeight(26);
    const std::vector<LabelSegment> segs = segments(0);
    const std::vector<CoreUsage> cpus = sixteenCpus(0);
    // Draws once before timing, so that even the first timed call finds equal inputs.
    label.renderIfChanged(segs, cpus);
    for (auto _ : state) benchmark::DoNotOptimize(label.renderIfChanged(segs, cpus));
}
BENCHMARK(BM_UnchangedTick);

// A tick with new readings, through the same comparison.
void BM_ChangedTick(benchmark::State& state) {
    PanelLabel label(benchDir().path());
    label.setPanelHeight(26);
    const std::vector<LabelSegment> segs[2] = {segments(0), segments(1)};
    const std::vector<CoreUsage> cpus[2] = {sixteenCpus(0), sixteenCpus(1)};
    int tick = 0;
    for (auto _ : state) {
        // The inputs alternate, so each call differs from the one before and the comparison never
        // ends the work early.
        benchmark::DoNotOptimize(label.renderIfChanged(segs[tick & 1], cpus[tick & 1]));
        ++tick;
    }
}
BENCHMARK(BM_ChangedTick);

// Tiles: all seven readings per tick, every one of them changed (the worst
// case) and none changed.
void BM_TilesAllChanged(benchmark::State& state) {
    PanelLabel label(benchDir().path());
    label.setPanelHeight(28);
    const std::vector<LabelSegment> segs[2] = {segments(0), segments(1)};
    const std::vector<CoreUsage> cpus[2] = {sixteenCpus(0), sixteenCpus(1)};
    int tick = 0;
    for (auto _ : state) {
        // One iteration covers all the tiles, so the reported time is for a whole tick, not for
        // one tile.
        for (size_t i = 0; i < segs[0].size(); ++i)
            benchmark::DoNotOptimize(label.renderTile(i, segs[tick & 1][i], cpus[tick & 1], 22));
        ++tick;
    }
}
BENCHMARK(BM_TilesAllChanged);

void BM_TilesUnchanged(benchmark::State& state) {
    PanelLabel label(benchDir().path());
    label.setPanelHeight(28);
    const std::vector<LabelSegment> segs = segments(0);
    const std::vector<CoreUsage> cpus = sixteenCpus(0);
    // Renders each tile once untimed, under the same index as in the loop, so that the timed calls
    // meet unchanged readings.
    for (size_t i = 0; i < segs.size(); ++i) label.renderTile(i, segs[i], cpus, 22);
    for (auto _ : state)
        for (size_t i = 0; i < segs.size(); ++i) benchmark::DoNotOptimize(label.renderTile(i, segs[i], cpus, 22));
}
BENCHMARK(BM_TilesUnchanged);

void BM_TextCompose(benchmark::State& state) {
    // One object serves all iterations, so whatever it keeps between calls carries over.
    TextLabel text;
    const std::vector<LabelSegment> segs[2] = {segments(0), segments(1)};
    const std::vector<CoreUsage> cpus[2] = {sixteenCpus(0), sixteenCpus(1)};
    int tick = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.compose(segs[tick & 1], cpus[tick & 1]));
        ++tick;
    }
}
BENCHMARK(BM_TextCompose);
