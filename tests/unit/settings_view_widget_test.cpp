/*
 * Builds the settings page on a real Settings and SystemInfo, finds its widgets by name, operates
 * them as a user would and checks the stored values, the file text, the callbacks and the layout.
 * The SettingsPage fixture supplies a private settings directory and a made-up system root; the
 * SettingsPageText tests call static functions of SettingsView and need no widgets. The language
 * is global state and has to be set before a view is built, so tests that change it go back to
 * English at the end. The page and the footer with the Apply button are separate widget trees, and
 * a test has to destroy both.
 */
#include "popup/settings_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/l10n.h"
#include "config/settings.h"
#include "gtk_test_util.h"
#include "measure/system_info.h"
#include "test_util.h"
#include "view_test_util.h"

using testutil::ScopedEnv;
using testutil::TempDir;
using viewtest::named;

namespace {

// Returns the widget only if exactly one has the name; none or several both give nullptr. Called
// on a single row it finds that row's own control, since the rows use the same names.
GtkWidget* one(GtkWidget* w, const char* name) {
    auto v = named(w, name);
    return v.size() == 1 ? v[0] : nullptr;
}

std::string comboText(GtkWidget* combo) {
    // GTK returns a newly allocated string, or NULL when no entry is active. It is copied and then
    // freed, and NULL becomes an empty string.
    gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
    std::string s = t ? t : "";
    g_free(t);
    return s;
}

// Reads the font weight from the label's first attribute range, or 0 if that range sets none. The
// attribute is not a copy, so its value is taken before the iterator is destroyed.
int labelWeight(GtkWidget* label) {
    PangoAttrList* attrs = gtk_label_get_attributes(GTK_LABEL(label));
    PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
    auto* w = reinterpret_cast<PangoAttrInt*>(pango_attr_iterator_get(it, PANGO_ATTR_WEIGHT));
    int weight = w ? w->value : 0;
    pango_attr_iterator_destroy(it);
    return weight;
}

// A settings directory of its own, and a root with two network interfaces
// (eth0 up) and two graphics cards.
class SettingsPage : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a usable GTK the test body is not run at all, as a fatal failure in SetUp skips
        // it.
        ASSERT_TRUE(testutil::gtkReady());
        L10n::setLanguage("en");
        namespace fs = std::filesystem;
        // Lays both fixture trees over each other in one root, so a single SystemInfo sees network
        // interfaces and graphics cards. Files present in both are taken from the second.
        for (const char* fx : {"net_basic", "gpu-amd-two"})
            fs::copy(testutil::fixtureDir(fx), root.path(),
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        // Takes away interfaces the network fixture brings along, so the list is down to the two
        // the tests count on.
        fs::remove_all(root.path() + "/sys/class/net/docker0");
        fs::remove_all(root.path() + "/sys/class/net/lo");
    }
    // Handles events still queued while the fixture's directories and environment are in place;
    // its members are destroyed only after this.
    void TearDown() override { testutil::drainEvents(); }

    // Reads the disk anew on each call, so a check made right after a click proves that the click
    // itself saved.
    std::string file() const { return testutil::readFile(config.path() + "/Trevanto/settings.conf"); }
    void writeSettings(const std::string& text) {
        testutil::writeFile(config.path() + "/Trevanto/settings.conf", text);
    }

    TempDir config;
    // Initialised from config, which therefore has to be declared above it.
    ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
    ScopedEnv path{"PATH", "/nonexistent"};  // no lspci, no nvidia-smi
    TempDir root;
};

TEST_F(SettingsPage, ItemRowsMoveToggleAndRecolour) {
    Settings settings;
    SystemInfo info(root.path());
    int changes = 0;
    // Set before the view is built, so that a save caused by filling the widgets would be counted
    // as well.
    settings.on_change = [&] { ++changes; };
    SettingsView view(settings, info);
    GtkWidget* page = view.widget();
    EXPECT_EQ(changes, 0) << "building the page writes nothing";
    EXPECT_FALSE(testutil::exists(config.path() + "/Trevanto/settings.conf"));

    auto rows = named(page, "item-row");
    ASSERT_EQ(rows.size(), 8u);
    // Both lists follow the order of the rows. The first row cannot go up and the last cannot go
    // down, so those two buttons are insensitive.
    auto ups = named(page, "up"), downs = named(page, "down");
    EXPECT_FALSE(gtk_widget_get_sensitive(ups.front()));
    EXPECT_TRUE(gtk_widget_get_sensitive(ups[1]));
    EXPECT_FALSE(gtk_widget_get_sensitive(downs.back()));
    EXPECT_TRUE(gtk_widget_get_sensitive(downs.front()));
    // Every row but the CPU bars (the second) has a colour button.
    EXPECT_EQ(named(page, "colour").size(), 7u);
    EXPECT_EQ(one(rows[1], "colour"), nullptr);
    // The colour chooser sits in the button's popover, inside the popup,
    // made when the popover first shows.
    auto chooserOf = [](GtkWidget* button) -> GtkWidget* {
        GtkPopover* popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(button));
        if (!popover) return nullptr;
        // Showing the popover is what makes the chooser. It stays the popover's child after
        // hiding, so the returned pointer can still be used.
        gtk_widget_show(GTK_WIDGET(popover));
        GtkWidget* chooser = gtk_bin_get_child(GTK_BIN(popover));
        gtk_widget_hide(GTK_WIDGET(popover));
        return chooser;
    };
    // Has to run before the first chooserOf call, which would create the chooser whose absence is
    // checked here.
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(gtk_menu_button_get_popover(GTK_MENU_BUTTON(one(rows[0], "colour"))))),
              nullptr);
    ASSERT_TRUE(GTK_IS_COLOR_CHOOSER(chooserOf(one(rows[0], "colour"))));
    GdkRGBA rgba;
    // Nothing is stored yet, so the chooser opens with the built-in colour of the first row,
    // CpuPercent.
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooserOf(one(rows[0], "colour"))), &rgba);
    EXPECT_EQ(SettingsView::colourText(rgba.red, rgba.green, rgba.blue), "#FF6EB4");
    // The button keeps its size: no row stretches it.
    for (GtkWidget* button : named(page, "colour")) EXPECT_EQ(gtk_widget_get_valign(button), GTK_ALIGN_CENTER);

    // Moving the second row up.
    gtk_button_clicked(GTK_BUTTON(ups[1]));
    EXPECT_EQ(settings.items()[0].type, MenuBarItemType::CpuBars);
    EXPECT_NE(file().find("[items]\ncpuBars=true\ncpuPercent=true\n"), std::string::npos) << file();
    // A move rebuilds the rows, so the widgets found before it are out of date and have to be
    // looked up again.
    rows = named(page, "item-row");
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(one(rows[0], "name"))), std::string("CPU Bars"));
    EXPECT_FALSE(gtk_widget_get_sensitive(one(rows[0], "up")));

    // Switching a row off saves at once; the label keeps its weight until a rebuild.
    int before = changes;
    // After the move the order is CpuBars, CpuPercent, Temperature, GpuPercent, so row 2 is
    // Temperature.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(one(rows[2], "check")), FALSE);
    EXPECT_EQ(changes, before + 1);
    EXPECT_NE(file().find("temperature=false\n"), std::string::npos);
    EXPECT_EQ(labelWeight(one(rows[2], "name")), 500);
    // Moving GpuPercent up forces a rebuild and pushes Temperature down to row 3, where it now
    // shows the lighter weight and the style of a switched-off row.
    gtk_button_clicked(GTK_BUTTON(one(rows[3], "up")));
    rows = named(page, "item-row");
    EXPECT_EQ(labelWeight(one(rows[3], "name")), 400);
    EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(rows[3]), "setting-row-off"));

    // A colour chosen in a row's chooser: saved, and the row's dot and
    // swatch show it, the same colour.
    GtkWidget* row = one(rows[0], "colour") ? rows[0] : rows[1];
    GdkRGBA red = {1.0, 0.0, 0.0, 1.0};
    // The first row is now CpuBars, which has no colour button, so row is the second one,
    // CpuPercent; that is the key looked for in the file. Setting the chooser's colour is enough
    // to save it, with no further confirmation.
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooserOf(one(row, "colour"))), &red);
    EXPECT_NE(file().find("cpuPercent=#FF0000"), std::string::npos) << file();
    auto pixel = [](GtkWidget* area) {
        const int w = 16, h = 16;
        // The area gets a fixed 16 by 16 allocation, so its draw handler paints a known size into
        // an image in memory and nothing has to be on the screen.
        GtkAllocation alloc{0, 0, w, h};
        gtk_widget_size_allocate(area, &alloc);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(surface);
        gboolean ret = FALSE;
        g_signal_emit_by_name(area, "draw", cr, &ret);
        cairo_destroy(cr);
        // Cairo may still hold back drawing; the flush makes the pixel data complete before it is
        // read directly.
        cairo_surface_flush(surface);
        const auto* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        // Picks the pixel at column 6, row 6, inside the shape rather than at its edge. The stride
        // counts bytes and may exceed 16 times 4, so rows are stepped by it. RGB24 keeps each
        // pixel in 32 bits with the top eight unused, hence the mask.
        uint32_t px = *reinterpret_cast<const uint32_t*>(data + 6 * stride + 6 * 4) & 0xFFFFFF;
        cairo_surface_destroy(surface);
        return px;
    };
    EXPECT_EQ(pixel(one(row, "dot")), 0xFF0000u);
    EXPECT_EQ(pixel(one(row, "swatch")), 0xFF0000u);

    // The page was never put into a window, so nothing else destroys it.
    gtk_widget_destroy(page);
    gtk_widget_destroy(view.applyFooter());
}

// The CPU bars row has no colour button; its check box stands in the same
// column as every other row's.
TEST_F(SettingsPage, CheckBoxesShareOneColumn) {
    Settings settings;
    SystemInfo info(root.path());
    SettingsView view(settings, info);
    // Positions exist only after a layout, which needs a window; an offscreen one gives that
    // without showing anything.
    GtkWidget* window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 600);
    gtk_container_add(GTK_CONTAINER(window), view.widget());
    gtk_widget_show_all(window);
    testutil::drainEvents();
    auto rows = named(view.widget(), "item-row");
    ASSERT_EQ(rows.size(), 8u);
    std::vector<int> xs;
    for (GtkWidget* row : rows) {
        int x = -1, y = -1;
        // Converts the box's top left corner to page coordinates, because an allocation alone
        // cannot be compared across different parents. It fails if the two widgets have no common
        // ancestor.
        ASSERT_TRUE(gtk_widget_translate_coordinates(one(row, "check"), view.widget(), 0, 0, &x, &y));
        xs.push_back(x);
    }
    for (size_t i = 1; i < xs.size(); ++i) EXPECT_EQ(xs[i], xs[0]) << "row " << i;
    // Takes the page inside it along, but not the footer, which was never added to this window.
    gtk_widget_destroy(window);
    gtk_widget_destroy(view.applyFooter());
}

// The entries keep their order whatever the panel is: automatic, image, text, tiles. A style the
// panel cannot show is marked in its text but not removed, so an index means the same style
// everywhere. The automatic entry names its choice only when the first argument is true.
TEST(SettingsPageText, PanelStyleSaysWhatAutoChose) {
    L10n::setLanguage("en");
    using E = std::vector<std::string>;
    EXPECT_EQ(SettingsView::panelStyleEntries(false, HostKind::Unknown, 0), (E{"Automatic", "Image", "Text", "Tiles"}));
    EXPECT_EQ(SettingsView::panelStyleEntries(true, HostKind::Xfce, 0),
              (E{"Automatic (Tiles)", "Image", "Text", "Tiles"}));
    EXPECT_EQ(SettingsView::panelStyleEntries(true, HostKind::Gnome, 46),
              (E{"Automatic (Text)", "Image (not shown by this panel)", "Text", "Tiles"}));
    // Gnome and Mate both resolve to Text, but only for Gnome is the image marked as not shown, so
    // the choice and the marks are checked apart.
    EXPECT_EQ(SettingsView::panelStyleEntries(true, HostKind::Mate, 0),
              (E{"Automatic (Text)", "Image", "Text", "Tiles"}));
    EXPECT_EQ(SettingsView::panelStyleEntries(true, HostKind::Plasma, 0),
              (E{"Automatic (Tiles)", "Image", "Text (not shown by this panel)", "Tiles"}));
    EXPECT_EQ(SettingsView::panelStyleEntries(true, HostKind::SniTray, 0),
              (E{"Automatic (Image)", "Image", "Text", "Tiles (not shown by this panel)"}));
    L10n::setLanguage("de");
    // The style in brackets is translated together with the word for automatic.
    EXPECT_EQ(SettingsView::panelStyleEntries(true, HostKind::Cinnamon, 0)[0], "Automatisch (Kacheln)");
    L10n::setLanguage("en");
}

// Each channel is limited to 0..1, multiplied by 255 and cut, not rounded: 0.999 gives 254.7 and
// so FE, 0.5 gives 127.5 and so 7F, 0.004 gives 1.02 and so 01. The values -0.1 and 1.5 end up as
// 00 and FF.
TEST(SettingsPageText, ColourTextTruncates) {
    const struct {
        double r, g, b;
        const char* text;
    } cases[] = {
        {1, 0, 0, "#FF0000"},
        {0.999, 0.5, 0, "#FE7F00"},
        {0, 0, 1, "#0000FF"},
        {-0.1, 1.5, 0.004, "#00FF01"},
    };
    for (const auto& c : cases) EXPECT_EQ(SettingsView::colourText(c.r, c.g, c.b), c.text);
}

// Compares the languages that would take effect, not the stored strings: an empty value and "auto"
// both mean automatic, so going from one to the other is no change and needs no restart.
TEST(SettingsPageText, LanguageChange) {
    const struct {
        const char* stored;
        const char* chosen;
        bool changed;
    } cases[] = {
        {"", "", false},     {"", "de", true},     {"de", "de", false}, {"de", "", true},
        {"auto", "", false}, {"auto", "fr", true}, {"de", "fr", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsView::languageChanged(c.stored, c.chosen), c.changed) << c.stored << "/" << c.chosen;
    EXPECT_TRUE(SettingsView::languageChanged("xx", "de")) << "an unknown stored code runs as automatic";
    EXPECT_FALSE(SettingsView::languageChanged("xx", ""));
    // Entry 0 is the automatic one. Entry 45 lies just past the 44 languages and gives the same
    // empty code instead of reading beyond the list.
    EXPECT_EQ(SettingsView::languageForEntry(0), "");
    EXPECT_EQ(SettingsView::languageForEntry(45), "");

    // Entries 1..44 follow the languages' own names in the user's collation,
    // whatever their codes.
    const auto order = SettingsView::languageOrder();
    ASSERT_EQ(order.size(), 44u);
    std::vector<std::string> codes;
    for (size_t i = 0; i < order.size(); ++i) {
        // The automatic entry comes first in the combo, so a language's entry number is its place
        // in the order plus one.
        EXPECT_EQ(SettingsView::languageForEntry(static_cast<int>(i) + 1), order[i].code);
        codes.push_back(order[i].code);
        if (i > 0) {
            EXPECT_LE(g_utf8_collate(order[i - 1].native_name.c_str(), order[i].native_name.c_str()), 0)
                << order[i - 1].native_name << " before " << order[i].native_name;
        }
    }
    // Gives the position of a code in the order; a code that is not there gives 44, one past the
    // last.
    auto at = [&](const char* code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
    EXPECT_LT(at("de"), at("en"));  // Deutsch, English
    EXPECT_LT(at("fr"), at("fi"));  // Français before Suomi, not after فارسی
    EXPECT_LT(at("fi"), at("fa"));
}

TEST_F(SettingsPage, CombosStoreAndApply) {
    // Has to be written before Settings is constructed, since the file is read at that point.
    writeSettings("[general]\ntheme=light\nselectedGPU=AMD Radeon\n");
    Settings settings;
    SystemInfo info(root.path());
    int themeChanges = 0;
    settings.on_theme_change = [&] { ++themeChanges; };
    SettingsView view(settings, info);
    GtkWidget* page = view.widget();

    GtkWidget* theme = one(page, "theme");
    // Shows that the stored theme is preselected: light is entry 1, dark entry 2.
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(theme)), 1);
    gtk_combo_box_set_active(GTK_COMBO_BOX(theme), 2);
    EXPECT_EQ(settings.theme(), "dark");
    EXPECT_EQ(themeChanges, 1);
    EXPECT_NE(file().find("theme=dark\n"), std::string::npos);

    GtkWidget* gpu = one(page, "gpu");
    ASSERT_EQ(info.gpus().size(), 2u);
    // The card is stored by its name, not by its place in the list, so the choice does not depend
    // on the order of detection.
    gtk_combo_box_set_active(GTK_COMBO_BOX(gpu), 1);
    EXPECT_EQ(settings.selectedGPU(), info.gpus()[1].name);
    EXPECT_NE(file().find("selectedGPU=" + info.gpus()[1].name + "\n"), std::string::npos);

    // Nothing stored: the interface being measured is preselected; up ones are marked.
    GtkWidget* net = one(page, "network");
    std::string measured = info.selectedNetInterface();
    ASSERT_FALSE(measured.empty());
    // Tests for a prefix, because the entry may carry " (up)" after the interface name.
    EXPECT_EQ(comboText(net).rfind(measured, 0), 0u);
    auto ifaces = info.networkService().listInterfaces();
    int other = -1;
    // The combo's entries follow the order of listInterfaces, which is what lets an index into
    // ifaces select an entry further down.
    for (size_t i = 0; i < ifaces.size(); ++i) {
        gchar* t = nullptr;
        GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(net));
        GtkTreeIter it;
        gtk_tree_model_iter_nth_child(model, &it, nullptr, static_cast<int>(i));
        // GTK hands out a copy of the string, which has to be freed; the -1 ends the list of
        // columns.
        gtk_tree_model_get(model, &it, 0, &t, -1);
        EXPECT_EQ(std::string(t), ifaces[i].is_up ? ifaces[i].name + " (up)" : ifaces[i].name);
        g_free(t);
        // Remembers an interface other than the measured one, because selecting the active entry
        // again would change nothing and prove nothing.
        if (ifaces[i].name != measured) other = static_cast<int>(i);
    }
    ASSERT_GE(other, 0);
    gtk_combo_box_set_active(GTK_COMBO_BOX(net), other);
    EXPECT_EQ(settings.selectedNetwork(), ifaces[static_cast<size_t>(other)].name);
    // The choice reaches the running measurement at once as well as the settings, with no restart
    // in between.
    EXPECT_EQ(info.selectedNetInterface(), ifaces[static_cast<size_t>(other)].name);

    GtkWidget* style = one(page, "panel-style");
    gtk_combo_box_set_active(GTK_COMBO_BOX(style), 3);
    EXPECT_EQ(settings.panelStyle(), "tiles");

    gtk_widget_destroy(page);
    gtk_widget_destroy(view.applyFooter());
}

// The wheel over a combo scrolls the page and leaves the combo alone.
TEST_F(SettingsPage, WheelOverComboScrollsThePage) {
    Settings settings;
    SystemInfo info(root.path());
    SettingsView view(settings, info);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* sw = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(sw), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(sw), view.widget());
    gtk_container_add(GTK_CONTAINER(window), sw);
    // The window is only 200 pixels high, less than the page, so there is something to scroll.
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 200);
    gtk_widget_show_all(window);
    // Showing a real window takes several rounds with the display server. Twenty rounds of 5 ms
    // let it be mapped and laid out before its scroll range is used.
    for (int i = 0; i < 20; ++i) testutil::drainEvents(), g_usleep(5000);

    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(sw));
    for (const char* name : {"theme", "language", "network"}) {
        GtkWidget* combo = one(view.widget(), name);
        int active = gtk_combo_box_get_active(GTK_COMBO_BOX(combo));
        double before = gtk_adjustment_get_value(adj);
        GdkEvent* ev = gdk_event_new(GDK_SCROLL);
        // gdk_event_free releases the event's window, so the event needs a reference of its own;
        // without it the combo's window would lose one that it still holds.
        ev->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(combo)));
        // Scrolls back up if the page has already moved and down otherwise. At position 0 a scroll
        // up could not move it, and the last check would fail for the wrong reason.
        ev->scroll.direction = before > 0 ? GDK_SCROLL_UP : GDK_SCROLL_DOWN;
        // An event made by hand has no device, so it gets the seat's pointer, as a real wheel
        // event would have.
        gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
        gboolean handled = FALSE;
        g_signal_emit_by_name(combo, "scroll-event", ev, &handled);
        gdk_event_free(ev);
        testutil::drainEvents();
        // Being handled is not enough by itself, since a combo that changed its entry would report
        // that too; the two checks below tell the cases apart.
        EXPECT_TRUE(handled);
        EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(combo)), active) << name;
        EXPECT_NE(gtk_adjustment_get_value(adj), before) << name;
    }
    gtk_widget_destroy(window);
    gtk_widget_destroy(view.applyFooter());
}

// Picking a language only makes a change pending; Apply stores it and asks for the restart. The
// cases cover keeping the entry, moving to and from automatic, and stored values that already run
// as automatic.
TEST_F(SettingsPage, ApplyLanguage) {
    const struct {
        const char* stored;     // settings file value, "" for none
        const char* select;     // entry to pick: native name, or nullptr to keep
        const char* preselect;  // entry shown at first
        bool restarts;
        const char* after;  // stored language after Apply
    } cases[] = {
        {"de", nullptr, "Deutsch", false, "de"},           {"de", "Automatic", "Deutsch", true, ""},
        {"auto", "Automatic", "Automatic", false, "auto"}, {"", "Français", "Automatic", true, "fr"},
        {"xx", nullptr, "Automatic", false, "xx"},  // an unknown code runs, and shows, as automatic
    };
    for (const auto& c : cases) {
        std::string text = "[general]\n";
        if (*c.stored) text += std::string("language=") + c.stored + "\n";
        writeSettings(text);
        Settings settings;
        SystemInfo info(root.path());
        SettingsView view(settings, info);
        int restarts = 0;
        // Counts the requests in place of a real restart.
        view.restart = [&] { ++restarts; };
        GtkWidget* combo = one(view.widget(), "language");
        EXPECT_EQ(comboText(combo), c.preselect) << c.stored;
        EXPECT_FALSE(gtk_widget_get_visible(view.applyFooter())) << "nothing pending yet: " << c.stored;
        if (c.select) {
            GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
            GtkTreeIter it;
            int n = 0;
            // Searches for the entry by its text, because the position of a language depends on
            // the collation of the user's locale.
            for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
                 ok = gtk_tree_model_iter_next(model, &it), ++n) {
                gchar* t = nullptr;
                gtk_tree_model_get(model, &it, 0, &t, -1);
                if (g_strcmp0(t, c.select) == 0) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), n);
                g_free(t);
            }
        }
        // Apply is there, naming the language, only while one is pending.
        GtkWidget* apply = one(view.applyFooter(), "apply");
        EXPECT_EQ(gtk_widget_get_visible(view.applyFooter()), c.restarts) << c.stored;
        if (c.restarts && c.select && std::string(c.select) != "Automatic") {
            EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(apply)), "Restart in " + std::string(c.select));
        }
        // The click is sent even where the footer is hidden. With nothing pending it must neither
        // restart nor touch the stored value, so "auto" and "xx" stay as they are rather than
        // becoming empty.
        gtk_button_clicked(GTK_BUTTON(apply));
        EXPECT_EQ(restarts, c.restarts ? 1 : 0) << c.stored;
        EXPECT_EQ(settings.language(), c.after) << c.stored;
        gtk_widget_destroy(view.widget());
        gtk_widget_destroy(view.applyFooter());
    }
}

// Long translations wrap: in no language does the page ask for more than
// the popup's 392 pixel content row.
TEST_F(SettingsPage, EveryLanguageFitsThePopup) {
    Settings settings;
    SystemInfo info(root.path());
    for (const auto& lang : L10n::available()) {
        // Set before the view is built, and each language gets a view of its own, so the widths
        // measured belong to its texts.
        L10n::setLanguage(lang.code);
        SettingsView view(settings, info);
        int min = 0, nat = 0;
        gtk_widget_get_preferred_width(view.widget(), &min, &nat);
        // Only the minimum counts: GTK does not give a widget less than that, so a larger one
        // would widen the popup. The natural width may be greater, as labels can wrap.
        EXPECT_LE(min, 392) << lang.code;
        gtk_widget_destroy(view.widget());
        gtk_widget_destroy(view.applyFooter());
    }
    L10n::setLanguage("en");
}

}  // namespace

namespace {

// Collects the labels of a widget tree depth first into out, which is added to and not cleared.
// GTK returns a new list of children; the list is freed here, while the widgets still belong to
// their container.
void collectLabels(GtkWidget* w, std::vector<GtkWidget*>& out) {
    if (GTK_IS_LABEL(w)) out.push_back(w);
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* c = children; c; c = c->next) collectLabels(GTK_WIDGET(c->data), out);
        g_list_free(children);
    }
}

// Languages whose long compound words once broke inside a word, laid out
// at the popup's width: every line of every label starts after a blank, a
// cut text has its tooltip, and no row stretches its colour button.
TEST_F(SettingsPage, LabelsBreakBetweenWordsOnly) {
    Settings settings;
    SystemInfo info(root.path());
    for (const char* lang : {"de", "nl", "ru", "sv", "en"}) {
        L10n::setLanguage(lang);
        SettingsView view(settings, info);
        GtkWidget* window = gtk_offscreen_window_new();
        GtkWidget* holder = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // Asks for a width of 392 and leaves the height (-1) to the content, so labels wrap as
        // they do in the popup and rows can grow.
        gtk_widget_set_size_request(holder, 392, -1);
        gtk_box_pack_start(GTK_BOX(holder), view.widget(), FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(window), holder);
        gtk_widget_show_all(window);
        // Wrapping depends on the width a label is given, so the layout may need more than one
        // round to settle before lines are inspected.
        for (int i = 0; i < 3; ++i) {
            testutil::drainEvents();
            g_usleep(20 * 1000);
        }
        std::vector<GtkWidget*> labels;
        collectLabels(view.widget(), labels);
        // Counts the labels that had text, so that an empty or unfinished page cannot pass by
        // giving the loop nothing to check.
        int checked = 0;
        for (GtkWidget* label : labels) {
            PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
            const char* text = pango_layout_get_text(layout);
            if (!text || !*text) continue;
            ++checked;
            // The lines belong to the layout and are not freed here.
            for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) {
                const auto* line = static_cast<PangoLayoutLine*>(l->data);
                // The first line starts at byte 0 and has nothing before it; skipping it also
                // keeps the index below from becoming -1.
                if (line->start_index == 0) continue;
                // start_index counts bytes, not characters. Looking at a single byte still works
                // for Russian text, because in UTF-8 a blank or newline byte never occurs inside a
                // longer character.
                const char before = text[line->start_index - 1];
                EXPECT_TRUE(before == ' ' || before == '\n')
                    << lang << ": \"" << text << "\" breaks inside a word at byte " << line->start_index;
            }
            if (pango_layout_is_ellipsized(layout)) {
                EXPECT_TRUE(gtk_widget_get_has_tooltip(label)) << lang << ": \"" << text << "\" is cut without tooltip";
            }
        }
        EXPECT_GT(checked, 10) << lang;
        // The button keeps the size it asks for, however tall its row grows.
        for (GtkWidget* colour : named(view.widget(), "colour")) {
            int min_w = 0, nat_w = 0, min_h = 0, nat_h = 0;
            gtk_widget_get_preferred_width(colour, &min_w, &nat_w);
            gtk_widget_get_preferred_height(colour, &min_h, &nat_h);
            // Compares the space given with the natural size: in a row made taller by a wrapped
            // label, a stretched button would get more than it asks for.
            EXPECT_EQ(gtk_widget_get_allocated_height(colour), nat_h) << lang;
            EXPECT_EQ(gtk_widget_get_allocated_width(colour), nat_w) << lang;
        }
        gtk_widget_destroy(window);
        gtk_widget_destroy(view.applyFooter());
    }
    L10n::setLanguage("en");
}

}  // namespace
