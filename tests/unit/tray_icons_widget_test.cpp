// The tray icons as a tray sees them: one window per reading, classed by its
// place and reading, made anew only when the readings change.
// Xlib's macros (None, Bool) must come after gtest's names.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gtk_test_util.h"
#include "panel/tray_icons.h"
#include "test_util.h"

#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

namespace {

struct TrayWindow {
    unsigned long id;
    std::string cls;
};

// The program's tray icon windows that are shown, by X window id and class.
std::vector<TrayWindow> trayWindows() {
    std::vector<TrayWindow> out;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (!GTK_IS_PLUG(w) || !gtk_widget_get_visible(w) || !gtk_widget_get_window(w)) continue;
        const unsigned long id = gdk_x11_window_get_xid(gtk_widget_get_window(w));
        XClassHint hint{};
        if (!XGetClassHint(gdk_x11_display_get_xdisplay(gdk_display_get_default()), id, &hint)) continue;
        out.push_back({id, hint.res_class ? hint.res_class : ""});
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    g_list_free(toplevels);
    return out;
}

std::set<std::string> classes() {
    std::set<std::string> out;
    for (const TrayWindow& w : trayWindows()) out.insert(w.cls);
    return out;
}

LabelSegment segment(MenuBarItemType kind, const std::string& label, const std::string& value) {
    LabelSegment seg;
    seg.kind = kind;
    seg.label = label;
    seg.value = value;
    seg.color_hex = "#00FF00";
    return seg;
}

}  // namespace

TEST(TrayIcons, OneWindowPerReadingMadeAnewOnlyWhenTheReadingsChange) {
    if (!testutil::gtkReady()) GTEST_SKIP() << "no display";
    testutil::TempDir dir;
    PanelLabel label(dir.path());
    int clicks = 0;
    TrayIcons tray(label, nullptr, [&](MenuBarItemType, int, int) { ++clicks; });
    const std::vector<CoreUsage> cores(4);

    LabelSegment mem = segment(MenuBarItemType::MemoryFree, "MEM:", "1.2G");
    LabelSegment cpu = segment(MenuBarItemType::CpuPercent, "CPU:", "5%");
    tray.show({{&mem, "Memory 1.2G"}, {&cpu, "CPU 5%"}}, cores);
    testutil::drainEvents();
    EXPECT_EQ(classes(), (std::set<std::string>{"trevanto-1-memoryFree", "trevanto-2-cpuPercent"}));
    const std::vector<TrayWindow> before = trayWindows();

    // New values keep the windows: a tray would not see the icons move.
    cpu.value = "70%";
    tray.show({{&mem, "Memory 1.2G"}, {&cpu, "CPU 70%"}}, cores);
    testutil::drainEvents();
    std::set<unsigned long> ids_before, ids_after;
    for (const TrayWindow& w : before) ids_before.insert(w.id);
    for (const TrayWindow& w : trayWindows()) ids_after.insert(w.id);
    EXPECT_EQ(ids_after, ids_before);

    // Another order: made anew, named for their new places.
    tray.show({{&cpu, "CPU 70%"}, {&mem, "Memory 1.2G"}}, cores);
    testutil::drainEvents();
    EXPECT_EQ(classes(), (std::set<std::string>{"trevanto-1-cpuPercent", "trevanto-2-memoryFree"}));
    EXPECT_EQ(tray.size(), 2u);

    // No reading on: the program icon alone.
    tray.show({{nullptr, "Trevanto"}}, cores);
    testutil::drainEvents();
    EXPECT_EQ(classes(), (std::set<std::string>{"trevanto-program"}));

    tray.clear();
    testutil::drainEvents();
    EXPECT_TRUE(trayWindows().empty());
    EXPECT_EQ(tray.size(), 0u);
    EXPECT_EQ(clicks, 0);
}
