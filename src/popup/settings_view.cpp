/*
 * Builds the settings page and carries each change from its widgets to Settings. The constructor
 * fills the controls from the stored values and connects their handlers last, then rebuild() makes
 * one row per panel item, again after each move. Handlers find their data either as the signal's
 * argument or as a record hung on the widget under a short key, and most write to Settings at
 * once. Language is the exception: a new choice only shows the footer, whose button stores it and
 * asks for a restart. Each time the page is mapped, the panel style entries are reworded for the
 * current host.
 */
#include "popup/settings_view.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/instance_lock.h"
#include "app/restart.h"
#include "config/l10n.h"
#include "config/settings.h"
#include "measure/network_service.h"
#include "measure/system_info.h"
#include "platform/callback.h"
#include "platform/package_env.h"
#include "platform/text_util.h"
#include "popup/icon_helper.h"
#include "popup/widget_util.h"

using widgetutil::addSeparator;
using widgetutil::attach;
using widgetutil::dataOf;
using widgetutil::styledLabel;

namespace {

// Channels run from 0 to 1, as cairo takes them.
struct TypeColor {
    double r, g, b;
};

// The fixed marker colour of each kind, whatever colour the user chose.
TypeColor markerColour(MenuBarItemType type) {
    switch (type) {
        case MenuBarItemType::CpuPercent:
            return {0.267, 0.533, 1.0};
        case MenuBarItemType::CpuBars:
            return {0.0, 0.8, 0.8};
        case MenuBarItemType::Temperature:
            return {1.0, 0.533, 0.0};
        case MenuBarItemType::GpuPercent:
            return {0.667, 0.267, 1.0};
        case MenuBarItemType::NetworkSpeed:
            return {0.267, 0.8, 0.267};
        case MenuBarItemType::MemoryFree:
            return {0.267, 0.8, 0.8};
        case MenuBarItemType::SwapUsed:
            return {1.0, 0.267, 0.267};
        case MenuBarItemType::DiskSpeed:
            return {0.627, 0.816, 0.251};
    }
    // A kind without a case above gets mid grey, so a dot can still be drawn for it.
    return {0.5, 0.5, 0.5};
}

// "sd" on an item check box.
struct RowData {
    // index is the item's place in Settings::items() when rebuild() made the row. It goes stale
    // once the items change places, which is why onMoveClicked() rebuilds all rows.
    SettingsView* view;
    Settings* settings;
    int index;
};

// "cr" on a row's colour button: the colour shown by the row's dot and the
// button's swatch, which change together.
struct ColourRow {
    // dot and swatch are borrowed pointers, used to ask for a redraw when the colour changes. The
    // record itself hangs on the row widget.
    Settings* settings;
    MenuBarItemType type;
    GdkRGBA rgba;
    GtkWidget* dot;
    GtkWidget* swatch;
    // Null until the popover is first opened; onColourPopoverShow() uses that to make the chooser
    // only once.
    GtkWidget* chooser;
};

// "lad" on the footer's button. The same record is the argument of the language combo's handler,
// so both ends see the same combo, footer and button.
struct LangApplyData {
    SettingsView* view;
    Settings* settings;
    GtkWidget* combo;
    GtkWidget* footer;
    GtkWidget* button;
};

// "gcd" on the GPU combo.
struct GpuComboData {
    Settings* settings;
    SystemInfo* info;
};

// "ncd" on the network combo.
struct NetComboData {
    Settings* settings;
    SystemInfo* info;
    // In the order of the combo's entries, so the active index picks the interface. The entry's
    // text would not do as a name, since it may carry the "up" mark.
    std::vector<NetInterface> interfaces;
};

const int kMenuIcon = GTK_ICON_SIZE_MENU;

GtkWidget* icon(const char* name) { return load_icon(name, static_cast<GtkIconSize>(kMenuIcon)); }

GtkWidget* hbox(int spacing) { return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, spacing); }

// A label that breaks between words only: shown on one line, ellipsized,
// until it is given its width; then it wraps when every word fits that width
// and otherwise stays cut, with the full text as its tooltip. A wrapping
// label asks for the width of its longest word, so the switch goes one way.
gboolean wrapNow(gpointer data) {
    auto* label = static_cast<GtkWidget*>(data);
    // The mark goes first, so a later allocation can queue a new idle call if this one changes
    // nothing.
    g_object_set_data(G_OBJECT(label), "wrap-queued", nullptr);
    // Its new height is asked for outside the allocation that found it.
    if (!gtk_widget_in_destruction(label)) gtk_label_set_lines(GTK_LABEL(label), 6);
    // Gives back the reference onWordLabelAllocate() took when it queued this call.
    g_object_unref(label);
    return G_SOURCE_REMOVE;
}

// Tries the full text at the width just given, on a copy of the layout, and queues wrapNow() only
// if wrapping would both work and help.
void onWordLabelAllocate(GtkWidget* label, GdkRectangle* allocation, gpointer) {
    // A positive line limit means the label has already switched. A width of 1 or less is a
    // placeholder given before the real layout, too small to judge by.
    if (gtk_label_get_lines(GTK_LABEL(label)) > 0 || allocation->width <= 1) return;
    if (g_object_get_data(G_OBJECT(label), "wrap-queued")) return;
    // A copy, because the label draws with its own layout and the settings below would change what
    // it shows.
    PangoLayout* layout = pango_layout_copy(gtk_label_get_layout(GTK_LABEL(label)));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    // Drops any height limit, so that all lines of the text are measured.
    pango_layout_set_height(layout, -1);
    // Pango counts in its own units, PANGO_SCALE to the pixel.
    pango_layout_set_width(layout, allocation->width * PANGO_SCALE);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    // Word wrapping never breaks inside a word, so a word too long sticks out of the layout. At
    // 120 px, a word of 140 px gives a logical width of 140 and the label stays cut.
    const bool words_fit = logical.width <= allocation->width;
    const bool several_lines = pango_layout_get_line_count(layout) > 1;
    g_object_unref(layout);
    // A text that fits on one line needs no switch either.
    if (!words_fit || !several_lines) return;
    // Several allocations can come before the idle call runs; the mark keeps it to one call at a
    // time.
    g_object_set_data(G_OBJECT(label), "wrap-queued", GINT_TO_POINTER(1));
    // The reference keeps the label's memory valid until wrapNow() runs, even if the page is torn
    // down before that.
    g_idle_add(callback::fn<&wrapNow>, g_object_ref(label));
}

// Prepares a label for the one-way switch above. With max_chars at 0 the label's natural width has
// no limit of its own.
void wordWrapLabel(GtkWidget* label, int max_chars = 0) {
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    // No line limit yet: with ellipsizing on, this keeps the label on one line, and
    // onWordLabelAllocate() reads it as not yet switched.
    gtk_label_set_lines(GTK_LABEL(label), -1);
    if (max_chars > 0) gtk_label_set_max_width_chars(GTK_LABEL(label), max_chars);
    widgetutil::tooltipWhenCut(label);
    g_signal_connect(label, "size-allocate", G_CALLBACK(callback::fn<&onWordLabelAllocate>), nullptr);
}

// A row of the language/theme/device kind: margins 4 at start and 2 at top.
GtkWidget* choiceRow() {
    GtkWidget* row = hbox(8);
    gtk_widget_set_margin_start(row, 4);
    gtk_widget_set_margin_top(row, 2);
    return row;
}

// A section header: icon, 12 pt bold title.
GtkWidget* header(const char* icon_name, const std::string& title) {
    GtkWidget* row = hbox(6);
    gtk_box_pack_start(GTK_BOX(row), icon(icon_name), FALSE, FALSE, 0);
    GtkWidget* label = styledLabel(title, 12, 600);
    wordWrapLabel(label);
    gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
    return row;
}

// A row label, 10 pt medium; it wraps between words rather than widen the
// page.
GtkWidget* rowLabel(const std::string& text) {
    GtkWidget* label = styledLabel(text, 10, 500);
    wordWrapLabel(label, 16);
    return label;
}

gboolean onComboScroll(GtkWidget* combo, GdkEventScroll* event, gpointer) {
    // The wheel scrolls the page, never the combo's value.
    GtkWidget* sw = gtk_widget_get_ancestor(combo, GTK_TYPE_SCROLLED_WINDOW);
    // Hands the same event to the scrolled window around the combo. Without such an ancestor the
    // wheel simply does nothing here.
    if (sw) callback::guarded([&] { gtk_widget_event(sw, reinterpret_cast<GdkEvent*>(event)); });
    // TRUE ends the emission before the combo's own handler, which would step to another entry.
    return TRUE;
}

GtkWidget* comboBox(const char* name) {
    GtkWidget* combo = gtk_combo_box_text_new();
    gtk_widget_set_name(combo, name);
    gtk_widget_set_hexpand(combo, TRUE);
    // A long entry is cut in the closed combo instead of widening the page.
    GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(combo));
    for (GList* c = cells; c; c = c->next)
        if (GTK_IS_CELL_RENDERER_TEXT(c->data)) g_object_set(c->data, "ellipsize", PANGO_ELLIPSIZE_END, nullptr);
    // Frees only the list; the renderers belong to the combo.
    g_list_free(cells);
    // Sized by the entry shown, not the widest: measuring the language list
    // would load a font for every script in it before the list is ever opened.
    if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(combo)); view && GTK_IS_CELL_VIEW(view))
        gtk_cell_view_set_fit_model(GTK_CELL_VIEW(view), FALSE);
    g_signal_connect(combo, "scroll-event", G_CALLBACK(callback::fn<&onComboScroll>), nullptr);
    return combo;
}

// Draws a dot of fixed colour from the "color" record. drawRowDot() is its counterpart for colours
// the user can change.
gboolean drawColorDot(GtkWidget* area, cairo_t* cr, gpointer) {
    auto* c = dataOf<TypeColor>(area, "color");
    if (!c) return FALSE;
    cairo_set_source_rgb(cr, c->r, c->g, c->b);
    // Radius 5 around (6, 6) leaves one pixel free on each side of the 12 by 12 area rebuild()
    // asks for.
    cairo_arc(cr, 6, 6, 5, 0, 2 * G_PI);
    cairo_fill(cr);
    return FALSE;
}

void onAutostartToggled(GtkToggleButton* check, gpointer data) {
    auto* settings = static_cast<Settings*>(data);
    settings->setAutostart(gtk_toggle_button_get_active(check));
}

void onThemeChanged(GtkComboBox* combo, gpointer) {
    auto* settings = dataOf<Settings>(combo, "settings");
    // In the order the constructor appends the theme entries: 0 is auto, 1 light, 2 dark. Both
    // must change together.
    static const char* const kThemes[] = {"auto", "light", "dark"};
    int active = gtk_combo_box_get_active(combo);
    // The active index is -1 when no entry is chosen.
    if (!settings || active < 0 || active > 2) return;
    settings->setTheme(kThemes[active]);
}

// The stored words, indexed by combo entry. The constructor looks up the stored style here, and
// onPanelStyleChanged() writes from here.
const char* const kPanelStyles[] = {"auto", "image", "text", "tiles"};
// This array and the next leave out "auto" and share one order, so they run one behind the combo:
// "text" is entry 2 but stands at index 1 in both.
const PanelStyle kForcedStyles[] = {PanelStyle::Image, PanelStyle::Text, PanelStyle::Tiles};
const char* const kStyleKeys[] = {"settings.panelStyle.image", "settings.panelStyle.text", "settings.panelStyle.tiles"};

const char* styleKey(PanelStyle style) {
    for (size_t i = 0; i < 3; ++i)
        if (kForcedStyles[i] == style) return kStyleKeys[i];
    // A style that is not among the three is named as the image style.
    return kStyleKeys[0];
}

void onPanelStyleChanged(GtkComboBox* combo, gpointer data) {
    auto* settings = static_cast<Settings*>(data);
    int active = gtk_combo_box_get_active(combo);
    // Four entries, 0 to 3, match kPanelStyles; -1 means none is chosen.
    if (active < 0 || active > 3) return;
    settings->setPanelStyle(kPanelStyles[active]);
}

// Stores the card by the text shown. The constructor compares the stored name with the same
// cleaned text, so the two must go on being made alike.
void onGpuChanged(GtkComboBox* combo, gpointer) {
    auto* d = dataOf<GpuComboData>(combo, "gcd");
    if (!d) return;
    gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(combo));
    // Null when no entry is active, as with an empty list of cards.
    if (!text) return;
    std::string name = text;
    // The combo hands out a fresh copy of the text, which has to be freed here.
    g_free(text);
    d->settings->setSelectedGPU(name);
}

void onNetChanged(GtkComboBox* combo, gpointer) {
    auto* d = dataOf<NetComboData>(combo, "ncd");
    int active = gtk_combo_box_get_active(combo);
    // An empty interface list has size 0, so no index gets past this test.
    if (!d || active < 0 || active >= static_cast<int>(d->interfaces.size())) return;
    const std::string name = d->interfaces[static_cast<size_t>(active)].name;
    // Stored for the next start, and on the next line passed to the running measurement, so the
    // choice takes effect without a restart.
    d->settings->setSelectedNetwork(name);
    d->info->setNetworkInterface(name);
}

// The footer shows only while the combo names another language than the one
// stored, and says which one a restart brings.
void updateApplyFooter(LangApplyData* d) {
    const int active = gtk_combo_box_get_active(GTK_COMBO_BOX(d->combo));
    const std::string chosen = SettingsView::languageForEntry(active);
    // The test for active matters: with no entry chosen languageForEntry() also returns an empty
    // text, which would pass for a switch to automatic.
    const bool pending = active >= 0 && SettingsView::languageChanged(d->settings->language(), chosen);
    if (pending) {
        // Automatic has no code of its own, so the button names the language the locale leads to.
        const std::string code = chosen.empty() ? L10n::localeLanguage() : chosen;
        // The bare code stays as the name when the catalogue has no entry for it.
        std::string name = code;
        for (const auto& lang : L10n::available())
            if (lang.code == code) name = lang.native_name;
        // Set only while a change is pending; otherwise the footer is hidden and its old text does
        // not show.
        gtk_button_set_label(GTK_BUTTON(d->button), L10n::tr("settings.restartIn", name.c_str()).c_str());
    }
    gtk_widget_set_visible(d->footer, pending);
}

void onLanguageChanged(GtkComboBox*, gpointer data) { updateApplyFooter(static_cast<LangApplyData*>(data)); }

void onApplyLanguage(GtkButton* button, gpointer) {
    auto* d = dataOf<LangApplyData>(button, "lad");
    if (!d) return;
    int active = gtk_combo_box_get_active(GTK_COMBO_BOX(d->combo));
    if (active < 0) return;
    callback::guarded([&] {
        std::string chosen = SettingsView::languageForEntry(active);
        // Checked again at the click: without a real change nothing is written and nothing
        // restarts.
        if (!SettingsView::languageChanged(d->settings->language(), chosen)) return;
        // Stored before either way out below, since _exit() ends the process on the spot.
        d->settings->setLanguage(chosen);
        // A snap is restarted by its own launcher, not by us.
        if (PackageEnv::current().snapDir()) {
            // _exit() runs no destructors and no atexit handlers, so the lock is given up by hand
            // first.
            InstanceLock::release();
            _exit(1);
        }
        // restart is a replaceable member that starts as defaultRestart(). When it is empty, the
        // language is stored and nothing more happens.
        if (d->view->restart) d->view->restart();
    });
}

// Shared by the up and down buttons of all rows; "idx" and "delta" on the button tell them apart.
void onMoveClicked(GtkButton* button, gpointer data) {
    auto* view = static_cast<SettingsView*>(data);
    auto* settings = dataOf<Settings>(button, "settings");
    int i = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "idx"));
    int delta = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "delta"));
    if (!settings) return;
    // The up button of row 2 has delta -1 and so moves item 2 to place 1. The end rows' outward
    // buttons are insensitive, which keeps the target within the list.
    settings->moveItem(i, i + delta);
    // Destroys the row that holds the clicked button, so neither the button nor its data may be
    // used after this call. It also gives each row its new index.
    view->rebuild();
}

void onItemToggled(GtkToggleButton* check, gpointer) {
    auto* d = dataOf<RowData>(check, "sd");
    if (!d) return;
    d->settings->setEnabled(d->index, gtk_toggle_button_get_active(check));
}

// The dot and the swatch: a filled circle or rounded square of the colour.
gboolean drawSwatch(GtkWidget* area, cairo_t* cr, gpointer) {
    auto* row = dataOf<ColourRow>(area, "cr");
    if (!row) return FALSE;
    const double w = gtk_widget_get_allocated_width(area), h = gtk_widget_get_allocated_height(area);
    cairo_set_source_rgb(cr, row->rgba.red, row->rgba.green, row->rgba.blue);
    const double r = 3;
    // Starts afresh, so no line is drawn from an earlier point to the first corner.
    cairo_new_sub_path(cr);
    // Four quarter circles, clockwise from the top right. Cairo joins each arc to the one before
    // with a straight line, which makes the sides.
    cairo_arc(cr, w - r, r, r, -G_PI / 2, 0);
    cairo_arc(cr, w - r, h - r, r, 0, G_PI / 2);
    cairo_arc(cr, r, h - r, r, G_PI / 2, G_PI);
    cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    // Keeps the path, so the same outline can be stroked below.
    cairo_fill_preserve(cr);
    // A thin translucent border gives a pale colour an edge on a pale background.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    return FALSE;
}

// Reads the colour from the shared record at each draw, so a queued redraw is enough to show a new
// one.
gboolean drawRowDot(GtkWidget* area, cairo_t* cr, gpointer) {
    auto* row = dataOf<ColourRow>(area, "cr");
    if (!row) return FALSE;
    cairo_set_source_rgb(cr, row->rgba.red, row->rgba.green, row->rgba.blue);
    cairo_arc(cr, 6, 6, 5, 0, 2 * G_PI);
    cairo_fill(cr);
    return FALSE;
}

// Takes a colour picked in the chooser into the record, redraws both places that show it, and
// stores it.
void onChooserColour(GObject* chooser, GParamSpec*, gpointer data) {
    auto* row = static_cast<ColourRow*>(data);
    GdkRGBA rgba;
    gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(chooser), &rgba);
    const std::string text = SettingsView::colourText(rgba.red, rgba.green, rgba.blue);
    // Compared as the text that would be stored. Red values 0.5 and 0.501 both come to 7F, so a
    // shift that small is neither drawn nor written.
    if (text == SettingsView::colourText(row->rgba.red, row->rgba.green, row->rgba.blue)) return;
    row->rgba = rgba;
    gtk_widget_queue_draw(row->dot);
    gtk_widget_queue_draw(row->swatch);
    row->settings->setColor(row->type, text);
}

// Six colours a line, so the chooser fits the popup's width (the toolkit's
// own palette has nine).
void addPalette(GtkWidget* chooser) {
    static const char* const kColours[] = {
        "#99c1f1", "#8ff0a4", "#f9f06b", "#ffbe6f", "#f66151", "#dc8add", "#3584e4", "#33d17a",
        "#f6d32d", "#ff7800", "#e01b24", "#9141ac", "#1a5fb4", "#26a269", "#e5a50a", "#c64600",
        "#a51d2d", "#613583", "#ffffff", "#c0bfbc", "#9a9996", "#5e5c64", "#241f31", "#000000",
    };
    GdkRGBA colours[G_N_ELEMENTS(kColours)];
    for (size_t i = 0; i < G_N_ELEMENTS(kColours); ++i) gdk_rgba_parse(&colours[i], kColours[i]);
    // The first palette added takes the place of the built-in ones. At 6 a line, the 24 colours
    // make four lines.
    gtk_color_chooser_add_palette(GTK_COLOR_CHOOSER(chooser), GTK_ORIENTATION_HORIZONTAL, 6, G_N_ELEMENTS(kColours),
                                  colours);
}

void onChooserActivated(GtkColorChooser* chooser, GdkRGBA*, gpointer) {
    // A double click or Enter on a colour: chosen, the popover closes.
    if (GtkWidget* popover = gtk_widget_get_ancestor(GTK_WIDGET(chooser), GTK_TYPE_POPOVER))
        gtk_popover_popdown(GTK_POPOVER(popover));
}

void onColourPopoverShow(GtkWidget* popover, gpointer data) {
    auto* row = static_cast<ColourRow*>(data);
    // "show" comes at every opening, but the chooser is made only at the first and then kept.
    if (row->chooser) return;
    GtkWidget* chooser = gtk_color_chooser_widget_new();
    gtk_widget_set_name(chooser, "chooser");
    // The stored text has no place for opacity, so none is offered.
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(chooser), FALSE);
    addPalette(chooser);
    // Set before the handler is connected, so filling in the current colour does not count as a
    // choice.
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser), &row->rgba);
    gtk_container_add(GTK_CONTAINER(popover), chooser);
    gtk_widget_show_all(chooser);
    row->chooser = chooser;
    g_signal_connect(chooser, "notify::rgba", G_CALLBACK(callback::fn<&onChooserColour>), row);
    g_signal_connect(chooser, "color-activated", G_CALLBACK(callback::fn<&onChooserActivated>), nullptr);
}

// The value restart has unless a caller replaces it: names the program to run again, then leaves
// the main loop.
void defaultRestart() {
    std::string path = Restart::currentTarget();
    // Without a program to run the new language waits for the next start.
    if (path.empty()) return;
    Restart::request(path);
    // Quitting is valid only inside a running main loop; at level 0 there is none to leave.
    if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace

// The catalogue's languages sorted by native name. The constructor fills the combo from this order
// and languageForEntry() counts in it, so both must keep using it.
std::vector<L10n::LanguageInfo> SettingsView::languageOrder() {
    std::vector<L10n::LanguageInfo> langs = L10n::available();
    // Each name's own sort key in the user's collation, made once.
    std::vector<std::pair<std::string, L10n::LanguageInfo>> keyed;
    keyed.reserve(langs.size());
    for (auto& lang : langs) {
        // Collation keys can be compared byte by byte and still give the locale's order, which
        // spares a full collation at each comparison.
        gchar* key = g_utf8_collate_key(lang.native_name.c_str(), -1);
        keyed.emplace_back(key ? key : "", std::move(lang));
        g_free(key);
    }
    // Compares the keys alone; languages with equal keys keep the catalogue's order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    langs.clear();
    for (auto& k : keyed) langs.push_back(std::move(k.second));
    return langs;
}

// Turns a combo entry into a language code. Entry 0 is automatic and returns an empty text, as
// does an entry out of range; entry 3 is the third language, langs[2].
std::string SettingsView::languageForEntry(int entry) {
    if (entry < 1) return {};
    std::vector<L10n::LanguageInfo> langs = languageOrder();
    if (entry > static_cast<int>(langs.size())) return {};
    return langs[static_cast<size_t>(entry - 1)].code;
}

// Whether choosing a language would change what runs now, where an empty chosen means automatic.
bool SettingsView::languageChanged(const std::string& stored, const std::string& chosen) {
    // A stored code the catalogue does not know runs as automatic.
    bool known = false;
    for (const auto& lang : L10n::available()) known = known || lang.code == stored;
    // With an unknown stored code this is empty: choosing automatic then counts as no change, and
    // choosing any listed language as one.
    const std::string effective = known ? stored : std::string();
    return chosen != effective;
}

// Makes the "#RRGGBB" text stored for a colour from channels of 0 to 1. For example, (1, 0.533, 0)
// gives #FF8700, as 0.533 * 255 is 135.9, cut to 135, or hex 87.
std::string SettingsView::colourText(double r, double g, double b) {
    auto channel = [](double v) {
        // Written as a negation so that NaN, for which every comparison is false, also ends up as
        // 0.
        if (!(v > 0)) return 0;
        if (v >= 1) return 255;
        return static_cast<int>(v * 255);
    };
    // One "#", six digits and the closing NUL make exactly 8; the limits above keep each channel
    // to two digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", channel(r), channel(g), channel(b));
    return buf;
}

// Builds the page from top to bottom and presets each control from Settings. container_ and
// apply_footer_ are separate widget trees, because the footer must not scroll with the page.
SettingsView::SettingsView(Settings& settings, SystemInfo& info)
    : restart(defaultRestart), settings_(settings), info_(info) {
    using L10n::tr;
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_widget_set_margin_start(container_, 8);
    gtk_widget_set_margin_end(container_, 8);
    gtk_widget_set_margin_top(container_, 8);
    GtkBox* page = GTK_BOX(container_);

    // 1. Panel display header; the description wraps under a long title.
    GtkWidget* head = hbox(6);
    gtk_box_pack_start(GTK_BOX(head), icon("view-grid-symbolic"), FALSE, FALSE, 0);
    GtkWidget* title = styledLabel(tr("settings.menubar.title"), 12, 600);
    wordWrapLabel(title);
    gtk_box_pack_start(GTK_BOX(head), title, FALSE, FALSE, 0);
    GtkWidget* desc = styledLabel(tr("settings.menubar.description"), 9);
    wordWrapLabel(desc, 24);
    // The alignment places a single line at the right edge; the justification does the same for
    // the lines of a wrapped text.
    gtk_label_set_xalign(GTK_LABEL(desc), 1.0f);
    gtk_label_set_justify(GTK_LABEL(desc), GTK_JUSTIFY_RIGHT);
    gtk_widget_set_hexpand(desc, TRUE);
    gtk_box_pack_end(GTK_BOX(head), desc, TRUE, TRUE, 0);
    gtk_box_pack_start(page, head, FALSE, FALSE, 0);

    // 2. The item rows.
    items_box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_name(items_box_, "items");
    gtk_box_pack_start(page, items_box_, FALSE, FALSE, 0);

    // Panel style, below the items it shapes.
    GtkWidget* style_row = choiceRow();
    gtk_box_pack_start(GTK_BOX(style_row), rowLabel(tr("settings.panelStyle.label")), FALSE, FALSE, 0);
    GtkWidget* style_combo = comboBox("panel-style");
    style_combo_ = style_combo;
    // The host is not asked yet, so these are the plain names. refreshPanelStyles() rewrites them
    // when the page is mapped.
    for (const std::string& entry : panelStyleEntries(false, HostKind::Unknown, 0))
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(style_combo), entry.c_str());
    // A stored style that matches none of the words shows as automatic.
    int style_active = 0;
    for (int i = 0; i < 4; ++i)
        if (settings_.panelStyle() == kPanelStyles[i]) style_active = i;
    gtk_combo_box_set_active(GTK_COMBO_BOX(style_combo), style_active);
    gtk_box_pack_start(GTK_BOX(style_row), style_combo, TRUE, TRUE, 0);
    gtk_box_pack_start(page, style_row, FALSE, FALSE, 0);
    addSeparator(container_);

    // 3, 4. Autostart.
    gtk_box_pack_start(page, header("preferences-system-time-symbolic", tr("settings.launch.title")), FALSE, FALSE, 0);
    GtkWidget* auto_row = hbox(10);
    gtk_widget_set_margin_start(auto_row, 4);
    gtk_widget_set_margin_end(auto_row, 4);
    gtk_widget_set_margin_top(auto_row, 4);
    gtk_box_pack_start(GTK_BOX(auto_row), icon(settings_.autostart() ? "emblem-ok-symbolic" : "radio-symbolic"), FALSE,
                       FALSE, 0);
    GtkWidget* launch = styledLabel(tr("settings.launch.label"), 11);
    wordWrapLabel(launch, 20);
    gtk_box_pack_start(GTK_BOX(auto_row), launch, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(auto_row), gtk_label_new(""), TRUE, TRUE, 0);
    GtkWidget* auto_check = gtk_check_button_new();
    gtk_widget_set_name(auto_check, "autostart");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(auto_check), settings_.autostart());
    gtk_box_pack_end(GTK_BOX(auto_row), auto_check, FALSE, FALSE, 0);
    gtk_box_pack_start(page, auto_row, FALSE, FALSE, 0);
    addSeparator(container_);

    // 5. Language, applied by the footer's button.
    GtkWidget* lang_row = choiceRow();
    gtk_box_pack_start(GTK_BOX(lang_row), icon("preferences-desktop-locale-symbolic"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lang_row), rowLabel(tr("settings.language.label")), FALSE, FALSE, 0);
    GtkWidget* lang_combo = comboBox("language");
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(lang_combo), tr("settings.language.auto").c_str());
    std::vector<L10n::LanguageInfo> langs = languageOrder();
    const std::string stored_lang = settings_.language();
    // Entry 0 is automatic, so language i stands at entry i + 1. A stored code missing from the
    // list leaves 0, in step with languageChanged().
    int lang_active = 0;
    for (size_t i = 0; i < langs.size(); ++i) {
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(lang_combo), langs[i].native_name.c_str());
        if (!stored_lang.empty() && stored_lang != "auto" && langs[i].code == stored_lang)
            lang_active = static_cast<int>(i) + 1;
    }
    gtk_combo_box_set_active(GTK_COMBO_BOX(lang_combo), lang_active);
    gtk_box_pack_start(GTK_BOX(lang_row), lang_combo, TRUE, TRUE, 0);
    gtk_box_pack_start(page, lang_row, FALSE, FALSE, 0);
    addSeparator(container_);

    // 6. Theme.
    GtkWidget* theme_row = choiceRow();
    gtk_box_pack_start(GTK_BOX(theme_row), icon("preferences-desktop-appearance-symbolic"), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(theme_row), rowLabel(tr("settings.theme.label")), FALSE, FALSE, 0);
    GtkWidget* theme_combo = comboBox("theme");
    for (const char* key : {"settings.theme.auto", "settings.theme.light", "settings.theme.dark"})
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(theme_combo), tr(key).c_str());
    const std::string theme = settings_.theme();
    // Any stored value other than light or dark shows as automatic.
    gtk_combo_box_set_active(GTK_COMBO_BOX(theme_combo), theme == "light" ? 1 : theme == "dark" ? 2 : 0);
    g_object_set_data(G_OBJECT(theme_combo), "settings", &settings_);
    gtk_box_pack_start(GTK_BOX(theme_row), theme_combo, TRUE, TRUE, 0);
    gtk_box_pack_start(page, theme_row, FALSE, FALSE, 0);
    addSeparator(container_);

    // 7, 8, 9. Devices: the lists are read once, here.
    gtk_box_pack_start(page, header("preferences-system-network-symbolic", tr("settings.devices")), FALSE, FALSE, 0);
    GtkWidget* gpu_row = choiceRow();
    gtk_box_pack_start(GTK_BOX(gpu_row), rowLabel(tr("settings.device.gpu")), FALSE, FALSE, 0);
    GtkWidget* gpu_combo = comboBox("gpu");
    const std::string stored_gpu = settings_.selectedGPU();
    // When the stored card is not in the list, the first one is shown. Nothing is written for
    // that, as the handler is not connected yet.
    int gpu_active = 0;
    const auto& gpus = info_.gpuService().gpus();
    for (size_t i = 0; i < gpus.size(); ++i) {
        // Card names come from outside tools: shown, and stored, on one line.
        const std::string name = textutil::displayText(gpus[i].name);
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(gpu_combo), name.c_str());
        if (name == stored_gpu) gpu_active = static_cast<int>(i);
    }
    if (!gpus.empty()) gtk_combo_box_set_active(GTK_COMBO_BOX(gpu_combo), gpu_active);
    attach(gpu_combo, "gcd", new GpuComboData{&settings_, &info_});
    gtk_box_pack_start(GTK_BOX(gpu_row), gpu_combo, TRUE, TRUE, 0);
    gtk_box_pack_start(page, gpu_row, FALSE, FALSE, 0);

    GtkWidget* net_row = choiceRow();
    gtk_box_pack_start(GTK_BOX(net_row), rowLabel(tr("settings.device.net")), FALSE, FALSE, 0);
    GtkWidget* net_combo = comboBox("network");
    auto* ncd = new NetComboData{&settings_, &info_, info_.networkService().listInterfaces()};
    std::string want_net = settings_.selectedNetwork();
    // Without a stored choice, the combo shows the interface the service has selected.
    if (want_net.empty()) want_net = info_.networkService().selectedInterface();
    int net_active = 0;
    const std::string up = tr("network.interface.up");
    for (size_t i = 0; i < ncd->interfaces.size(); ++i) {
        const NetInterface& ni = ncd->interfaces[i];
        // The mark is for display only; the comparison below and the handler use the bare name.
        std::string text = ni.is_up ? ni.name + up : ni.name;
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(net_combo), text.c_str());
        if (ni.name == want_net) net_active = static_cast<int>(i);
    }
    // With no interfaces the combo stays without an active entry, which onNetChanged() ignores.
    if (!ncd->interfaces.empty()) gtk_combo_box_set_active(GTK_COMBO_BOX(net_combo), net_active);
    attach(net_combo, "ncd", ncd);
    gtk_box_pack_start(GTK_BOX(net_row), net_combo, TRUE, TRUE, 0);
    gtk_box_pack_start(page, net_row, FALSE, FALSE, 0);

    // The Apply footer, placed by the popup below its scrolling area.
    apply_footer_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(apply_footer_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    GtkWidget* apply_row = hbox(0);
    gtk_widget_set_margin_top(apply_row, 6);
    gtk_widget_set_margin_bottom(apply_row, 6);
    GtkWidget* apply = gtk_button_new_with_label(tr("settings.apply").c_str());
    gtk_widget_set_name(apply, "apply");
    gtk_widget_set_halign(apply, GTK_ALIGN_CENTER);
    gtk_box_set_center_widget(GTK_BOX(apply_row), apply);
    gtk_box_pack_start(GTK_BOX(apply_footer_), apply_row, FALSE, FALSE, 0);
    auto* lad = new LangApplyData{this, &settings_, lang_combo, apply_footer_, apply};
    attach(apply, "lad", lad);

    // Handlers only now, so that building the page writes nothing.
    g_signal_connect(auto_check, "toggled", G_CALLBACK(callback::fn<&onAutostartToggled>), &settings_);
    g_signal_connect(theme_combo, "changed", G_CALLBACK(callback::fn<&onThemeChanged>), nullptr);
    g_signal_connect(style_combo, "changed", G_CALLBACK(callback::fn<&onPanelStyleChanged>), &settings_);
    callback::connect<&SettingsView::onMapped>(container_, "map", this);
    g_signal_connect(gpu_combo, "changed", G_CALLBACK(callback::fn<&onGpuChanged>), nullptr);
    g_signal_connect(net_combo, "changed", G_CALLBACK(callback::fn<&onNetChanged>), nullptr);
    g_signal_connect(apply, "clicked", G_CALLBACK(callback::fn<&onApplyLanguage>), nullptr);
    g_signal_connect(lang_combo, "changed", G_CALLBACK(callback::fn<&onLanguageChanged>), lad);

    rebuild();
    // Does not reach the footer, which is no child of the page and is shown by the next call.
    gtk_widget_show_all(container_);
    gtk_widget_show_all(apply_footer_);
    // The footer is shown with the page only while a language waits for
    // the restart.
    gtk_widget_set_no_show_all(apply_footer_, TRUE);
    // Sets the footer's first state, since the combo was preset before its handler was connected.
    updateApplyFooter(lad);
}

// Hides whichever colour popovers are open and returns whether there was one, so a caller can tell
// if the call had any effect.
bool SettingsView::closeColourChooser() {
    bool closed = false;
    for (GtkWidget* button : colour_buttons_) {
        GtkPopover* popover = gtk_menu_button_get_popover(GTK_MENU_BUTTON(button));
        if (popover && gtk_widget_get_visible(GTK_WIDGET(popover))) {
            // At once, without the closing animation that keeps it visible.
            gtk_widget_hide(GTK_WIDGET(popover));
            closed = true;
        }
    }
    return closed;
}

// Destroys all item rows and makes them anew from the settings, in their current order. Run by the
// constructor and after each move.
void SettingsView::rebuild() {
    widgetutil::destroyChildren(items_box_);
    // The list holds bare pointers to buttons that went with the old rows, so it is emptied with
    // them and filled again below.
    colour_buttons_.clear();

    const auto& items = settings_.items();
    const int count = static_cast<int>(items.size());
    // The colour buttons and the empty place of the bars row, which have no
    // colour, take one width: every row's check box is in one column.
    GtkSizeGroup* colour_column = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
    for (int i = 0; i < count; ++i) {
        const MenuBarItem& item = items[static_cast<size_t>(i)];
        GtkWidget* row = hbox(4);
        gtk_widget_set_name(row, "item-row");
        gtk_widget_set_margin_start(row, 4);
        gtk_widget_set_margin_end(row, 4);
        gtk_widget_set_margin_top(row, 3);
        gtk_widget_set_margin_bottom(row, 3);
        gtk_style_context_add_class(gtk_widget_get_style_context(row),
                                    item.enabled ? "setting-row-on" : "setting-row-off");

        GtkWidget* up = icon_button("go-up-symbolic", static_cast<GtkIconSize>(kMenuIcon));
        GtkWidget* down = icon_button("go-down-symbolic", static_cast<GtkIconSize>(kMenuIcon));
        gtk_widget_set_name(up, "up");
        gtk_widget_set_name(down, "down");
        // The first row cannot go up and the last cannot go down; with a single item both buttons
        // are insensitive.
        gtk_widget_set_sensitive(up, i > 0);
        gtk_widget_set_sensitive(down, i < count - 1);
        for (auto [button, delta] : {std::pair{up, -1}, std::pair{down, 1}}) {
            g_object_set_data(G_OBJECT(button), "idx", GINT_TO_POINTER(i));
            g_object_set_data(G_OBJECT(button), "delta", GINT_TO_POINTER(delta));
            g_object_set_data(G_OBJECT(button), "settings", &settings_);
            g_signal_connect(button, "clicked", G_CALLBACK(callback::fn<&onMoveClicked>), this);
            gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
        }

        // The dot shows the colour the reading is drawn in; the CPU bars,
        // which have no colour of their own, keep their kind's marker.
        ColourRow* colour_row = nullptr;
        GtkWidget* dot = gtk_drawing_area_new();
        gtk_widget_set_name(dot, "dot");
        gtk_widget_set_size_request(dot, 12, 12);
        gtk_widget_set_valign(dot, GTK_ALIGN_CENTER);
        if (item.type == MenuBarItemType::CpuBars) {
            TypeColor mc = markerColour(item.type);
            attach(dot, "color", new TypeColor(mc));
            g_signal_connect(dot, "draw", G_CALLBACK(callback::fn<&drawColorDot>), nullptr);
        } else {
            // Grey stands in when the stored colour cannot be parsed.
            GdkRGBA rgba{0.5, 0.5, 0.5, 1};
            gdk_rgba_parse(&rgba, settings_.hexColor(item.type).c_str());
            // The swatch is filled in below, once it exists. That has to happen before a colour
            // can be chosen, because onChooserColour() redraws both dot and swatch.
            colour_row = new ColourRow{&settings_, item.type, rgba, dot, nullptr, nullptr};
            // A borrowed pointer, without a destroy function; so are the ones on the swatch and
            // the button. Only the row owns the record, so it is freed once.
            g_object_set_data(G_OBJECT(dot), "cr", colour_row);
            g_signal_connect(dot, "draw", G_CALLBACK(callback::fn<&drawRowDot>), nullptr);
        }
        gtk_box_pack_start(GTK_BOX(row), dot, FALSE, FALSE, 2);

        GtkWidget* label = styledLabel(itemTypeDisplayName(item.type), 11, item.enabled ? 500 : 400);
        gtk_widget_set_name(label, "name");
        // The name takes the room between the dot and the controls, so
        // the buttons keep their size whatever the language.
        wordWrapLabel(label);
        gtk_widget_set_hexpand(label, TRUE);
        gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 4);

        if (colour_row) {
            // The chooser opens in a popover inside the popup: a dialog
            // would be a managed window beneath it.
            GtkWidget* colour = gtk_menu_button_new();
            gtk_widget_set_name(colour, "colour");
            gtk_widget_set_size_request(colour, 28, 28);
            gtk_widget_set_valign(colour, GTK_ALIGN_CENTER);
            gtk_widget_set_halign(colour, GTK_ALIGN_CENTER);
            GtkWidget* swatch = gtk_drawing_area_new();
            gtk_widget_set_name(swatch, "swatch");
            gtk_widget_set_size_request(swatch, 16, 16);
            g_object_set_data(G_OBJECT(swatch), "cr", colour_row);
            g_signal_connect(swatch, "draw", G_CALLBACK(callback::fn<&drawSwatch>), nullptr);
            // In place of the button's own arrow.
            if (GtkWidget* arrow = gtk_bin_get_child(GTK_BIN(colour))) gtk_widget_destroy(arrow);
            gtk_container_add(GTK_CONTAINER(colour), swatch);
            colour_row->swatch = swatch;

            GtkWidget* popover = gtk_popover_new(colour);
            gtk_widget_set_name(popover, "colour-popover");
            // A modal popover closes when its window is not the active one,
            // which the popup, unmanaged, never is.
            gtk_popover_set_modal(GTK_POPOVER(popover), FALSE);
            gtk_container_set_border_width(GTK_CONTAINER(popover), 6);
            gtk_menu_button_set_popover(GTK_MENU_BUTTON(colour), popover);
            // The chooser, hundreds of widgets, is made when first opened.
            g_signal_connect(popover, "show", G_CALLBACK(callback::fn<&onColourPopoverShow>), colour_row);
            // The record goes with the row, after the widgets that read it.
            attach(row, "cr", colour_row);
            g_object_set_data(G_OBJECT(colour), "cr", colour_row);
            gtk_box_pack_end(GTK_BOX(row), colour, FALSE, FALSE, 0);
            gtk_size_group_add_widget(colour_column, colour);
            // Kept so that closeColourChooser() can reach each row's popover.
            colour_buttons_.push_back(colour);
        } else {
            // Only the bars row comes here: an empty box of the colour button's size, so its check
            // box lines up with the others.
            GtkWidget* place = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_widget_set_name(place, "colour-place");
            gtk_widget_set_size_request(place, 28, 28);
            gtk_box_pack_end(GTK_BOX(row), place, FALSE, FALSE, 0);
            gtk_size_group_add_widget(colour_column, place);
        }
        GtkWidget* check = gtk_check_button_new();
        gtk_widget_set_name(check, "check");
        gtk_widget_set_valign(check, GTK_ALIGN_CENTER);
        // Set before "toggled" is connected, so making the row does not write the setting back.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), item.enabled);
        attach(check, "sd", new RowData{this, &settings_, i});
        g_signal_connect(check, "toggled", G_CALLBACK(callback::fn<&onItemToggled>), nullptr);
        // Packed from the end after the colour button, so it stands to the button's left, or to
        // the left of the empty place.
        gtk_box_pack_end(GTK_BOX(row), check, FALSE, FALSE, 4);

        gtk_box_pack_start(GTK_BOX(items_box_), row, FALSE, FALSE, 0);
    }
    // The widgets hold the group from here.
    g_object_unref(colour_column);
    // Needed on its own because rows made after a move come long after the constructor showed the
    // page.
    gtk_widget_show_all(items_box_);
}

// The four combo texts in the order of kPanelStyles: automatic first, then the three forced
// styles. With a known host, automatic names the style it leads to there.
std::vector<std::string> SettingsView::panelStyleEntries(bool host_known, HostKind host, int gnome_ext_version) {
    using L10n::tr;
    std::vector<std::string> out;
    out.push_back(host_known
                      ? tr("settings.panelStyle.autoIs", tr(styleKey(autoPanelStyle(host, gnome_ext_version))).c_str())
                      : tr("settings.panelStyle.auto"));
    for (size_t i = 0; i < 3; ++i) {
        const std::string name = tr(kStyleKeys[i]);
        // A style the host cannot show is marked as such but stays in the list, so entry numbers
        // keep their meaning.
        out.push_back(!host_known || hostShowsStyle(host, kForcedStyles[i], gnome_ext_version)
                          ? name
                          : tr("settings.panelStyle.notShown", name.c_str()));
    }
    return out;
}

void SettingsView::refreshPanelStyles() {
    if (!style_combo_) return;
    const PanelHost* host = PanelHost::current();
    // False without a host, and the conditions below then never touch the null pointer.
    const bool known = host && host->known();
    const std::vector<std::string> entries =
        panelStyleEntries(known, known ? host->kind() : HostKind::Unknown, known ? host->gnomeExtensionVersion() : 0);
    // The rows' texts change in place: the choice stays, and no change of
    // it is reported.
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(style_combo_));
    GtkTreeIter it;
    bool more = gtk_tree_model_get_iter_first(model, &it);
    for (size_t i = 0; more && i < entries.size(); ++i) {
        // Column 0 of a text combo's model holds the text shown.
        gtk_list_store_set(GTK_LIST_STORE(model), &it, 0, entries[i].c_str(), -1);
        more = gtk_tree_model_iter_next(model, &it);
    }
}

// Runs at each showing of the page, so the entries follow a host that became known or changed
// since the last time.
void SettingsView::onMapped(GtkWidget*) { refreshPanelStyles(); }
