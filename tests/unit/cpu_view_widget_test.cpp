/*
 * Builds the CPU page in an offscreen window, changes the readings in the hub and checks the
 * resulting labels, row sizes, pixels and positions. A test fills hub.info first and then calls
 * Page::update(), which refreshes the view and waits for GTK to lay out the rows, as sizes and
 * pixels mean nothing before that. Two tests at the start need no display, since they check only
 * the functions that choose row sizes and colours. The remaining ones are skipped when GTK cannot
 * start.
 */
#include "popup/cpu_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/l10n.h"
#include "gtk_test_util.h"
#include "view_test_util.h"

using viewtest::findAll;
using viewtest::shownLabels;

namespace {

// Compares exactly, as the expected values are the same constants the layout function returns and
// nothing is computed from them.
bool sameLayout(const CoreLayout& a, const CoreLayout& b) {
    return a.row_height == b.row_height && a.bar_height == b.bar_height && a.font_size == b.font_size &&
           a.num_width == b.num_width && a.row_gap == b.row_gap;
}

// The page inside an offscreen window as wide as the popup, so it is
// realized and allocated like the real one.
struct Page {
    // The view is built from hub.info, so the hub has to be declared first: members are
    // constructed in this order and destroyed in reverse. The destructor body runs before either
    // goes and destroys the window while both still exist.
    viewtest::Hub hub;
    CPUView view;
    GtkWidget* window;
    explicit Page(int cpus, const std::string& model = "Test CPU") : hub(cpus, model), view(*hub.info) {
        window = gtk_offscreen_window_new();
        // The width is fixed because cutting and tooltips depend on it; -1 leaves the height to
        // the content.
        gtk_window_set_default_size(GTK_WINDOW(window), 404, -1);
        gtk_container_add(GTK_CONTAINER(window), view.widget());
        gtk_widget_show_all(window);
    }
    ~Page() { gtk_widget_destroy(window); }
    // Replaces the readings without touching the page, so update() must follow. One load serves
    // all CPUs, and the number of levels sets the number of CPUs.
    void setCores(const std::vector<int>& levels, double usage = 10) {
        hub.info->core_usages.clear();
        for (size_t i = 0; i < levels.size(); ++i)
            hub.info->core_usages.push_back({static_cast<int>(i), usage, levels[i]});
    }
    void update() {
        view.update();
        // New rows get their sizes in the next layout pass.
        for (int i = 0; i < 50; ++i) {
            testutil::drainEvents();
            auto b = bars();
            if (b.empty() || gtk_widget_get_allocated_width(b.back()) > 1) break;
            g_usleep(2000);
        }
    }
    std::vector<GtkWidget*> bars() {
        // The graphs are drawing areas as well, so they are told apart by their widget name;
        // otherwise every sparkline would count as a bar.
        return findAll(view.widget(), [](GtkWidget* w) {
            return GTK_IS_DRAWING_AREA(w) && g_strcmp0(gtk_widget_get_name(w), HistoryGraph::kWidgetName) != 0;
        });
    }
    std::vector<std::string> labels() { return shownLabels(view.widget()); }
};

// Matches whole labels, so the padding of the row numbers matters: "  1" is found, "1" is not.
size_t count(const std::vector<std::string>& v, const std::string& s) { return std::count(v.begin(), v.end(), s); }

class CpuPage : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testutil::gtkReady()) GTEST_SKIP() << "no display";
        // The tests compare English label texts, so the language is set again before each one.
        L10n::setLanguage("en");
    }
};

}  // namespace

TEST(CpuLayout, ShrinksInTwoSteps) {
    const struct {
        size_t entries;
        CoreLayout layout;
    } cases[] = {
        {0, {6, 3, 7, 18, 1}},   {31, {6, 3, 7, 18, 1}},   {32, {6, 3, 7, 18, 0}}, {47, {6, 3, 7, 18, 0}},
        {48, {5, 3, 6, 20, 0}},  {64, {5, 3, 6, 20, 0}},   {95, {5, 3, 6, 20, 0}}, {96, {4, 2, 5, 20, 0}},
        {128, {4, 2, 5, 20, 0}}, {1024, {4, 2, 5, 20, 0}},
    };
    // The entries stand on both sides of each step: the gap goes at 32, rows shrink at 48 and
    // again at 96. Moving a threshold by one fails a case.
    for (const auto& c : cases) EXPECT_TRUE(sameLayout(layoutForCoreCount(c.entries), c.layout)) << c.entries;
}

TEST(CpuColours, BarsAndTemperatureAtTheirThresholds) {
    const struct {
        double usage;
        int level;
        BarColor colour;
    } bars[] = {
        {0, 0, {0, 0.8, 0.8}},
        {49.9, 0, {0, 0.8, 0.8}},
        {50, 0, {0.2, 0.4, 1.0}},
        {79.9, 0, {0.2, 0.4, 1.0}},
        {80, 0, {0.6, 0.2, 0.8}},
        {100, 0, {0.6, 0.2, 0.8}},
        {49.9, 1, {0.2, 0.8, 0.2}},
        {50, 1, {0.9, 0.8, 0}},
        {79.9, 1, {0.9, 0.8, 0}},
        {80, 1, {1.0, 0.6, 0}},
        {80, 3, {1.0, 0.6, 0}},
        // Efficiency cores of hybrid processors: a third family.
        {0, 2, {0.95, 0.45, 0.7}},
        {50, 2, {1.0, 0.35, 0.45}},
        {80, 2, {0.85, 0.1, 0.2}},
    };
    // 50 and 80 already belong to the higher colour, so 49.9 and 79.9 are the last values of the
    // lower ones. Level 3 shares the colours of level 1, while level 2 has its own.
    for (const auto& c : bars) {
        BarColor got = cpuBarColor(c.usage, c.level);
        EXPECT_TRUE(got.r == c.colour.r && got.g == c.colour.g && got.b == c.colour.b) << c.usage << " " << c.level;
    }
    const std::pair<double, std::string> temps[] = {
        {-5, "#4caf50"}, {49.9, "#4caf50"}, {50.0, "#ff9800"}, {80.0, "#ff9800"}, {80.1, "#f44336"},
    };
    // The upper limit differs from the bars: exactly 80.0 is still orange and only a value above
    // it turns red.
    for (const auto& [t, colour] : temps) EXPECT_EQ(temperatureColor(t), colour) << t;
}

TEST_F(CpuPage, SmtSplitsIntoPhysicalAndLogicalGroups) {
    Page page(8);
    page.setCores({0, 0, 0, 0, 1, 1, 1, 1});
    page.update();
    auto labels = page.labels();
    auto phys = std::find(labels.begin(), labels.end(), "Physical (4)");
    auto logi = std::find(labels.begin(), labels.end(), "Logical (4)");
    ASSERT_NE(phys, labels.end());
    ASSERT_NE(logi, labels.end());
    EXPECT_LT(phys, logi);
    // Numbering starts again in each group, so 1 to 4 occur twice and there is no 5, although the
    // machine has eight CPUs.
    for (const char* n : {"  1", "  2", "  3", "  4"}) EXPECT_EQ(count(labels, n), 2u) << n;
    EXPECT_EQ(count(labels, "  5"), 0u);
    EXPECT_EQ(page.bars().size(), 8u);
    EXPECT_EQ(labels.front(), "Test CPU");
    EXPECT_EQ(count(labels, "8 Cores"), 1u);
    // One separator under the info row, one between the groups.
    auto seps = findAll(page.view.widget(), [](GtkWidget* w) { return GTK_IS_SEPARATOR(w); });
    EXPECT_EQ(seps.size(), 2u);
}

TEST_F(CpuPage, EfficiencyCoresStayWithThePhysicalCores) {
    // A hybrid: two P-cores with SMT (threads 0-3) and four E-cores.
    Page page(8);
    page.setCores({0, 1, 0, 1, 2, 2, 2, 2});
    page.update();
    auto labels = page.labels();
    // Two CPUs of level 0 and four of level 2 make six physical cores; only the two of level 1 are
    // listed as logical.
    EXPECT_EQ(count(labels, "Physical (6)"), 1u);
    EXPECT_EQ(count(labels, "Logical (2)"), 1u);
    EXPECT_EQ(page.bars().size(), 8u);
    // Without SMT they are all cores, the E-cores still in their colour.
    page.setCores({0, 0, 2, 2});
    page.update();
    EXPECT_EQ(count(page.labels(), "Logical (2)"), 0u);
}

TEST_F(CpuPage, SixteenCpusWithoutSmtAndTheirRowSizes) {
    Page page(16);
    page.setCores(std::vector<int>(16, 0), 37.8);
    page.update();
    auto labels = page.labels();
    EXPECT_EQ(count(labels, "CPU Cores (16)"), 1u);
    EXPECT_EQ(count(labels, "  1"), 1u);
    EXPECT_EQ(count(labels, " 16"), 1u);
    EXPECT_EQ(count(labels, "37%"), 16u);  // truncated, not rounded
    auto bars = page.bars();
    ASSERT_EQ(bars.size(), 16u);
    // The row is reached through its bar, whose direct parent it is. Sixteen CPUs are below the
    // first step, so height 6 and spacing 1 are expected.
    GtkWidget* row = gtk_widget_get_parent(bars[0]);
    int w = 0, h = 0;
    gtk_widget_get_size_request(row, &w, &h);
    EXPECT_EQ(h, 6);
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(row)), 1);
}

TEST_F(CpuPage, OneHundredTwentyEightCpusUseTheSmallestRows) {
    Page page(128);
    std::vector<int> levels(128, 0);
    std::fill(levels.begin() + 64, levels.end(), 1);
    page.setCores(levels);
    page.update();
    auto labels = page.labels();
    EXPECT_EQ(count(labels, "Physical (64)"), 1u);
    EXPECT_EQ(count(labels, "Logical (64)"), 1u);
    // Each group of 64 ends in its own 64, padded to three characters like the shorter numbers.
    EXPECT_EQ(count(labels, " 64"), 2u);
    auto bars = page.bars();
    ASSERT_EQ(bars.size(), 128u);
    GtkWidget* row = gtk_widget_get_parent(bars.back());
    int w = 0, h = 0;
    gtk_widget_get_size_request(row, &w, &h);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(gtk_box_get_spacing(GTK_BOX(row)), 0);
    // Row and bar shrink separately: with 128 CPUs the row asks for 4 pixels and the bar inside it
    // for 2.
    gtk_widget_get_size_request(bars.back(), &w, &h);
    EXPECT_EQ(h, 2);
    // Repeated updates replace the rows rather than adding to them.
    page.update();
    EXPECT_EQ(page.bars().size(), 128u);
}

// Updates follow the readings whether the rows can stay (same CPUs, same
// levels) or must be built anew (CPUs or levels changed).
TEST_F(CpuPage, UpdatesFollowLoadsCountsAndLevels) {
    Page page(4);
    page.setCores({0, 0, 0, 0}, 10);
    page.update();
    EXPECT_EQ(count(page.labels(), "10%"), 4u);

    page.setCores({0, 0, 0, 0}, 85.5);
    page.update();
    auto labels = page.labels();
    EXPECT_EQ(count(labels, "10%"), 0u);
    EXPECT_EQ(count(labels, "85%"), 4u);
    auto bars = page.bars();
    ASSERT_EQ(bars.size(), 4u);
    viewtest::Rendered busy(bars[3]);
    // At 85.5 % the middle of the bar lies inside the filled part. The colour is 0.6, 0.2, 0.8
    // scaled to bytes, 99 33 CC, behind a full alpha byte.
    EXPECT_EQ(busy.at(busy.width / 2, busy.height / 2), 0xFF9933CCu);  // purple above 80 %

    // The count stays at four and only the levels change, so a page that looked at the count alone
    // would keep the old grouping.
    page.setCores({0, 0, 1, 1}, 20);
    page.update();
    labels = page.labels();
    EXPECT_EQ(count(labels, "CPU Cores (4)"), 0u);
    EXPECT_EQ(count(labels, "Physical (2)"), 1u);
    EXPECT_EQ(count(labels, "Logical (2)"), 1u);
    viewtest::Rendered logical(page.bars()[3]);
    // At 20 % the fill ends well before the middle, so the pixel is taken near the left edge.
    EXPECT_EQ(logical.at(2, logical.height / 2), 0xFF33CC33u);  // green: a logical CPU now

    // Six readings on a page made for four CPUs: the rows follow the readings, not the count given
    // at the start.
    page.setCores({0, 0, 0, 0, 0, 0}, 20);
    page.update();
    EXPECT_EQ(page.bars().size(), 6u);
    EXPECT_EQ(count(page.labels(), "  6"), 1u);
}

TEST_F(CpuPage, EmptyReadingsShowTheHeaderAlone) {
    Page page(4);
    page.setCores({});
    page.update();
    // With no readings to count, the heading takes its 4 from the CPU count the hub was made with.
    EXPECT_EQ(count(page.labels(), "CPU Cores (4)"), 1u);
    EXPECT_TRUE(page.bars().empty());
}

TEST_F(CpuPage, InfoRowTexts) {
    Page page(2);
    page.setCores({0, 0}, 99.9);
    page.hub.info->average_cpu = 12.49;
    page.hub.info->cpu_temperature.reset();
    page.update();
    auto labels = page.labels();
    // The average is rounded to one decimal, 12.49 to 12.5, while the load of a single CPU is cut
    // to whole percent, 99.9 to 99.
    EXPECT_EQ(count(labels, "CPU: 12.5%"), 1u);
    EXPECT_EQ(count(labels, "99%"), 2u);
    // The literal is split because a hex escape takes every hex digit that follows: written
    // together, the C would become part of the escape for the degree sign's last byte.
    for (const auto& l : labels)
        EXPECT_EQ(l.find("\xC2\xB0"
                         "C"),
                  std::string::npos)
            << "temperature shown: " << l;

    const std::pair<double, const char*> temps[] = {{49.9, "#4caf50"}, {80.0, "#ff9800"}, {80.1, "#f44336"}};
    // Text and colour come from the same reading but only the text is rounded: 49.9 is shown as 50
    // in green, and 80.1 as 80 in red.
    for (const auto& [t, colour] : temps) {
        page.hub.info->cpu_temperature = t;
        page.update();
        // Searches the raw label text, which still contains the tags; gtk_label_get_text() returns
        // it without them. The temperature has to be the only label starting with a span.
        auto temp = findAll(page.view.widget(), [](GtkWidget* w) {
            return GTK_IS_LABEL(w) && std::string(gtk_label_get_label(GTK_LABEL(w))).find("<span") == 0;
        });
        ASSERT_EQ(temp.size(), 1u);
        EXPECT_TRUE(gtk_widget_get_visible(temp[0]));
        std::string markup = gtk_label_get_label(GTK_LABEL(temp[0]));
        EXPECT_NE(markup.find(colour), std::string::npos) << markup;
        char whole[16];
        std::snprintf(whole, sizeof whole,
                      " %.0f \xC2\xB0"
                      "C",
                      t);
        EXPECT_NE(std::string(gtk_label_get_text(GTK_LABEL(temp[0]))).find(whole), std::string::npos);
    }
    // A reading that goes missing later must take the shown temperature away, not leave the last
    // value standing.
    page.hub.info->cpu_temperature.reset();
    page.update();
    for (const auto& l : page.labels())
        EXPECT_EQ(l.find("\xC2\xB0"
                         "C"),
                  std::string::npos);
}

// A model name is outside text: shown as it is, on one line, never parsed
// as markup; cut to the page's width, with the full name as tooltip then.
TEST_F(CpuPage, ModelIsPlainTextOnOneLine) {
    Page page(2, "Evil <b>CPU</b> & co\tv2");
    page.setCores({0, 0});
    page.update();
    // The tags are expected as literal characters, and the tab of the name has become a space,
    // which keeps the label on one line.
    GtkWidget* model = viewtest::labelWithText(page.view.widget(), "Evil <b>CPU</b> & co v2");
    ASSERT_NE(model, nullptr);
    EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(model)));
    EXPECT_FALSE(viewtest::offersTooltip(model));  // it fits

    // 200 wide letters cannot fit into 404 pixels, so the label is cut on screen while its text
    // stays complete, which is why it can still be found by the full name.
    const std::string long_model(200, 'X');
    Page wide(2, long_model);
    wide.setCores({0, 0});
    wide.update();
    model = viewtest::labelWithText(wide.view.widget(), long_model);
    ASSERT_NE(model, nullptr);
    EXPECT_LE(gtk_widget_get_allocated_width(model), 404);
    EXPECT_TRUE(viewtest::offersTooltip(model));
}

TEST_F(CpuPage, BarsFillByLoad) {
    Page page(3);
    // The loads differ per CPU here, so the readings are written directly as position, load and
    // level; the third is a logical CPU at half load.
    page.hub.info->core_usages = {{0, 100, 0}, {1, 0, 0}, {2, 50, 1}};
    page.update();
    auto bars = page.bars();
    ASSERT_EQ(bars.size(), 3u);
    // Pixels are 32-bit ARGB with alpha in the top byte, so a small alpha means that only the
    // track was painted.
    auto alpha = [](uint32_t px) { return px >> 24; };

    viewtest::Rendered full(bars[0]);
    ASSERT_GT(full.width, 20);
    const int mid = full.height / 2;
    EXPECT_EQ(full.at(full.width - 2, mid), 0xFF9933CCu);  // purple to the end of the track
    EXPECT_EQ(full.at(full.width / 2, mid), 0xFF9933CCu);

    viewtest::Rendered empty(bars[1]);
    EXPECT_EQ(empty.at(0, mid), 0xFF00CCCCu);                 // the 1 px sliver, teal
    EXPECT_LT(alpha(empty.at(empty.width / 2, mid)), 0x40u);  // only the faint track
    EXPECT_GT(alpha(empty.at(empty.width / 2, mid)), 0u);

    viewtest::Rendered half(bars[2]);
    // At 50 % the quarter point lies in the fill and the three-quarter point beyond it. That
    // checks the length of the fill without depending on the exact pixel where it ends.
    EXPECT_EQ(half.at(half.width / 4, mid), 0xFFE6CC00u);  // yellow logical
    EXPECT_LT(alpha(half.at(half.width * 3 / 4, mid)), 0x40u);
}

// Each row ends in the sparkline of its own CPU, also where threads are
// listed apart from the cores they belong to; the graph of the average
// sits above the rows.
TEST_F(CpuPage, EachRowEndsInItsOwnCpusSparkline) {
    Page page(4);
    page.setCores({0, 1, 0, 1});
    page.update();
    const auto& rows = page.view.rows();
    ASSERT_EQ(rows.size(), 4u);
    std::vector<size_t> cores;
    for (const CPUView::Row& r : rows) {
        cores.push_back(r.core);
        GtkWidget* row = gtk_widget_get_parent(r.bar);
        GList* kids = gtk_container_get_children(GTK_CONTAINER(row));
        // The child furthest right (the text runs left to right here).
        GtkWidget* last = nullptr;
        int last_x = -1;
        // A box can pack children from its end, so list order need not be screen order. The x
        // position decides which child is really last.
        for (GList* l = kids; l; l = l->next) {
            int x = 0, y = 0;
            gtk_widget_translate_coordinates(GTK_WIDGET(l->data), row, 0, 0, &x, &y);
            if (x > last_x) {
                last = GTK_WIDGET(l->data);
                last_x = x;
            }
        }
        // Frees only the list; the children still belong to the row.
        g_list_free(kids);
        EXPECT_EQ(last, r.spark->widget());
    }
    // Rows are listed group by group, so CPUs 0 and 2 come before their siblings 1 and 3. A
    // sparkline picked by row number would show the wrong CPU in the second row.
    EXPECT_EQ(cores, (std::vector<size_t>{0, 2, 1, 3}));
    int gx = 0, gy = 0, bx = 0, by = 0;
    // Both positions are translated to the page widget, as coordinates relative to different
    // parents could not be compared.
    gtk_widget_translate_coordinates(page.view.averageGraph().widget(), page.view.widget(), 0, 0, &gx, &gy);
    gtk_widget_translate_coordinates(rows[0].bar, page.view.widget(), 0, 0, &bx, &by);
    EXPECT_LT(gy, by);
}
