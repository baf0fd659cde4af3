/*
 * Checks how a graph chooses its axis and words its values, then what it really draws, read back
 * from the pixels of an in-memory surface. The drawing tests record values into a History, give
 * one series to a HistoryGraph and draw it through Drawn. Only after that do they ask the graph
 * for its plot area and scale, to work out the column and row where a sample should appear. The
 * scale tests need no display.
 */
#include "popup/history_graph.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "config/l10n.h"
#include "gtk_test_util.h"

namespace {

constexpr double kMiB = 1048576.0;

// An axis without a fixed total is rounded up to a readable top: 3.4 MiB gives 4 MiB in steps of 1
// MiB, and 95 MiB gives 100 MiB in steps of 50. A fixed total is the top as it stands, even when
// the step does not divide it: 16 GiB with steps of 5 GiB. A largest value that is not a number is
// handled like an idle rate.
TEST(GraphScale, RoundNumbersForEachUnit) {
    const struct {
        GraphUnit unit;
        double largest, fixed, top, step;
    } cases[] = {
        {GraphUnit::Percent, 37, 0, 100, 25},
        {GraphUnit::Percent, 250, 0, 100, 25},      // a percent never rescales
        {GraphUnit::BytesPerSec, 0, 0, 1024, 512},  // idle: 1K/s
        {GraphUnit::BytesPerSec, NAN, 0, 1024, 512},
        {GraphUnit::BytesPerSec, 700 * 1024.0, 0, 800 * 1024.0, 200 * 1024.0},
        {GraphUnit::BytesPerSec, 3.4 * kMiB, 0, 4 * kMiB, 1 * kMiB},
        {GraphUnit::BytesPerSec, 4 * kMiB, 0, 4 * kMiB, 1 * kMiB},  // a round largest is the top
        {GraphUnit::BytesPerSec, 95 * kMiB, 0, 100 * kMiB, 50 * kMiB},
        {GraphUnit::BytesPerSec, 1.5 * 1024 * kMiB, 0, 1.5 * 1024 * kMiB, 0.5 * 1024 * kMiB},
        {GraphUnit::Bytes, 3 * 1024 * kMiB, 16 * 1024 * kMiB, 16 * 1024 * kMiB, 5 * 1024 * kMiB},
        {GraphUnit::Bytes, 0, 2 * 1024 * kMiB, 2 * 1024 * kMiB, 0.5 * 1024 * kMiB},
        {GraphUnit::Bytes, 310 * kMiB, 0, 400 * kMiB, 100 * kMiB},  // no total: like a rate
    };
    for (const auto& c : cases) {
        const GraphScale s = graphScale(c.unit, c.largest, c.fixed);
        EXPECT_DOUBLE_EQ(s.top, c.top) << c.largest;
        EXPECT_DOUBLE_EQ(s.step, c.step) << c.largest;
        // A self-scaled axis must reach its largest value. For percents, fixed totals and NaN the
        // bound is only 0, since 250 percent rightly exceeds a top of 100.
        EXPECT_GE(s.top, std::isfinite(c.largest) && c.unit != GraphUnit::Percent && c.fixed == 0 ? c.largest : 0);
    }
}

// Small figures keep one decimal unless it is zero (1.5M/s, but 4M/s), while 15.5 GiB becomes 16G.
// 1.25 is an exact tie and gives 1.2. Rates have no unit below K, so 512 bytes are 0.5K/s.
TEST(GraphScale, ValueTexts) {
    const struct {
        GraphUnit unit;
        double v;
        const char* text;
    } cases[] = {
        {GraphUnit::Percent, 25, "25%"},
        {GraphUnit::Percent, 99.6, "100%"},
        {GraphUnit::BytesPerSec, 0, "0K/s"},
        {GraphUnit::BytesPerSec, 512, "0.5K/s"},
        {GraphUnit::BytesPerSec, 800 * 1024.0, "800K/s"},
        {GraphUnit::BytesPerSec, 1.5 * kMiB, "1.5M/s"},
        {GraphUnit::BytesPerSec, 4 * kMiB, "4M/s"},
        {GraphUnit::Bytes, 5.0 * 1024 * kMiB, "5G"},
        {GraphUnit::Bytes, 15.5 * 1024 * kMiB, "16G"},
        {GraphUnit::Bytes, 1.25 * 1024 * kMiB, "1.2G"},
        {GraphUnit::BytesPerSec, NAN, "0K/s"},
    };
    for (const auto& c : cases) EXPECT_EQ(graphValueText(c.unit, c.v), c.text) << c.v;
}

class Graph : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testutil::gtkReady()) GTEST_SKIP() << "no display";
        L10n::setLanguage("en");
    }
    // The default direction belongs to the whole process, so a test that mirrored it must not pass
    // that on, even when it fails halfway.
    void TearDown() override { gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR); }
};

// A history whose CPU average runs through the given values (empty: unknown).
History historyOf(const std::vector<std::optional<double>>& values) {
    // One tick per value, in order, so the last value is the newest; an empty one still takes up
    // its tick.
    History h;
    for (const auto& v : values) {
        HistoryInput in;
        in.cpu_average = v;
        h.record(in);
    }
    return h;
}

// The graph drawn on white; the rows of column x where the line's own
// colour (pure red) shows, as their middle, or -1.
struct Drawn {
    cairo_surface_t* surface;
    // Draws at once, so colour and series must be set before, and plot and scale are read after.
    explicit Drawn(HistoryGraph& g, int w = 400, int h = 92) {
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        g.draw(cr, w, h);
        cairo_destroy(cr);
        // Cairo requires a flush before the pixels are read directly.
        cairo_surface_flush(surface);
    }
    ~Drawn() { cairo_surface_destroy(surface); }
    // Only rows inside the plot: the latest value above it is in the line's colour too.
    double lineAt(int x, const PlotArea& p) const {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        int first = -1, last = -1;
        // Looks one row past the plot on both sides, because a line at 0 or 100 percent has part
        // of its thickness outside.
        for (int y = static_cast<int>(p.y) - 1; y <= static_cast<int>(p.y + p.h) + 1; ++y) {
            if (y < 0 || y >= cairo_image_surface_get_height(surface)) continue;
            // An ARGB32 pixel is a 32-bit word in native byte order, and the stride counts bytes,
            // so the row is found first and then column x, which must lie inside the surface.
            const auto* px = reinterpret_cast<const uint32_t*>(data + y * stride) + x;
            const int r = (*px >> 16) & 0xff, g = (*px >> 8) & 0xff, b = *px & 0xff;
            // Red covering a share a of a white pixel leaves green and blue at 255 * (1 - a), so
            // these limits take pixels more than about 57 percent covered and pass over a faint
            // tint.
            if (r > 200 && g < 110 && b < 110) {
                if (first < 0) first = y;
                last = y;
            }
        }
        return first < 0 ? -1 : (first + last) / 2.0;
    }
};

TEST_F(Graph, LineSitsAtEachSamplesHeightInBothDirections) {
    // Steps of five equal samples, so that the column at a step's middle
    // shows the line flat at that step's height.
    std::vector<std::optional<double>> values;
    // The steps run 0, 37, 74, 11, 48 and so on; samples 2, 22, 42 and 57, checked below, are the
    // middles of steps at 0, 48, 96 and 7 percent.
    for (int i = 0; i < 60; ++i) values.push_back(std::fmod((i / 5) * 37.0, 100.0));
    const History h = historyOf(values);
    for (GtkTextDirection dir : {GTK_TEXT_DIR_LTR, GTK_TEXT_DIR_RTL}) {
        gtk_widget_set_default_direction(dir);
        HistoryGraph g("CPU", GraphUnit::Percent);
        g.setColor("#FF0000");
        g.setSeries(h.series(HistorySeries::CpuAverage));
        Drawn d(g);
        const PlotArea& p = g.plot();
        EXPECT_EQ(p.rtl, dir == GTK_TEXT_DIR_RTL);
        // The newest sample takes the last slot, so a short history starts late: with 150 slots
        // and 60 values, sample i is in slot 90 + i.
        const size_t first = History::kSamples - values.size();
        for (size_t i : {size_t{2}, size_t{22}, size_t{42}, size_t{57}}) {
            const double x = p.xOfSlot(first + i);
            const double want = p.yOf(*values[i], g.scale());
            const double got = d.lineAt(static_cast<int>(std::lround(x)), p);
            EXPECT_NEAR(got, want, 1.0) << "sample " << i << (p.rtl ? " rtl" : " ltr");
        }
        // Now is at the trailing edge: right, or left when mirrored.
        const double now_x = p.xOfSlot(History::kSamples - 1);
        EXPECT_NEAR(now_x, p.rtl ? p.x : p.x + p.w, 0.01);
    }
}

TEST_F(Graph, UnknownSamplesLeaveAGapAndRatesScaleToTheLargest) {
    std::vector<std::optional<double>> values(20, 2 * kMiB);
    values[10] = std::nullopt;
    values[19] = 3.4 * kMiB;
    History h;
    for (const auto& v : values) {
        HistoryInput in;
        in.net_down = v;
        h.record(in);
    }
    HistoryGraph g("Down", GraphUnit::BytesPerSec);
    g.setColor("#FF0000");
    g.setSeries(h.series(HistorySeries::NetDown));
    Drawn d(g);
    EXPECT_DOUBLE_EQ(g.scale().top, 4 * kMiB);
    const PlotArea& p = g.plot();
    const size_t first = History::kSamples - values.size();
    // Samples 9 and 11 are known, so a line that bridged the gap would show in this column.
    EXPECT_LT(d.lineAt(static_cast<int>(std::lround(p.xOfSlot(first + 10))), p), 0) << "no line over the unknown tick";
    // The neighbours of sample 5 have the same value, so the line is flat here and the rounded
    // column does not matter.
    EXPECT_NEAR(d.lineAt(static_cast<int>(std::lround(p.xOfSlot(first + 5))), p), p.yOf(2 * kMiB, g.scale()), 1.0);
    // Half the height at 2M on a 4M axis.
    EXPECT_NEAR(p.yOf(2 * kMiB, g.scale()), p.y + p.h / 2, 0.01);
}

TEST_F(Graph, TooltipTellsValueAndHowLongAgo) {
    std::vector<std::optional<double>> values(30, 40.0);
    values[29] = 55;
    values[5] = std::nullopt;
    const History h = historyOf(values);
    HistoryGraph g("CPU", GraphUnit::Percent);
    g.setSeries(h.series(HistorySeries::CpuAverage));
    Drawn d(g);
    const PlotArea& p = g.plot();
    const size_t first = History::kSamples - values.size();
    EXPECT_EQ(g.tooltipAt(p.xOfSlot(History::kSamples - 1)), "CPU: 55% · now");
    // Twenty ticks before now reads as 40 seconds, so one tick stands for two seconds.
    EXPECT_EQ(g.tooltipAt(p.xOfSlot(History::kSamples - 21)), "CPU: 40% · 0:40 ago");
    EXPECT_EQ(g.tooltipAt(p.xOfSlot(first + 5)), "") << "an unknown tick tells nothing";
    EXPECT_EQ(g.tooltipAt(p.xOfSlot(0)), "") << "before the first sample";
}

TEST_F(Graph, SparklineFillsItsRow) {
    // The ring is full, so slot and sample index agree: slot 30 lies in the half at 100 percent,
    // the top of the plot, and slot 120 in the half at 50.
    std::vector<std::optional<double>> values(History::kSamples, 100.0);
    for (size_t i = 75; i < values.size(); ++i) values[i] = 50.0;
    const History h = historyOf(values);
    HistoryGraph g("CPU 1", GraphUnit::Percent, HistoryGraph::Form::Sparkline);
    g.setColor("#FF0000");
    g.setSeries(h.series(HistorySeries::CpuAverage));
    // 150 samples share at most 48 columns here, so single samples cannot be told apart and the
    // test relies on two long flat stretches.
    Drawn d(g, 48, 12);
    const PlotArea& p = g.plot();
    EXPECT_NEAR(d.lineAt(static_cast<int>(std::lround(p.xOfSlot(30))), p), p.y, 1.0);
    EXPECT_NEAR(d.lineAt(static_cast<int>(std::lround(p.xOfSlot(120))), p), p.y + p.h / 2, 1.0);
}

}  // namespace
