/*
 * Checks how the program recognises the desktop panel that shows its tray items and what it
 * derives from that answer. A process's name, exe link and command line lead to a host kind; the
 * kind, with a version or a panel height, then decides the drawing style, the icon size in pixels
 * and the order of the icons. Further tests cover the inputs around this: LXQt's configured icon
 * size, a shell extension's version and the items a watcher fails to list. The tests share no
 * state, and those that need files build a scratch tree and pass its root to the code.
 */
#include "panel/panel_host.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_tree.h"

TEST(PanelHost, HostFromWatcherProcess) {
    // The strings have the shape the kernel gives them: comm ends in a newline. In cmdline a space
    // stands where /proc has a NUL between arguments.
    struct Case {
        const char* comm;
        const char* exe;
        const char* cmdline;
        HostKind kind;
    };
    // Rows with an empty exe and cmdline show that comm alone can settle the host. The number in
    // "panel-6-systray" is free, as 12 works too, but the name must end there: "panel-6-systrayx"
    // is unknown. "status-notifier" fills the 15 characters of comm and stays unknown even with
    // its full exe path.
    const Case cases[] = {
        {"plasmashell\n", "/usr/bin/plasmashell", "plasmashell ", HostKind::Plasma},
        {"kded5\n", "/usr/bin/kded5", "kded5 ", HostKind::Plasma},
        {"kded6\n", "", "", HostKind::Plasma},
        {"xfce4-panel\n", "/usr/bin/xfce4-panel", "", HostKind::Xfce},
        // Xfce's tray plugin runs in a wrapper that owns the watcher.
        {"panel-6-systray\n", "/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0",
         "/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0 "
         "/usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/libsystray.so 6 ",
         HostKind::Xfce},
        {"panel-12-systray\n", "", "", HostKind::Xfce},
        {"lxqt-panel\n", "/usr/bin/lxqt-panel", "", HostKind::Lxqt},
        {"gnome-shell\n", "/usr/bin/gnome-shell", "", HostKind::Gnome},
        {"waybar\n", "/usr/bin/waybar", "", HostKind::Waybar},
        {".waybar-wrapped\n", "/nix/store/abc-waybar/bin/waybar", "", HostKind::Waybar},
        {"gtk-sni-tray-st\n", "/usr/bin/gtk-sni-tray-standalone", "", HostKind::SniTray},
        // MATE's applet: comm cut to 15 characters.
        {"notification-ar\n", "/usr/lib/mate-panel/notification-area-applet", "", HostKind::Mate},
        {"notification-ar\n", "", "", HostKind::Mate},
        {"mate-panel\n", "/usr/bin/mate-panel", "", HostKind::Mate},
        {"xapp-sn-watcher\n", "/usr/libexec/xapps/sn-watcher/xapp-sn-watcher", "", HostKind::Cinnamon},
        {"budgie-panel\n", "/usr/bin/budgie-panel", "", HostKind::Budgie},
        {"status-notifier\n", "/usr/bin/status-notifier-watcher", "", HostKind::Unknown},
        {"panel-6-systrayx\n", "", "", HostKind::Unknown},
        {"", "", "", HostKind::Unknown},
    };
    // Two rows share the comm "notification-ar", so the message prints exe as well to tell them
    // apart.
    for (const Case& c : cases) EXPECT_EQ(hostFromProcess(c.comm, c.exe, c.cmdline), c.kind) << c.comm << c.exe;
}

TEST(PanelHost, StyleByHostAndSetting) {
    using S = PanelStyle;
    EXPECT_EQ(autoPanelStyle(HostKind::Xfce, 0), S::Tiles);
    EXPECT_EQ(autoPanelStyle(HostKind::Plasma, 0), S::Tiles);
    EXPECT_EQ(autoPanelStyle(HostKind::Lxqt, 0), S::Tiles);
    // The version matters for GNOME: 46 still gets text and 47 is the first here to get an image.
    // An unknown version, 0, falls on the text side.
    EXPECT_EQ(autoPanelStyle(HostKind::Gnome, 46), S::Text);
    EXPECT_EQ(autoPanelStyle(HostKind::Gnome, 0), S::Text);  // version unknown
    EXPECT_EQ(autoPanelStyle(HostKind::Gnome, 47), S::Image);
    EXPECT_EQ(autoPanelStyle(HostKind::Waybar, 0), S::Image);
    EXPECT_EQ(autoPanelStyle(HostKind::SniTray, 0), S::Image);
    EXPECT_EQ(autoPanelStyle(HostKind::Unknown, 0), S::Image);
    EXPECT_EQ(autoPanelStyle(HostKind::Mate, 0), S::Text);
    EXPECT_EQ(autoPanelStyle(HostKind::Cinnamon, 0), S::Tiles);
    EXPECT_EQ(autoPanelStyle(HostKind::Budgie, 0), S::Tiles);

    // A named style wins over the host's own: Xfce would get tiles by itself, yet "image" and
    // "text" are obeyed.
    EXPECT_EQ(resolvePanelStyle("image", HostKind::Xfce, 0), S::Image);
    EXPECT_EQ(resolvePanelStyle("text", HostKind::Xfce, 0), S::Text);
    EXPECT_EQ(resolvePanelStyle("tiles", HostKind::Waybar, 0), S::Tiles);
    EXPECT_EQ(resolvePanelStyle("auto", HostKind::Xfce, 0), S::Tiles);
    // An unrecognised setting acts like "auto", so GNOME at 46 gives text, as above.
    EXPECT_EQ(resolvePanelStyle("bogus", HostKind::Gnome, 46), S::Text);

    EXPECT_TRUE(hostTakesIconPath(HostKind::Xfce));
    EXPECT_FALSE(hostTakesIconPath(HostKind::Unknown));
    // Taking an icon by path and reading that path again are separate questions, so a change to
    // one answer must not be assumed to carry over to the other.
    EXPECT_TRUE(hostRereadsIconPath(HostKind::Xfce));
    EXPECT_FALSE(hostRereadsIconPath(HostKind::Plasma));
    // The panel height is in logical pixels, while the resulting cell is in device pixels. Xfce at
    // 28 has a cell of 22, and at scale 2 it becomes 44.
    struct Cell {
        HostKind host;
        int panel, scale, cell;
    };
    // Xfce's cell stops growing at 22 and does not fall below 16, even for a panel of 8. A scale
    // of 0 counts as 1, so the last row gives 22 and not 0.
    const Cell cells[] = {
        {HostKind::Xfce, 28, 1, 22},
        {HostKind::Xfce, 29, 1, 22},
        {HostKind::Xfce, 24, 1, 18},
        {HostKind::Xfce, 8, 1, 16},
        {HostKind::Waybar, 40, 1, 16},
        {HostKind::Plasma, 44, 1, 22},
        // LXQt shrinks to its icon size (22 unless configured), whatever
        // the panel's height.
        {HostKind::Lxqt, 32, 1, 22},
        {HostKind::Lxqt, 200, 1, 22},
        {HostKind::Cinnamon, 40, 1, 24},
        {HostKind::Cinnamon, 26, 1, 20},
        {HostKind::Mate, 24, 1, 22},
        // A HiDPI output: twice the pixels of the logical size.
        {HostKind::Xfce, 56 / 2, 2, 44},
        {HostKind::Cinnamon, 40, 2, 48},
        {HostKind::Plasma, 44, 2, 44},
        {HostKind::Xfce, 28, 0, 22},
    };
    for (const Cell& c : cells)
        EXPECT_EQ(hostIconCell(c.host, c.panel, c.scale), c.cell)
            << hostKindName(c.host) << " " << c.panel << " at " << c.scale;
    // Without a display the scale is 1.
    EXPECT_TRUE(hostTakesWidePixmap(HostKind::Waybar));
    EXPECT_FALSE(hostTakesWidePixmap(HostKind::Xfce));
    EXPECT_TRUE(hostListsNewestFirst(HostKind::Xfce));
    EXPECT_TRUE(hostListsNewestFirst(HostKind::Gnome));
    EXPECT_FALSE(hostListsNewestFirst(HostKind::Waybar));
    // Leaving the scale out must give the same cell as scale 1 in the table.
    EXPECT_EQ(hostIconCell(HostKind::Xfce, 28), 22);
}

TEST(PanelHost, RowsOfIconsReadInSettingsOrder) {
    // Xfce stacks rows of its 22 px icons while they fit the panel.
    EXPECT_EQ(hostIconRows(HostKind::Xfce, 28), 1);
    EXPECT_EQ(hostIconRows(HostKind::Xfce, 43), 1);
    // The count is the height divided by 22, rounded down: 43 holds one row, 44 two and 66 three.
    EXPECT_EQ(hostIconRows(HostKind::Xfce, 44), 2);
    EXPECT_EQ(hostIconRows(HostKind::Xfce, 48), 2);
    EXPECT_EQ(hostIconRows(HostKind::Xfce, 66), 3);
    // A height of 0 still counts as one row, so callers never get zero rows.
    EXPECT_EQ(hostIconRows(HostKind::Xfce, 0), 1);
    // Hosts that do not stack stay at one row, even at heights where Xfce would have two.
    EXPECT_EQ(hostIconRows(HostKind::Plasma, 48), 1);
    EXPECT_EQ(hostIconRows(HostKind::Gnome, 64), 1);
    struct Case {
        size_t n;
        int rows;
        // Entry i is the place, counted column by column, that is read as number i. Seven icons in
        // three rows fill the columns 0 1 2, 3 4 5 and 6, so they read 0 3 6, then 1 4, then 2 5.
        // Zero rows are treated as one.
        std::vector<size_t> places;
    };
    // Two rows of five, filled column by column, read CPU, bars, NET on
    // top and MEM, SWP below: places 0 2 4, then 1 3.
    const Case cases[] = {
        {5, 2, {0, 2, 4, 1, 3}},
        {6, 2, {0, 2, 4, 1, 3, 5}},
        {7, 3, {0, 3, 6, 1, 4, 2, 5}},
        {5, 1, {0, 1, 2, 3, 4}},
        {1, 2, {0}},
        {0, 2, {}},
        {3, 0, {0, 1, 2}},
    };
    // The vector starts with stale values and is reused for each case, which shows that the
    // function replaces its content and does not append. The case with no icons must empty it.
    std::vector<size_t> out = {9, 9};
    for (const Case& c : cases) {
        readingOrderPlaces(c.n, c.rows, out);
        EXPECT_EQ(out, c.places) << c.n << " in " << c.rows << " rows";
    }
}

TEST(PanelHost, LxqtIconSizeFromItsConfiguration) {
    struct Case {
        const char* conf;
        int size;
    };
    // Spaces around the equals sign and CRLF line ends are accepted. Zero means that no usable
    // size was found: trailing characters as in "22x", a value as large as 99999 and an empty
    // value are rejected whole, not cut or clamped.
    const Case cases[] = {
        {"[General]\niconTheme=\n\n[panel1]\nalignment=-1\niconSize=32\nlineCount=1\n", 32},
        {"[panel1]\r\niconSize = 48\r\n", 48},
        // The first panel's; an entry of another section does not count.
        {"[General]\niconSize=40\n[panel1]\nsize=32\n[panel2]\niconSize=16\n", 0},
        {"[panel1]\niconSize=22x\n", 0},
        {"[panel1]\niconSize=99999\n", 0},
        {"[panel1]\niconSize=\n", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(lxqtIconSize(c.conf), c.size) << c.conf;

    // The files are added from the weakest source to the strongest: built-in 22, then the system
    // file, then the user's. Each step must override the one before, so writing the user's file
    // first would hide the system one. Both paths are looked up below the given root.
    ScratchTree tree;
    EXPECT_EQ(lxqtConfiguredIconSize(tree.root(), "/home/u/.config"), 22);
    tree.write("usr/share/lxqt/panel.conf", "[panel1]\niconSize=24\n");
    EXPECT_EQ(lxqtConfiguredIconSize(tree.root(), "/home/u/.config"), 24);
    tree.write("home/u/.config/lxqt/panel.conf", "[panel1]\niconSize=36\n");
    EXPECT_EQ(lxqtConfiguredIconSize(tree.root(), "/home/u/.config"), 36);
}

TEST(PanelHost, ExtensionVersionFromInfo) {
    auto info = [](const char* text) {
        return g_variant_ref_sink(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr));
    };
    struct Case {
        const char* text;
        int version;
    };
    // The version may arrive as a double, an integer or a string, and a missing or negative one
    // gives 0. The empty dictionary needs its type written out, because the parser has no entry to
    // infer it from.
    const Case cases[] = {
        {"{'uuid': <'ubuntu-appindicators@ubuntu.com'>, 'version': <46.0>}", 46},
        {"{'version': <47>}", 47},
        {"{'version': <'58'>}", 58},
        {"{'uuid': <'x'>}", 0},  // not installed: an empty answer
        {"@a{sv} {}", 0},
        {"{'version': <-3.0>}", 0},
    };
    for (const Case& c : cases) {
        GVariant* v = info(c.text);
        ASSERT_NE(v, nullptr) << c.text;
        EXPECT_EQ(extensionVersionFrom(v), c.version) << c.text;
        g_variant_unref(v);
    }
    EXPECT_EQ(extensionVersionFrom(nullptr), 0);
}

TEST(PanelHost, ItemsTheWatcherDoesNotList) {
    // The second path begins with the first, so comparing by prefix would confuse the two items.
    // An entry for the longer path must leave the shorter one missing, as the last case checks.
    const std::string a = "/StatusNotifierItem", b = "/StatusNotifierItem/2";
    using V = std::vector<std::string>;
    struct Case {
        V listed;
        V missing;
    };
    const Case cases[] = {
        {{}, {a, b}},
        {{":1.10" + a, ":1.10" + b}, {}},
        {{":1.10" + a}, {b}},
        // GNOME's form.
        {{":1.10@" + a, ":1.10@" + b}, {}},
        // A bare bus name stands for all of that connection's items.
        {{":1.10"}, {}},
        // Another connection's items, and a name that only starts like ours.
        {{":1.1" + a, ":1.100" + a, ":1.100", ":1.10" + a + "x"}, {a, b}},
        {{"org.kde.StatusNotifierItem-42-1", ":1.10/StatusNotifierItem/2"}, {a}},
    };
    for (const Case& c : cases) EXPECT_EQ(unlistedItems(c.listed, ":1.10", {a, b}), c.missing);
    // Without a name of our own there is nothing to tell.
    EXPECT_TRUE(unlistedItems({}, "", {a}).empty());
}

// The watcher owner's process is read under the given root: the exe link
// first, then comm and the command line; a process that is gone is unknown.
TEST(PanelHost, HostOfProcessUnderRoot) {
    ScratchTree tree;
    tree.write("proc/100/comm", "bash\n");
    // The exe link contradicts comm, which says "bash", so the Plasma answer below proves that the
    // link wins. The link's text is what counts; its target need not exist. The comm file is
    // written first because the link needs the proc/100 directory.
    std::filesystem::create_symlink("/usr/bin/plasmashell", tree.path("proc/100/exe"));
    tree.write("proc/200/comm", "xfce4-panel\n");
    // This comm names no panel, so Xfce can only be recognised from the plugin path in the command
    // line.
    tree.write("proc/300/comm", "wrapper-2.0\n");
    using namespace std::string_literals;
    // The s suffix keeps the NULs inside the string; a plain literal would end at the first one,
    // after "wrapper". The literal is split before the 6 because "\06" would be read as a single
    // octal escape.
    tree.write("proc/300/cmdline",
               "wrapper\0/usr/lib/xfce4/panel/plugins/libsystray.so\0"
               "6\0"s);
    EXPECT_EQ(hostOfProcess(tree.root(), 100), HostKind::Plasma);
    EXPECT_EQ(hostOfProcess(tree.root(), 200), HostKind::Xfce);
    // A root with a trailing slash must work as well as one without.
    EXPECT_EQ(hostOfProcess(tree.root() + "/", 300), HostKind::Xfce);
    EXPECT_EQ(hostOfProcess(tree.root(), 400), HostKind::Unknown);
}
