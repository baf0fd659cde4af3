/*
 * Checks which labels, bars and separators the GPU page shows for given card data, and the text of
 * its detail line. A test fills the hub's list of cards, calls update on the page and then reads
 * the live widget tree, so what it checks is what a user would see. Label lists are compared
 * whole, which pins the order of rows as well as their text. The widget tests need a display,
 * while the last test calls a static function and needs none.
 */
#include "popup/gpu_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/l10n.h"
#include "gtk_test_util.h"
#include "view_test_util.h"

using viewtest::findAll;

namespace {

// The view is built from the hub's info, so hub must stay declared before view. The destructor
// body runs before the members are destroyed, so the window goes while view and hub still exist.
struct Page {
    viewtest::Hub hub;
    GPUView view;
    GtkWidget* window;
    Page() : view(*hub.info) {
        window = gtk_offscreen_window_new();
        // The width is fixed at 404 and -1 leaves the height to the content.
        gtk_window_set_default_size(GTK_WINDOW(window), 404, -1);
        gtk_container_add(GTK_CONTAINER(window), view.widget());
        gtk_widget_show_all(window);
    }
    ~Page() { gtk_widget_destroy(window); }
    void update() {
        view.update();
        testutil::drainEvents();
    }
    std::vector<std::string> labels() { return viewtest::shownLabels(view.widget()); }
    // The history graph is a drawing area too, so it is left out by widget name; what remains is
    // one bar per load row.
    std::vector<GtkWidget*> bars() {
        return findAll(view.widget(), [&](GtkWidget* w) {
            return GTK_IS_DRAWING_AREA(w) && viewtest::shownWithin(w, view.widget()) &&
                   g_strcmp0(gtk_widget_get_name(w), HistoryGraph::kWidgetName) != 0;
        });
    }
    size_t separators() {
        return findAll(view.widget(),
                       [&](GtkWidget* w) { return GTK_IS_SEPARATOR(w) && viewtest::shownWithin(w, view.widget()); })
            .size();
    }
};

// Counts whole labels, not substrings: "proc1" would not match "proc10".
size_t count(const std::vector<std::string>& v, const std::string& s) { return std::count(v.begin(), v.end(), s); }

GPUUsage card(const std::string& name, int util, int mem = 0, int video = 0) {
    GPUUsage u;
    u.model_name = name;
    u.utilization = util;
    u.memory_utilization = mem;
    u.video_utilization = video;
    return u;
}

class GpuPage : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body is not run, so no Page is built without
        // GTK. The English setting below is what the expected label texts rely on.
        if (!testutil::gtkReady()) GTEST_SKIP() << "no display";
        L10n::setLanguage("en");
    }
};

}  // namespace

TEST_F(GpuPage, NoticeWithoutData) {
    Page page;
    page.update();
    // The empty first entry is the model line, which stays in place with no card to name.
    EXPECT_EQ(page.labels(), std::vector<std::string>({"", "GPU data not available"}));
    EXPECT_TRUE(page.bars().empty());

    // Data that comes and goes again brings the notice back.
    page.hub.info->gpu_usages = {card("A", 5)};
    page.update();
    EXPECT_EQ(count(page.labels(), "GPU data not available"), 0u);
    page.hub.info->gpu_usages.clear();
    page.update();
    EXPECT_EQ(page.labels(), std::vector<std::string>({"", "GPU data not available"}));
}

TEST_F(GpuPage, OneCardWithoutMemoryOrVideoLoad) {
    Page page;
    page.hub.info->gpu_usages = {card("Radeon 780M", 0)};
    page.update();
    // Model line, then only the GPU row, at 0 % too; no name header.
    EXPECT_EQ(page.labels(), std::vector<std::string>({"Radeon 780M", "GPU", "0%"}));
    EXPECT_EQ(page.bars().size(), 1u);
    EXPECT_EQ(page.separators(), 1u);
}

TEST_F(GpuPage, TwoCardsEachHeadedByName) {
    Page page;
    page.hub.info->gpu_usages = {card("A", 40, 12, 3), card("B", 81, 45)};
    page.update();
    EXPECT_EQ(page.labels(), std::vector<std::string>({"A | B", "A", "GPU", "40%", "Memory", "12%", "Video", "3%", "B",
                                                       "GPU", "81%", "Memory", "45%"}));
    // Three load rows for A and two for B, whose video load of 0 gives no row.
    EXPECT_EQ(page.bars().size(), 5u);
    EXPECT_EQ(page.separators(), 2u);  // under the model line, and between the cards only

    GtkWidget* header = viewtest::labelWithText(page.view.widget(), "B");
    ASSERT_NE(header, nullptr);
    std::string attrs;
    // Pango hands over a newly allocated string, so it is copied and then released with g_free.
    gchar* s = pango_attr_list_to_string(gtk_label_get_attributes(GTK_LABEL(header)));
    attrs = s;
    g_free(s);
    EXPECT_NE(attrs.find("weight semibold"), std::string::npos) << attrs;
    // Pango writes 16 bits per channel, so 00CCCC appears as 0000cccccccc.
    EXPECT_NE(attrs.find("foreground #0000cccccccc"), std::string::npos) << attrs;
}

TEST_F(GpuPage, AtMostFiveProcessesWithTheirMemory) {
    Page page;
    GPUUsage u = card("N", 50);
    // Memory grows with i, from 512 for proc1 to 3584 for proc7. As proc1 is shown and proc7 is
    // not, the five are the first in list order, not the largest.
    for (int i = 1; i <= 7; ++i) u.processes.push_back({100 + i, "proc" + std::to_string(i), uint64_t(512) * i});
    u.processes[1].vram_mb = 20480;
    u.processes[2].name = "a)\nb";
    page.hub.info->gpu_usages = {u};
    page.update();
    auto labels = page.labels();
    EXPECT_EQ(count(labels, "GPU Processes"), 1u);
    EXPECT_EQ(count(labels, "proc1"), 1u);
    EXPECT_EQ(count(labels, "512M"), 1u);
    EXPECT_EQ(count(labels, "20480M"), 1u);  // no thousands separator, no G
    EXPECT_EQ(count(labels, "a) b"), 1u);    // a control character is a blank
    EXPECT_EQ(count(labels, "proc5"), 1u);
    EXPECT_EQ(count(labels, "proc6"), 0u);
    EXPECT_EQ(count(labels, "proc7"), 0u);
}

TEST_F(GpuPage, BarsFillByValue) {
    Page page;
    // Zero memory and video loads give no rows, so bars[0] is A's GPU bar at 100 % and bars[1] is
    // B's at 0 %.
    page.hub.info->gpu_usages = {card("A", 100, 0, 0), card("B", 0)};
    page.update();
    auto bars = page.bars();
    ASSERT_EQ(bars.size(), 2u);
    viewtest::Rendered full(bars[0]);
    ASSERT_GT(full.width, 20);
    // Pixels are ARGB; two pixels short of the right edge must already be opaque fill colour.
    EXPECT_EQ(full.at(full.width - 2, full.height / 2), 0xFF00CCCCu);
    viewtest::Rendered empty(bars[1]);
    EXPECT_EQ(empty.at(0, empty.height / 2), 0xFF00CCCCu);  // a visible 1 px sliver
    // The shift leaves the alpha byte, so beyond the sliver the bar may have a faint background of
    // less than a quarter opacity.
    for (int x = 3; x < empty.width; ++x) EXPECT_LT(empty.at(x, empty.height / 2) >> 24, 0x40u) << x;
    EXPECT_LT(empty.at(empty.width / 2, empty.height / 2) >> 24, 0x40u);
}

TEST_F(GpuPage, SleepingCardSaysSoBesideAnAwakeCardWithItsDetails) {
    Page page;
    GPUUsage awake = card("NVIDIA GeForce RTX 4090", 37, 12, 22);
    awake.vram_used_mb = 8192;
    awake.vram_total_mb = 24564;
    awake.temperature = 64;
    awake.power_w = 287;
    awake.clock_mhz = 2520;
    awake.processes = {{4242, "python3", 1536}, {777, "Xorg", 256}};
    GPUUsage asleep = card("NVIDIA RTX A2000 12GB", 0);
    asleep.asleep = true;
    asleep.vram_used_mb = 64;
    asleep.vram_total_mb = 12288;
    asleep.temperature = 40;  // a figure from before it slept is not shown
    page.hub.info->gpu_usages = {awake, asleep};
    page.update();
    // Sizes below 10G keep one decimal and larger ones are cut, not rounded: 24564 / 1024 is 23.99
    // and shows as 23G. The sleeping card has "asleep" in place of a percentage and keeps its VRAM
    // figures.
    EXPECT_EQ(page.labels(),
              std::vector<std::string>(
                  {"NVIDIA GeForce RTX 4090 | NVIDIA RTX A2000 12GB", "NVIDIA GeForce RTX 4090", "GPU", "37%", "Memory",
                   "12%", "Video", "22%", "VRAM 8.0G / 23G   64 \u00b0C   287 W   2520 MHz", "GPU Processes", "python3",
                   "1536M", "Xorg", "256M", "NVIDIA RTX A2000 12GB", "GPU", "asleep", "VRAM 64M / 12G"}));
    EXPECT_EQ(page.bars().size(), 3u);  // none for the sleeping card

    L10n::setLanguage("de");
    // The new language reaches the labels through an update. English is set again afterwards
    // because the language is not part of the Page.
    page.update();
    EXPECT_EQ(count(page.labels(), "schläft"), 1u);
    L10n::setLanguage("en");

    // With TREVANTO_SHOT_DIR set the page is kept as a picture to look at.
    if (const char* dir = std::getenv("TREVANTO_SHOT_DIR")) {
        page.update();
        // The surface belongs to the offscreen window, so it is not destroyed here.
        cairo_surface_t* s = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(page.window));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(cairo_surface_write_to_png(s, (std::string(dir) + "/gpu_page_two_cards.png").c_str()),
                  CAIRO_STATUS_SUCCESS);
    }
}

TEST(GpuDetail, OnlyWhatTheCardTells) {
    GPUUsage g;
    // A card with no figures set gives an empty string, not zeros, so an unset power differs from
    // the 0 W below.
    EXPECT_EQ(GPUView::detailText(g), "");
    g.vram_total_mb = 8192;
    g.vram_used_mb = 1536;
    g.clock_mhz = 2210;
    EXPECT_EQ(GPUView::detailText(g), "VRAM 1.5G / 8.0G   2210 MHz");
    g.power_w = 0;  // idle boards do report 0 W
    EXPECT_EQ(GPUView::detailText(g), "VRAM 1.5G / 8.0G   0 W   2210 MHz");
}
