/*
 * Tests popup placement, size, paging, input and refreshing. The pure functions popupPlacement,
 * panelEdgeAt, cutByStrut and popupSizeForTab are checked against tables of numbers and need no
 * display. The other tests open a PopupWindow over a viewtest::Hub, drive it with showTab,
 * showSettings, button clicks or synthetic events, and read the outcome back from the widget tree
 * and from hub->info. Resizing is asynchronous, so they run the main loop through settle or
 * settleUntil before comparing sizes. The language is shared state, which is why it is set before
 * English text is looked up.
 */
#include "popup/popup_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/l10n.h"
#include "config/settings.h"
#include "gtk_test_util.h"
#include "panel/screen_geometry.h"
#include "view_test_util.h"

using viewtest::findAll;

namespace {

// Every placement lies inside the work area and touches the work area's
// edge on the panel's side (4 pixels from the monitor's edge when the panel
// reserves no space); along the panel it is centred on the point.
TEST(PopupPlacement, FlushWithThePanelEdgeInsideTheWorkArea) {
    // The second monitor begins at x 1920, so its rows catch arithmetic that takes a monitor's
    // origin for 0: near its left border the popup must land at 1920 + 4 = 1924, not at 4.
    const ScreenRect fhd{0, 0, 1920, 1080};
    const ScreenRect second{1920, 0, 1280, 1024};
    // Under a top or bottom panel the expected left is x - width / 2, kept 4 pixels off the
    // monitor's sides: 960 - 210 = 750, 10 - 210 becomes 4, and 1919 - 260 becomes 1920 - 520 - 4
    // = 1396. For a bottom panel top is the work area's end less the height, 1052 - 550 = 502.
    // Side panels swap the axes: 500 - 275 = 225.
    const struct {
        const char* name;
        int x, y, width, height;
        ScreenRect monitor, workarea;
        PanelEdge edge;
        int left, top;
    } cases[] = {
        {"top panel", 960, 14, 420, 550, fhd, {0, 28, 1920, 1052}, PanelEdge::Top, 750, 28},
        {"top panel, menu below the item", 960, 300, 420, 550, fhd, {0, 28, 1920, 1052}, PanelEdge::Top, 750, 28},
        {"top panel, near the left", 10, 14, 420, 550, fhd, {0, 28, 1920, 1052}, PanelEdge::Top, 4, 28},
        {"top panel, near the right", 1919, 14, 520, 550, fhd, {0, 28, 1920, 1052}, PanelEdge::Top, 1396, 28},
        {"bottom panel", 1800, 1066, 420, 550, fhd, {0, 0, 1920, 1052}, PanelEdge::Bottom, 1496, 502},
        {"bottom panel, menu above", 1800, 800, 420, 550, fhd, {0, 0, 1920, 1052}, PanelEdge::Bottom, 1496, 502},
        {"left panel", 20, 500, 420, 550, fhd, {48, 0, 1872, 1080}, PanelEdge::Left, 48, 225},
        {"left panel, item at the top", 20, 30, 420, 550, fhd, {48, 0, 1872, 1080}, PanelEdge::Left, 48, 4},
        {"right panel", 1900, 1070, 420, 550, fhd, {0, 0, 1872, 1080}, PanelEdge::Right, 1452, 526},
        {"two panels, click in the bottom one",
         900,
         1070,
         420,
         600,
         fhd,
         {0, 28, 1920, 1024},
         PanelEdge::Bottom,
         690,
         452},
        {"two panels, click in the top one", 900, 10, 420, 600, fhd, {0, 28, 1920, 1024}, PanelEdge::Top, 690, 28},
        {"second monitor, top panel", 1930, 12, 450, 400, second, {1920, 26, 1280, 998}, PanelEdge::Top, 1924, 26},
        {"second monitor, bottom panel",
         3199,
         1010,
         420,
         400,
         second,
         {1920, 0, 1280, 996},
         PanelEdge::Bottom,
         2776,
         596},
        {"no reserved space, pointer near the top", 960, 3, 420, 550, fhd, fhd, PanelEdge::Top, 750, 4},
        {"no reserved space, pointer near the bottom", 960, 1079, 420, 550, fhd, fhd, PanelEdge::Bottom, 750, 526},
        {"taller than the work area", 960, 1070, 420, 1200, fhd, {0, 0, 1920, 1052}, PanelEdge::Bottom, 750, 0},
        {"wider than the work area", 500, 10, 2000, 300, fhd, {0, 28, 1920, 1052}, PanelEdge::Top, 0, 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The point need not be on the panel: with one panel, y 300 still gives the top edge and y
        // 800 the bottom one. With two panels the point decides, y 1070 for the bottom and y 10
        // for the top.
        EXPECT_EQ(panelEdgeAt(c.x, c.y, c.monitor, c.workarea), c.edge);
        const PopupPlace p = popupPlacement(c.x, c.y, c.width, c.height, c.monitor, c.workarea);
        EXPECT_EQ(p.left, c.left);
        EXPECT_EQ(p.top, c.top);
        const ScreenRect& wa = c.workarea;
        // A popup larger than the work area cannot lie inside it, so containment is checked per
        // axis. Such a popup starts at the work area's origin on that axis: the one 1200 high gets
        // top 0, the one 2000 wide gets left 0.
        const bool fits_w = c.width <= wa.width, fits_h = c.height <= wa.height;
        if (fits_w) {
            EXPECT_GE(p.left, wa.x);
            EXPECT_LE(p.left + c.width, wa.x + wa.width);
        }
        if (fits_h) {
            EXPECT_GE(p.top, wa.y);
            EXPECT_LE(p.top + c.height, wa.y + wa.height);
        }
        // The gap applies just when the work area equals the monitor in all four values, that is,
        // when nothing is reserved. At the bottom of such a monitor the popup's top is 1080 - 550
        // - 4 = 526.
        const int gap =
            wa.x == c.monitor.x && wa.y == c.monitor.y && wa.width == c.monitor.width && wa.height == c.monitor.height
                ? 4
                : 0;
        if (c.edge == PanelEdge::Top) {
            EXPECT_EQ(p.top, wa.y + gap);
        }
        // The bottom edge needs the fits_h guard because the 1200 pixel popup is pinned at top 0
        // and ends at 1200, past the work area's end at 1052.
        if (c.edge == PanelEdge::Bottom && fits_h) {
            EXPECT_EQ(p.top + c.height, wa.y + wa.height - gap);
        }
        if (c.edge == PanelEdge::Left) {
            EXPECT_EQ(p.left, wa.x + gap);
        }
        if (c.edge == PanelEdge::Right) {
            EXPECT_EQ(p.left + c.width, wa.x + wa.width - gap);
        }
    }
}

TEST(PopupPlacement, StrutsCutTheMonitorTheyLieOn) {
    // Two monitors side by side on a 2560 x 800 root.
    const ScreenRect first{0, 0, 1280, 800}, second{1280, 0, 1280, 800};
    struct Case {
        const char* what;
        // The order is that of _NET_WM_STRUT_PARTIAL: the widths reserved at left, right, top and
        // bottom, then a start and end for each of those sides in the same order. The ends are
        // inclusive, so 1280 to 2559 spans the second monitor.
        long strut[12];
        ScreenRect first_work, second_work;
    };
    // Widths count from the edge of the whole root, not of the monitor. A 29 pixel panel at the
    // left of the second monitor therefore reserves 1280 + 29 = 1309 and leaves 2560 - 1309 = 1251
    // columns. At the right of the first monitor the same 1309 counts from x 2560 and ends that
    // work area at 1251.
    const Case cases[] = {
        {"bottom panel of the second", {0, 0, 0, 29, 0, 0, 0, 0, 0, 0, 1280, 2559}, first, {1280, 0, 1280, 771}},
        {"top panel of the first", {0, 0, 28, 0, 0, 0, 0, 0, 0, 1279, 0, 0}, {0, 28, 1280, 772}, second},
        {"left panel of the second", {1309, 0, 0, 0, 0, 799, 0, 0, 0, 0, 0, 0}, first, {1309, 0, 1251, 800}},
        {"right panel of the second", {0, 29, 0, 0, 0, 0, 0, 799, 0, 0, 0, 0}, first, {1280, 0, 1251, 800}},
        {"right panel of the first", {0, 1309, 0, 0, 0, 0, 0, 799, 0, 0, 0, 0}, {0, 0, 1251, 800}, second},
        {"bottom panel across both", {0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 2559}, {0, 0, 1280, 770}, {1280, 0, 1280, 770}},
        {"no strut", {}, first, second},
    };
    auto same = [](const ScreenRect& a, const ScreenRect& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    // The strut is applied to both monitors separately, starting from the uncut area, so a row
    // shows that the panel's own monitor shrinks and also that its neighbour keeps its full size.
    for (const Case& c : cases) {
        EXPECT_TRUE(same(cutByStrut(first, first, c.strut, 2560, 800), c.first_work)) << c.what << ", first";
        EXPECT_TRUE(same(cutByStrut(second, second, c.strut, 2560, 800), c.second_work)) << c.what << ", second";
    }
    // A work area the window manager already cut stays as it is.
    const ScreenRect cut{0, 29, 1280, 771};
    // This strut reserves rows 0 to 28, which the cut area starting at y 29 has already given up.
    // Subtracting the 29 rows a second time would leave 742 instead of 771.
    const long top[12] = {0, 0, 29, 0, 0, 0, 0, 0, 0, 1279, 0, 0};
    EXPECT_TRUE(same(cutByStrut(first, cut, top, 1280, 800), cut));
}

TEST(PopupPlacement, SizesPerTab) {
    // A height of -1 leaves the height to the page's content. Numbers without a size of their own,
    // here 9 and -1, get 420 by 400, while 6 has the size that showSettings uses although showTab
    // has no page for it.
    const struct {
        int tab, width, height;
    } cases[] = {
        {0, 420, 550}, {1, 420, -1}, {2, 520, 550}, {3, 520, 550}, {4, 420, 500},  {5, 450, -1},
        {6, 420, 600}, {7, 420, -1}, {8, 480, 600}, {9, 420, 400}, {-1, 420, 400},
    };
    for (const auto& c : cases) {
        PopupSize s = popupSizeForTab(c.tab);
        EXPECT_EQ(s.width, c.width) << c.tab;
        EXPECT_EQ(s.height, c.height) << c.tab;
    }
}

// Lets the window reach its size and the idle width correction run.
void settle() {
    for (int i = 0; i < 3; ++i) {
        testutil::drainEvents();
        // The sync waits until the display server has handled the requests sent so far, so the
        // events they cause can be drained in the next round. One round is not enough, since
        // handling those events may send new requests.
        gdk_display_sync(gdk_display_get_default());
        g_usleep(2000);
    }
    testutil::drainEvents();
}

// Settles until cond holds, for at most two seconds (a busy machine can be
// slow to deliver the window's new size).
template <typename Cond>
void settleUntil(Cond cond) {
    // Running out of time is not a failure here: the function just returns, and the caller must
    // assert the condition itself. settle runs once even if cond already holds, so pending idle
    // work is done in either case.
    const gint64 end = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    settle();
    while (!cond() && g_get_monotonic_time() < end) settle();
}

struct Size {
    int width, height;
};

Size windowSize(GtkWidget* w) { return {gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w)}; }

// Hands the event straight to the widget, so the test depends neither on the keyboard focus nor on
// a window manager. The window must be realized, because the event needs its GdkWindow.
void sendKey(GtkWidget* window, guint keyval) {
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free drops a reference to the event's window, so the event must be given one of
    // its own. Without the extra reference the popup's GdkWindow would lose one with each key
    // sent.
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    ev->key.keyval = keyval;
    gtk_widget_event(window, ev);
    gdk_event_free(ev);
}

// A press at a point relative to the popup's top-left corner.
void sendPress(GtkWidget* window, double x, double y) {
    GdkWindow* surface = gtk_widget_get_window(window);
    int ox = 0, oy = 0;
    gdk_window_get_origin(surface, &ox, &oy);
    GdkEvent* ev = gdk_event_new(GDK_BUTTON_PRESS);
    ev->button.window = GDK_WINDOW(g_object_ref(surface));
    ev->button.x = x;
    ev->button.y = y;
    // Root coordinates are filled in as well, so both pairs name the same spot whichever the
    // handler reads. Negative or oversized x and y are allowed: under a grab, presses outside the
    // window are reported relative to it in just this way.
    ev->button.x_root = ox + x;
    ev->button.y_root = oy + y;
    ev->button.button = 1;
    gtk_widget_event(window, ev);
    gdk_event_free(ev);
}

// Asks GDK about the keyboard device itself, independently of what popup->grabbed() reports, so
// the tests can compare the popup's own state with the display's.
bool keyboardGrabbed() {
    GdkDisplay* d = gdk_display_get_default();
    GdkDevice* kbd = gdk_seat_get_keyboard(gdk_display_get_default_seat(d));
    return kbd && gdk_display_device_is_grabbed(d, kbd);
}

class Popup : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp leaves out the test body, but TearDown still runs; popup is null then,
        // and resetting a null unique_ptr does nothing.
        if (!testutil::gtkReady()) GTEST_SKIP() << "no display";
        L10n::setLanguage("en");
        hub = std::make_unique<viewtest::Hub>(4, "Popup CPU");
        popup = std::make_unique<PopupWindow>(*hub->info, settings);
    }
    void TearDown() override {
        // The popup goes first, while the hub and settings it was built on still exist. Draining
        // afterwards runs what its destruction queued, so that nothing spills over into the next
        // test.
        popup.reset();
        testutil::drainEvents();
    }
    GtkWidget* win() { return popup->window(); }

    // Members are destroyed in reverse order, so popup must stay declared after settings and hub.
    Settings settings;
    std::unique_ptr<viewtest::Hub> hub;
    std::unique_ptr<PopupWindow> popup;
};

TEST_F(Popup, EachTabShowsItsPageTitleAndSize) {
    // Number 6 is left out because it names no page; OutOfRangeTabsKeepPageAndTitle covers it.
    const struct {
        int tab;
        const char* page;
        const char* title;
        int width, height;
    } tabs[] = {
        {0, "cpu", "CPU", 420, 550},
        {1, "gpu", "GPU", 420, -1},
        {2, "processes", "All Processes", 520, 550},
        {3, "myProcesses", "My Processes", 520, 550},
        {4, "help", "Help", 420, 500},
        {5, "about", "About", 450, -1},
        {7, "memory", "Memory", 420, -1},
        {8, "network", "Network and Disks", 480, 600},
    };
    int prev_height = 0;
    for (const auto& t : tabs) {
        popup->showTab(t.tab, 640, 300);
        // With a natural height just the width can be awaited, since the table has no number to
        // wait for.
        settleUntil([&] {
            Size s = windowSize(win());
            return s.width == t.width && (t.height <= 0 || s.height == t.height);
        });
        EXPECT_TRUE(popup->isVisible());
        EXPECT_STREQ(popup->visiblePage(), t.page);
        EXPECT_STREQ(popup->titleText(), t.title);
        EXPECT_EQ(hub->info->active_tab, t.page);
        Size s = windowSize(win());
        EXPECT_EQ(s.width, t.width) << t.page;
        if (t.height > 0) EXPECT_EQ(s.height, t.height) << t.page;
        else {
            // Natural height: the content's own, not the size of the page before.
            EXPECT_LT(s.height, 600) << t.page;
            // The order of the rows matters here. GPU is compared with the CPU page's 550, About
            // with Help's 500, and Memory with About's own natural height, so a new or moved row
            // can put two equal heights next to each other.
            EXPECT_NE(s.height, prev_height) << t.page;
        }
        prev_height = s.height;
        EXPECT_TRUE(popup->grabbed());
        EXPECT_TRUE(keyboardGrabbed()) << "Escape must reach the popup under a window manager";

        // At the top of the monitor (no panel here), centred on the pointer.
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(win()), &x, &y);
        EXPECT_EQ(x, 640 - t.width / 2);
        EXPECT_EQ(y, 4);
    }
}

TEST_F(Popup, PagesAreMadeWhenFirstShown) {
    auto pages = [&] {
        // The first stack found is taken for the one that holds the pages. Without a stack the
        // empty list fails the comparison instead of crashing.
        auto stacks = findAll(win(), [](GtkWidget* w) { return GTK_IS_STACK(w); });
        if (stacks.empty()) return std::vector<std::string>{};
        std::vector<std::string> names;
        GList* children = gtk_container_get_children(GTK_CONTAINER(stacks[0]));
        for (GList* c = children; c; c = c->next) {
            gchar* name = nullptr;
            // Reading a string property returns a copy that the caller must free. The list of
            // children is freed too, but the widgets in it still belong to the stack.
            gtk_container_child_get(GTK_CONTAINER(stacks[0]), GTK_WIDGET(c->data), "name", &name, nullptr);
            names.emplace_back(name ? name : "");
            g_free(name);
        }
        g_list_free(children);
        return names;
    };
    // A page number that names no page, as the first opening: the CPU page.
    popup->showTab(9, 640, 300);
    EXPECT_STREQ(popup->visiblePage(), "cpu");
    EXPECT_EQ(pages(), (std::vector<std::string>{"cpu"}));
    EXPECT_TRUE(viewtest::named(win(), "language").empty());
    // Settings is opened twice with another page between. If the second opening built the page
    // anew, there would be a third name in the stack or a second "language" widget.
    popup->showSettings(640, 300);
    popup->showTab(0, 640, 300);
    popup->showSettings(640, 300);
    EXPECT_EQ(pages(), (std::vector<std::string>{"cpu", "settings"}));
    EXPECT_EQ(viewtest::named(win(), "language").size(), 1u);
}

TEST_F(Popup, OutOfRangeTabsKeepPageAndTitle) {
    popup->showTab(1, 640, 300);
    settle();
    // The GPU page is opened beforehand because a first opening with an unknown number falls back
    // to the CPU page, which could not be told from a page that was kept. The size still follows
    // the number: 600 for 6, 400 for -1.
    for (int tab : {6, -1}) {
        popup->showTab(tab, 10, 300);
        settleUntil([&] { return windowSize(win()).height == (tab == 6 ? 600 : 400); });
        EXPECT_TRUE(popup->isVisible());
        EXPECT_STREQ(popup->visiblePage(), "gpu");
        EXPECT_STREQ(popup->titleText(), "GPU");
        EXPECT_EQ(hub->info->active_tab, "gpu");
        Size s = windowSize(win());
        EXPECT_EQ(s.width, 420);
        EXPECT_EQ(s.height, tab == 6 ? 600 : 400);
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(win()), &x, &y);
        // Centring on x 10 would give 10 - 210 = -200, so the popup is held at the 4 pixel margin.
        EXPECT_EQ(x, 4);
    }
}

GtkWidget* gearButton(GtkWidget* win) {
    auto gear = findAll(win, [](GtkWidget* w) {
        if (!GTK_IS_BUTTON(w) || !gtk_button_get_image(GTK_BUTTON(w))) return false;
        auto* name =
            static_cast<const char*>(g_object_get_data(G_OBJECT(gtk_button_get_image(GTK_BUTTON(w))), "icon_name"));
        return g_strcmp0(name, "emblem-system-symbolic") == 0;
    });
    // Returns null unless exactly one button has the icon, so a second gear fails the caller's
    // ASSERT_NE rather than being clicked by chance.
    return gear.size() == 1 ? gear[0] : nullptr;
}

// Finds the button as the direct parent of its English label. The language must be English, and a
// box put between label and button would make this return the box.
GtkWidget* backButton(GtkWidget* win) {
    GtkWidget* label = viewtest::labelWithText(win, "\xE2\x97\x80 Back");
    return label ? gtk_widget_get_parent(label) : nullptr;
}

TEST_F(Popup, SettingsEntryAndGear) {
    popup->showTab(0, 640, 300);
    // The CPU page must have reached its 550 first, so that the 600 awaited below proves a resize.
    settleUntil([&] { return windowSize(win()).height == 550; });
    popup->showSettings(640, 300);
    settleUntil([&] { return windowSize(win()).height == 600; });
    EXPECT_STREQ(popup->visiblePage(), "settings");
    EXPECT_STREQ(popup->titleText(), "Settings");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(win())), "Settings");
    EXPECT_EQ(windowSize(win()).width, 420);
    EXPECT_EQ(windowSize(win()).height, 600);
}

// The header names the page shown; the gear toggles Settings; Back returns
// through the pages of this opening and closes from the first.
TEST_F(Popup, BackAndGearInEachOrder) {
    // Both buttons are looked up once, before a page is shown, and used through several openings,
    // so the header must keep its widgets when pages change.
    GtkWidget* gear = gearButton(win());
    GtkWidget* back = backButton(win());
    ASSERT_NE(gear, nullptr);
    ASSERT_NE(back, nullptr);
    auto expect = [&](const char* page, const char* title, const char* step) {
        EXPECT_TRUE(popup->isVisible()) << step;
        EXPECT_STREQ(popup->visiblePage(), page) << step;
        EXPECT_STREQ(popup->titleText(), title) << step;
    };

    popup->showTab(1, 640, 300);
    settle();
    gtk_button_clicked(GTK_BUTTON(gear));
    expect("settings", "Settings", "gear on GPU");
    // Settings shows no readings, so active_tab keeps naming the page behind it.
    EXPECT_EQ(hub->info->active_tab, "gpu");
    settleUntil([&] { return windowSize(win()).height == 600; });
    EXPECT_EQ(windowSize(win()).height, 600) << "settings keeps its own size";
    gtk_button_clicked(GTK_BUTTON(gear));
    expect("gpu", "GPU", "gear again: the page before");
    // By now the clicks went gpu, settings, gpu, settings. Back leads to gpu and the next Back
    // closes, which shows that the gear's toggling does not pile up steps.
    gtk_button_clicked(GTK_BUTTON(gear));
    gtk_button_clicked(GTK_BUTTON(back));
    expect("gpu", "GPU", "back from settings");
    gtk_button_clicked(GTK_BUTTON(back));
    EXPECT_FALSE(popup->isVisible()) << "back from the first page closes";

    // Opened on Settings: the gear goes to the CPU page, Back then closes.
    popup->showSettings(640, 300);
    settle();
    gtk_button_clicked(GTK_BUTTON(gear));
    expect("cpu", "CPU", "gear from a first Settings");
    EXPECT_EQ(hub->info->active_tab, "cpu");
    gtk_button_clicked(GTK_BUTTON(back));
    EXPECT_FALSE(popup->isVisible());

    // A fresh opening forgets the pages of the one before.
    popup->showTab(4, 640, 300);
    gtk_button_clicked(GTK_BUTTON(gear));
    popup->showTab(5, 640, 300);
    expect("about", "About", "reopened");
    // Help and Settings were visited before showTab(5) without closing in between. Back closes at
    // once, so showTab itself must have started a new trail.
    gtk_button_clicked(GTK_BUTTON(back));
    EXPECT_FALSE(popup->isVisible());
}

TEST_F(Popup, ProcessScanRunsOnlyWhileAProcessPageIsShown) {
    hub->info->start();
    popup->showTab(2, 640, 300);
    settle();
    EXPECT_TRUE(hub->info->slowTimerArmed());
    // No main loop runs between hide and the checks, so hide must disarm the timer and clear
    // active_tab itself.
    popup->hide();
    EXPECT_FALSE(hub->info->slowTimerArmed()) << "closed on a process page, the scan goes on";
    EXPECT_EQ(hub->info->active_tab, "");
    popup->showTab(3, 640, 300);
    settle();
    EXPECT_TRUE(hub->info->slowTimerArmed());
    EXPECT_EQ(hub->info->active_tab, "myProcesses");
    // Escape closes it the same way.
    sendKey(win(), GDK_KEY_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(hub->info->slowTimerArmed());
    hub->info->stop();
}

TEST_F(Popup, TicksReachOnlyTheShownPage) {
    hub->info->core_usages = {{0, 10, 0}, {1, 20, 0}};
    // Counts drawing areas in the whole tree, pages not shown included. That is why a page that
    // was left keeps adding its bars to the total.
    auto bars = [&] {
        // The settings page's colour dots and swatches are drawing areas too.
        return findAll(win(),
                       [](GtkWidget* w) {
                           return GTK_IS_DRAWING_AREA(w) && g_strcmp0(gtk_widget_get_name(w), "dot") != 0 &&
                                  g_strcmp0(gtk_widget_get_name(w), HistoryGraph::kWidgetName) != 0 &&
                                  g_strcmp0(gtk_widget_get_name(w), "swatch") != 0;
                       })
            .size();
    };
    popup->updateViews();
    EXPECT_EQ(bars(), 0u);  // hidden: nothing is refreshed

    popup->showTab(0, 640, 300);
    EXPECT_EQ(bars(), 2u);
    hub->info->core_usages.push_back({2, 30, 0});
    popup->updateViews();
    EXPECT_EQ(bars(), 3u);

    // The GPU page is refreshed when it is the one shown, the CPU page not.
    hub->info->core_usages.push_back({3, 40, 0});
    popup->showTab(1, 640, 300);
    // The cards are set after showTab because opening the GPU page reads them itself and would
    // overwrite the value.
    hub->info->gpu_usages = {{5, 0, 0, "Card", {}}};
    popup->updateViews();
    // There are four cores by now, but the hidden CPU page still has three bars. Had it been
    // refreshed too, the sum would be 4 + 1.
    EXPECT_EQ(bars(), 3u + 1u);
    EXPECT_NE(viewtest::labelWithText(win(), "Card"), nullptr);
}

TEST_F(Popup, EscapeAndOutsideClicksClose) {
    popup->showTab(0, 640, 300);
    settleUntil([&] { return windowSize(win()).height == 550; });
    sendKey(win(), GDK_KEY_a);
    EXPECT_TRUE(popup->isVisible());
    sendKey(win(), GDK_KEY_Escape);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(popup->grabbed());
    // grabbed() changes at once, whereas the display's record of the grab may follow later, so
    // this one is awaited.
    settleUntil([] { return !keyboardGrabbed(); });
    EXPECT_FALSE(keyboardGrabbed());

    // The popup is 420 by 550, so 419,549 is its last pixel inside. The other rows leave it on one
    // side at a time.
    const struct {
        double x, y;
        bool closes;
    } presses[] = {
        {10, 10, false}, {419, 549, false}, {-1, 10, true}, {10, -1, true}, {421, 10, true}, {10, 551, true},
    };
    for (const auto& p : presses) {
        popup->showTab(0, 640, 300);
        // Whether a press lies outside depends on the window's size, so that size has to be
        // reached before the press is sent.
        settleUntil([&] { return windowSize(win()).height == 550; });
        sendPress(win(), p.x, p.y);
        EXPECT_EQ(popup->isVisible(), !p.closes) << p.x << "," << p.y;
        EXPECT_EQ(popup->grabbed(), !p.closes);
    }

    popup->showTab(0, 640, 300);
    settleUntil([&] { return windowSize(win()).height == 550; });
    GtkWidget* back = backButton(win());
    ASSERT_NE(back, nullptr);
    gtk_button_clicked(GTK_BUTTON(back));
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(popup->grabbed());
}

// No translation may make the window wider than its size: long titles,
// headers and row names ellipsize or wrap instead.
TEST(PopupTranslations, NoLanguageWidensThePopup) {
    if (!testutil::gtkReady()) GTEST_SKIP() << "no display";
    viewtest::Hub hub(16, "A rather long processor model name that cannot fit the header row");
    for (int i = 0; i < 16; ++i) hub.info->core_usages.push_back({i, 50, i < 8 ? 0 : 1});
    GPUUsage g{40, 30, 20, "Card One", {{1, "proc", 10}}};
    Settings settings;
    for (const auto& lang : L10n::available()) {
        L10n::setLanguage(lang.code);
        // A new window is built for each language after setLanguage, so its texts are created in
        // that language.
        PopupWindow popup(*hub.info, settings);
        for (int tab : {0, 1, 2, 3, 4, 5}) {
            popup.showTab(tab, 640, 300);
            hub.info->gpu_usages = {g, g};  // opening the GPU page reads the cards of the tree
            popup.updateViews();
            // A page that is too wide makes this wait run out after two seconds; the check that
            // follows then reports the language, tab and title.
            settleUntil([&] { return windowSize(popup.window()).width == popupSizeForTab(tab).width; });
            EXPECT_EQ(windowSize(popup.window()).width, popupSizeForTab(tab).width)
                << lang.code << " tab " << tab << " title " << popup.titleText();
        }
        // The GPU rows' names keep to their column.
        popup.showTab(1, 640, 300);
        hub.info->gpu_usages = {g, g};
        popup.updateViews();
        auto gpu_bars =
            findAll(popup.window(), [](GtkWidget* w) { return g_object_get_data(G_OBJECT(w), "ubar") != nullptr; });
        // GTK gives a widget a width of 1 until it has been laid out, so the rows can be measured
        // once the last bar is wider than that.
        settleUntil([&] { return gpu_bars.empty() || gtk_widget_get_allocated_width(gpu_bars.back()) > 1; });
        EXPECT_EQ(gpu_bars.size(), 6u);
        for (GtkWidget* bar : gpu_bars) {
            GtkWidget* row = gtk_widget_get_parent(bar);
            GList* kids = gtk_container_get_children(GTK_CONTAINER(row));
            // The first child of a bar's row is the name, whose column must stay 70 pixels wide
            // however long the translation is.
            EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(kids->data)), 70) << lang.code;
            g_list_free(kids);
        }
        popup.showSettings(640, 300);
        settleUntil([&] { return windowSize(popup.window()).height == 600; });
        EXPECT_EQ(windowSize(popup.window()).width, 420) << lang.code << " settings";
    }
    L10n::setLanguage("en");
}

// nvidia-smi answers the process query asynchronously: the answer that
// arrives while the GPU page is shown appears on it without another opening.
TEST(PopupGpuProcesses, LateAnswerRefreshesTheShownPage) {
    if (!testutil::gtkReady()) GTEST_SKIP() << "no display";
    L10n::setLanguage("en");
    // Must come before the hub, which already knows both cards of this tree when its constructor
    // returns.
    viewtest::FakeNvidia nvidia(testutil::fixtureDir("gpu-nvidia-two/tools"));
    viewtest::Hub hub(4);
    ASSERT_EQ(hub.info->gpus().size(), 2u);
    Settings settings;
    PopupWindow popup(*hub.info, settings);
    // The callback holds popup by reference, so the main loop may run just as long as popup
    // exists.
    hub.info->on_gpu_processes = [&] { popup.refreshGPUProcesses(); };

    popup.showTab(1, 640, 300);
    EXPECT_EQ(viewtest::labelWithText(popup.window(), "1536M"), nullptr);  // nothing answered yet
    const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    // The call blocks until some source is ready, and the deadline is checked between iterations,
    // so it bounds the number of wake-ups rather than a single wait.
    while (hub.info->gpuService().toolQueriesRunning() && g_get_monotonic_time() < end)
        g_main_context_iteration(nullptr, TRUE);
    testutil::drainEvents();
    EXPECT_NE(viewtest::labelWithText(popup.window(), "/usr/bin/python3"), nullptr);
    EXPECT_NE(viewtest::labelWithText(popup.window(), "1536M"), nullptr);
    // Each card lists its own: the first card one process, the second one.
    EXPECT_EQ(hub.info->gpu_usages.at(0).processes.size(), 1u);
    EXPECT_EQ(hub.info->gpu_usages.at(1).processes.size(), 1u);

    // Hidden, an answer changes the readings but touches no widget.
    popup.hide();
    // Emptying the first card's list makes the readings differ from what the page shows, so a
    // redraw while hidden would have something to change.
    hub.info->gpu_usages.at(0).processes.clear();
    popup.refreshGPUProcesses();
    EXPECT_NE(viewtest::labelWithText(popup.window(), "1536M"), nullptr);
}

}  // namespace

namespace {
TEST_F(Popup, ColourChooserOpensInsideThePopup) {
    popup->showSettings(640, 300);
    settleUntil([&] { return windowSize(win()).height == 600; });
    auto buttons = viewtest::named(win(), "colour");
    ASSERT_FALSE(buttons.empty());
    gtk_button_clicked(GTK_BUTTON(buttons[0]));
    settle();
    GtkPopover* popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(buttons[0]));
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(popover)));
    // Sharing the popup's toplevel means the chooser is no window of its own, so clicks in it
    // still fall under the popup's grab.
    EXPECT_EQ(gtk_widget_get_toplevel(GTK_WIDGET(popover)), win());
    // Escape closes the chooser, not the popup.
    sendKey(win(), GDK_KEY_Escape);
    // Closing a popover may take a transition, so the loop runs before its visibility is read.
    settle();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(popover)));
    sendKey(win(), GDK_KEY_Escape);
    EXPECT_FALSE(popup->isVisible());
}
}  // namespace
