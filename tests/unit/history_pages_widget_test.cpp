// The Memory and the Network and Disks pages, built on a fixture machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/l10n.h"
#include "config/settings.h"
#include "gtk_test_util.h"
#include "measure/system_info.h"
#include "popup/memory_view.h"
#include "popup/netdisk_view.h"
#include "scratch_tree.h"
#include "view_test_util.h"

using viewtest::findAll;

namespace {

// Sets only what the memory list needs; the size is in megabytes, so 1500 is shown as 1.5G.
ProcessUsage proc(int pid, const char* name, double mb) {
    ProcessUsage p;
    p.pid = pid;
    p.name = name;
    p.memory_mb = mb;
    return p;
}

// Pids 9 and 2 both use 80 MB and stand in that order in the input, yet 2 must come first. Asking
// for more than there are gives all seven, and asking for none gives none.
TEST(LargestByMemory, LargestFirstTiesByPid) {
    const std::vector<ProcessUsage> all = {proc(7, "a", 10),  proc(3, "b", 500), proc(9, "c", 80), proc(2, "d", 80),
                                           proc(5, "e", 0.5), proc(4, "f", 300), proc(8, "g", 1)};
    const struct {
        size_t n;
        std::vector<int> pids;
    } cases[] = {{5, {3, 4, 2, 9, 7}}, {1, {3}}, {0, {}}, {20, {3, 4, 2, 9, 7, 8, 5}}};
    for (const auto& c : cases) {
        std::vector<int> got;
        for (const ProcessUsage* p : largestByMemory(all, c.n)) got.push_back(p->pid);
        EXPECT_EQ(got, c.pids) << c.n;
    }
    EXPECT_TRUE(largestByMemory({}, 5).empty());
}

// A machine with memory, swap, an interface and the disks of the mixed
// fixture, read twice so that every series holds known samples.
struct Machine {
    // Declared before info, so it is destroyed after it and the files outlive their reader.
    ScratchTree tree;
    std::unique_ptr<SystemInfo> info;
    explicit Machine(bool swap = true) {
        std::filesystem::copy(testutil::fixtureDir("disk_mixed"), tree.root(),
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing);
        viewtest::writeCpuTree(tree, 4, "Test CPU");
        // These figures give round texts: 16G in total, 8G available, and 524288 + 3670016 =
        // 4194304 kB, or 4G, of buffers and cache. Half of the 2G swap is in use. Without swap the
        // two lines are left out, not set to zero.
        tree.write("proc/meminfo", std::string("MemTotal: 16777216 kB\nMemFree: 1048576 kB\nMemAvailable: 8388608 kB\n"
                                               "Buffers: 524288 kB\nCached: 3670016 kB\n") +
                                       (swap ? "SwapTotal: 2097152 kB\nSwapFree: 1048576 kB\n" : ""));
        // Received bytes are the first number after the name and sent bytes the ninth: 3221225472
        // is 3G down and 1048576 is 1M up for eth0.
        tree.write("proc/net/dev",
                   "Inter-|   Receive                            |  Transmit\n"
                   " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo "
                   "colls carrier compressed\n"
                   "    lo: 100 1 0 0 0 0 0 0 100 1 0 0 0 0 0 0\n"
                   "  eth0: 3221225472 10 0 0 0 0 0 0 1048576 10 0 0 0 0 0 0\n");
        // Created only once the files are in place, as the readings come from this tree.
        info = std::make_unique<SystemInfo>(tree.root());
        // Each call adds one sample to the history, and the memory test counts on exactly two.
        info->updateFast();
        info->updateFast();
    }
};

// The page in an offscreen window of the popup's width.
template <typename View>
struct Shown {
    GtkWidget* window;
    // Only a reference: the view must be declared before this object, so that it outlives it.
    View& view;
    Shown(View& v, int width) : view(v) {
        // An offscreen window lays out and draws its content without appearing on the display.
        window = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), width, -1);
        gtk_container_add(GTK_CONTAINER(window), view.widget());
        view.update();
        gtk_widget_show_all(window);
        // Showing everything may also reveal parts the page had hidden, such as the swap graph; a
        // second update lets it hide them again.
        view.update();
        // A drain stops as soon as nothing is pending, but layout can be queued by a later frame,
        // hence several rounds.
        for (int i = 0; i < 5; ++i) testutil::drainEvents();
    }
    ~Shown() { gtk_widget_destroy(window); }
    // Every shown label lies inside the window, and the page asks for no
    // more width than the popup gives it.
    void fitsWidth(int width, const char* lang) {
        int min = 0, nat = 0;
        gtk_widget_get_preferred_width(view.widget(), &min, &nat);
        // Only the minimum is held to the width: a label that may be cut short can still ask for
        // its full text as its natural width.
        EXPECT_LE(min, width) << lang;
        // Hidden labels are left out, since they have no place in the layout to check.
        for (GtkWidget* l : findAll(view.widget(), [&](GtkWidget* w) {
                 return GTK_IS_LABEL(w) && viewtest::shownWithin(w, view.widget());
             })) {
            int x = 0, y = 0;
            // Positions are taken relative to the window. The window may itself grow to fit its
            // content, so this finds labels out of place, while the minimum width above finds a
            // page that is too wide.
            gtk_widget_translate_coordinates(l, window, 0, 0, &x, &y);
            EXPECT_GE(x, 0) << lang << " " << gtk_label_get_text(GTK_LABEL(l));
            EXPECT_LE(x + gtk_widget_get_allocated_width(l), gtk_widget_get_allocated_width(window))
                << lang << " " << gtk_label_get_text(GTK_LABEL(l));
        }
    }
};

class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testutil::gtkReady()) GTEST_SKIP() << "no display";
        L10n::setLanguage("en");
    }
    // Language and direction outlast a test, and one below ends in German after passing through
    // Arabic, so both are put back here.
    void TearDown() override {
        L10n::setLanguage("en");
        gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
    }
    // Part of the fixture, so it outlives the views that the test bodies build with it.
    Settings settings;
};

TEST_F(Pages, MemoryPageShowsTheFiguresGraphsAndLargestProcesses) {
    Machine m;
    // Filled in by hand in place of a process scan, and unsorted on purpose: the page must sort
    // the six and drop "tiny", the smallest, as it lists five.
    m.info->top_processes = {proc(1, "small", 5), proc(2, "browser", 1500), proc(3, "editor", 300),
                             proc(4, "shell", 8), proc(5, "db", 900),       proc(6, "tiny", 1)};
    MemoryView view(*m.info, settings);
    Shown<MemoryView> shown(view, 420);
    const std::vector<std::string> labels = viewtest::shownLabels(view.widget());
    // Used is total less available; cache and buffers are summed.
    // (A grid lists its children last first.)
    const std::vector<std::string> want = {"Total",
                                           "16G",
                                           "Available",
                                           "8G",
                                           "Cache and buffers",
                                           "4G",
                                           "Used",
                                           "8G",
                                           "Largest processes",
                                           "browser",
                                           "1.5G",
                                           "db",
                                           "900M",
                                           "editor",
                                           "300M",
                                           "shell",
                                           "8M",
                                           "small",
                                           "5M"};
    EXPECT_EQ(labels, want);
    EXPECT_EQ(view.memoryGraph().samples().size(), 2u);
    EXPECT_TRUE(gtk_widget_get_visible(view.swapGraph().widget()));
    // 2097152 - 1048576 kB is 1 GiB. The samples are in bytes, and a power of two is exact in a
    // float.
    EXPECT_FLOAT_EQ(view.swapGraph().samples().back(), 1024.0f * 1024 * 1024);

    // Before the first scan the list says it is collecting.
    m.info->top_processes.clear();
    // The page takes up the emptied list only when it is updated.
    view.update();
    const std::vector<std::string> after = viewtest::shownLabels(view.widget());
    EXPECT_NE(std::find(after.begin(), after.end(), "Collecting data..."), after.end());
    EXPECT_EQ(std::find(after.begin(), after.end(), "browser"), after.end());
}

TEST_F(Pages, MemoryPageWithoutSwapHasNoSwapGraph) {
    Machine m(false);
    MemoryView view(*m.info, settings);
    Shown<MemoryView> shown(view, 420);
    // The graph object still exists without swap and can be asked for; only its widget is hidden.
    EXPECT_FALSE(gtk_widget_get_visible(view.swapGraph().widget()));
}

TEST_F(Pages, NetworkPageHasInterfaceTotalsAndAGraphPairPerDisk) {
    Machine m;
    m.info->setNetworkInterface("eth0");
    // Reads again after the choice, so that the page is built on the figures of eth0.
    m.info->updateFast();
    NetDiskView view(*m.info, settings);
    Shown<NetDiskView> shown(view, 480);
    auto totals = viewtest::named(view.widget(), "netdisk-totals");
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(totals[0])), "Since boot:  \u2191 1M   \u2193 3G");
    auto combo = viewtest::named(view.widget(), "netdisk-interface");
    ASSERT_EQ(combo.size(), 1u);
    gchar* active = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo[0]));
    EXPECT_STREQ(active, "eth0");
    g_free(active);

    std::vector<std::string> disks;
    for (const DiskDevice& d : m.info->disks()) disks.push_back(d.name);
    // Without this, two empty lists would compare equal below and the test would prove nothing.
    ASSERT_FALSE(disks.empty());
    std::vector<std::string> shown_disks;
    for (const auto& d : view.diskGraphs()) {
        shown_disks.push_back(d.name);
        EXPECT_EQ(d.read->samples().size(), m.info->history().samples());
    }
    // Compares the order too: the page must keep the disks as the system lists them.
    EXPECT_EQ(shown_disks, disks);
}

TEST_F(Pages, NoTextIsWiderThanItsPlaceInEnglishArabicAndGerman) {
    for (const char* lang : {"en", "ar", "de"}) {
        L10n::setLanguage(lang);
        // Follows the language before the page is built, so that Arabic is laid out mirrored as
        // well.
        gtk_widget_set_default_direction(L10n::isRTL() ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
        Machine m;
        // A name far too long for its row, so the page fits only if it can shorten the label.
        m.info->top_processes = {proc(2, "a-process-with-a-very-long-name-that-must-be-cut-short", 1500)};
        {
            // A scope of its own: the first page and its window are gone before the next are
            // built.
            MemoryView view(*m.info, settings);
            Shown<MemoryView> shown(view, 420);
            shown.fitsWidth(420, lang);
        }
        {
            NetDiskView view(*m.info, settings);
            Shown<NetDiskView> shown(view, 480);
            shown.fitsWidth(480, lang);
        }
    }
}

}  // namespace
