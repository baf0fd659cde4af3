/*
 * Builds the help page as one scrolled column of icon, title and text. The constructor walks the
 * kSections table and passes the translated strings to addSection(); inside a snap,
 * addCommandSection() goes first and adds the commands with a copy button. That button owns a
 * CopyData record shared by three callbacks: a click copies the text and starts a timer, the timer
 * restores the icon, and the button's end frees the record. allText() walks the same table without
 * making widgets.
 */
#include "popup/help_view.h"

#include "config/l10n.h"
#include "platform/callback.h"
#include "platform/package_env.h"
#include "popup/icon_helper.h"
#include "popup/widget_util.h"

// Shown one entry per line and copied in this order. The pointers refer to string literals, so
// they stay valid for the whole run.
const std::vector<const char*> HelpView::SNAP_CONNECT_CMDS = {
    "sudo snap connect trevanto:hardware-observe",
    "sudo snap connect trevanto:process-control",
};

namespace {

// title and text are translation keys, not words to show; they are looked up when the page is
// built or allText() is called.
struct Section {
    const char* icon;
    const char* title;
    const char* text;
};

// The order here is the order on the page and in allText(), so an entry added here appears in
// both.
const Section kSections[] = {
    {"view-grid-symbolic", "help.menubar.title", "help.menubar.text"},
    {"utilities-system-monitor-symbolic", "help.cpu.title", "help.cpu.text"},
    {"video-display-symbolic", "help.gpu.title", "help.gpu.text"},
    {"system-run-symbolic", "help.processes.title", "help.processes.text"},
    {"preferences-system-symbolic", "help.settings.title", "help.settings.text"},
    {"network-wired-symbolic", "help.network.title", "help.network.text"},
    {"drive-harddisk-symbolic", "help.memory.title", "help.memory.text"},
    {"dialog-warning-symbolic", "help.temp.title", "help.temp.text"},
};

// How long the tick stays on the copy button after the last click.
const int kResetMs = 2000;

// Attached to the copy button under "copy"; the timer goes with the button.
struct CopyData {
    // An own copy of the joined commands, so it does not depend on the list passed to
    // addCommandSection().
    std::string text;
    guint timer = 0;
};

// Sets picture and tooltip together, so the button's two states, ready and copied, cannot mix.
void setButtonIcon(GtkWidget* button, const char* icon_name, const std::string& tooltip) {
    gtk_button_set_image(GTK_BUTTON(button), load_icon(icon_name, GTK_ICON_SIZE_MENU));
    gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
    gtk_widget_set_tooltip_text(button, tooltip.c_str());
}

gboolean onCopyReset(gpointer data) {
    auto* button = static_cast<GtkWidget*>(data);
    // Returning G_SOURCE_REMOVE ends this timer, so its id is cleared here. Otherwise a later
    // click or freeCopyData() would try to remove a source that no longer exists.
    if (auto* d = static_cast<CopyData*>(g_object_get_data(G_OBJECT(button), "copy"))) d->timer = 0;
    setButtonIcon(button, "edit-copy-symbolic", L10n::tr("help.copy"));
    return G_SOURCE_REMOVE;
}

void onCopyClicked(GtkButton* button, gpointer) {
    auto* d = static_cast<CopyData*>(g_object_get_data(G_OBJECT(button), "copy"));
    if (!d) return;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), d->text.c_str(), -1);
    setButtonIcon(GTK_WIDGET(button), "emblem-ok-symbolic", L10n::tr("help.copied"));
    // A second click restarts the wait: clicks at 0 and 1500 ms bring the copy icon back at 3500
    // ms, not at 2000.
    if (d->timer) g_source_remove(d->timer);
    // The timer holds no reference to the button. It relies on freeCopyData() to cancel it before
    // it could fire on a button that is gone.
    d->timer = g_timeout_add(kResetMs, callback::fn<&onCopyReset>, button);
}

// GLib calls this when the button drops its "copy" data. The timer must be stopped before the
// record is deleted, since its callback uses both.
void freeCopyData(gpointer p) {
    auto* d = static_cast<CopyData*>(p);
    if (d->timer) g_source_remove(d->timer);
    delete d;
}

}  // namespace

HelpView::HelpView() {
    using L10n::tr;
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_set_margin_start(container_, 4);
    gtk_widget_set_margin_end(container_, 4);

    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    // There is no sideways scrolling, so everything inside has to fit the width; that is why
    // labels wrap and command entries are kept narrow.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scroll), 400);
    gtk_widget_set_vexpand(scroll, TRUE);
    gtk_box_pack_start(GTK_BOX(container_), scroll, TRUE, TRUE, 0);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_widget_set_name(content, "sections");
    gtk_container_set_border_width(GTK_CONTAINER(content), 4);
    // A box cannot scroll by itself; GTK puts a viewport around it here.
    gtk_container_add(GTK_CONTAINER(scroll), content);

    // Placed before the general sections, so a snap user sees the commands without scrolling.
    if (PackageEnv::current().isSnap())
        addCommandSection(content, "dialog-warning-symbolic", tr("help.sensors.title").c_str(),
                          tr("help.sensors.text").c_str(), SNAP_CONNECT_CMDS);
    // The c_str() pointers are only sure to last until the call returns, so addSection() must use
    // the strings at once and not keep them.
    for (const Section& s : kSections) addSection(content, s.icon, tr(s.title).c_str(), tr(s.text).c_str());

    gtk_widget_show_all(container_);
}

HelpView::~HelpView() {
    // The copy button's timer is removed with the button (freeCopyData);
    // the page's widgets go with the popup window that holds them.
}

void HelpView::addSection(GtkWidget* box, const char* icon_name, const char* title, const char* text) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    gtk_widget_set_name(row, "section");
    gtk_container_set_border_width(GTK_CONTAINER(row), 4);

    GtkWidget* image = load_icon(icon_name, GTK_ICON_SIZE_MENU);
    // Keeps the icon beside the title when the text wraps over many lines.
    gtk_widget_set_valign(image, GTK_ALIGN_START);
    gtk_widget_set_margin_top(image, 2);
    gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);

    GtkWidget* col = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    gtk_widget_set_hexpand(col, TRUE);
    GtkWidget* t = widgetutil::styledLabel(title, 11, 600);
    // Titles wrap too: some are longer than the page is wide.
    widgetutil::wrapLabel(t, 45);
    gtk_label_set_selectable(GTK_LABEL(t), TRUE);
    // Making a label selectable also makes it focusable, so this has to come after. Without it the
    // Tab key would stop at every title and text.
    gtk_widget_set_can_focus(t, FALSE);
    gtk_box_pack_start(GTK_BOX(col), t, FALSE, FALSE, 0);
    GtkWidget* p = widgetutil::styledLabel(text, 10);
    widgetutil::wrapLabel(p, 45);
    gtk_label_set_selectable(GTK_LABEL(p), TRUE);
    gtk_widget_set_can_focus(p, FALSE);
    gtk_box_pack_start(GTK_BOX(col), p, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), col, TRUE, TRUE, 0);

    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
}

// Puts an ordinary section in the box first, then a block with one read-only entry per command and
// a single button that copies them all.
void HelpView::addCommandSection(GtkWidget* box, const char* icon_name, const char* title, const char* text,
                                 const std::vector<const char*>& commands) {
    addSection(box, icon_name, title, text);

    GtkWidget* block = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_name(block, "commands");
    gtk_widget_set_margin_start(block, 6);
    gtk_widget_set_margin_end(block, 8);
    gtk_widget_set_margin_bottom(block, 6);

    GtkWidget* entries = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_hexpand(entries, TRUE);
    PangoFontDescription* mono = pango_font_description_from_string("monospace 8");
    std::string joined;
    for (const char* cmd : commands) {
        GtkWidget* entry = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(entry), cmd);
        gtk_editable_set_editable(GTK_EDITABLE(entry), FALSE);
        gtk_widget_set_hexpand(entry, TRUE);
        // A small width request keeps a long command from widening the page; the tooltip gives it
        // in full.
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 20);
        gtk_widget_set_tooltip_text(entry, cmd);
        // gtk_widget_override_font() is deprecated in GTK 3; the macros silence the warning for
        // this one call.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_widget_override_font(entry, mono);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_box_pack_start(GTK_BOX(entries), entry, FALSE, FALSE, 0);
        // Two commands become "a; b", which a shell runs in turn from one paste, the second even
        // if the first fails.
        if (!joined.empty()) joined += "; ";
        joined += cmd;
    }
    // Freed once after the loop, as all the entries were set from the same description.
    pango_font_description_free(mono);
    gtk_box_pack_start(GTK_BOX(block), entries, TRUE, TRUE, 0);

    GtkWidget* copy = gtk_button_new();
    gtk_widget_set_name(copy, "copy");
    gtk_widget_set_valign(copy, GTK_ALIGN_CENTER);
    setButtonIcon(copy, "edit-copy-symbolic", L10n::tr("help.copy"));
    // From here the button owns the record, and freeCopyData() runs when the button goes.
    g_object_set_data_full(G_OBJECT(copy), "copy", new CopyData{joined, 0}, freeCopyData);
    g_signal_connect(copy, "clicked", G_CALLBACK(callback::fn<&onCopyClicked>), nullptr);
    gtk_box_pack_start(GTK_BOX(block), copy, FALSE, FALSE, 0);

    gtk_box_pack_start(GTK_BOX(box), block, FALSE, FALSE, 0);
}

// Static and free of widgets, so it works without a page. The snap commands are not part of it.
std::string HelpView::allText() {
    std::string out;
    for (const Section& s : kSections) {
        if (!out.empty()) out += "\n\n";
        out += "[" + L10n::tr(s.title) + "]\n" + L10n::tr(s.text);
    }
    return out;
}
