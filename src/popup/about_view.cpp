/*
 * Builds a page of fixed content once, in the constructor, as one vertical box filled from top to
 * bottom: title and version, maker, two links, the open-source notice and the disclaimer, with
 * separators between the groups. The class has no update step, so translated texts stay as they
 * were at construction. Only the Snap line is conditional: snapLine decides from its two arguments
 * whether there is one.
 */
#include "popup/about_view.h"

#include "config/l10n.h"
#include "platform/package_env.h"
#include "popup/icon_helper.h"
#include "popup/widget_util.h"

#ifndef TREVANTO_SUPPORT_EMAIL
// Used only when the build has not defined the macro already; a replacement must also be a string
// literal or convert to std::string.
#define TREVANTO_SUPPORT_EMAIL "support@trevanto.invalid"
#endif

using widgetutil::addSeparator;
using widgetutil::styledLabel;

// Null and empty count the same. Without a version the revision is ignored: "1.2" and "42" give
// "Snap 1.2 (Revision 42)", while a null version and "42" give an empty string.
std::string AboutView::snapLine(const char* version, const char* revision) {
    if (!version || !*version) return {};
    std::string line = std::string("Snap ") + version;
    if (revision && *revision) line += std::string(" (Revision ") + revision + ")";
    return line;
}

AboutView::AboutView() {
    using L10n::tr;
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_widget_set_margin_start(container_, 12);
    gtk_widget_set_margin_end(container_, 12);
    gtk_widget_set_margin_top(container_, 8);
    gtk_widget_set_margin_bottom(container_, 4);
    gtk_widget_set_hexpand(container_, TRUE);
    GtkBox* box = GTK_BOX(container_);

    // Hands the widget back so that the caller can go on to name or wrap it; it must be a label,
    // as the alignment is set through GTK_LABEL.
    auto centred = [&](GtkWidget* w) {
        gtk_label_set_xalign(GTK_LABEL(w), 0.5f);
        gtk_box_pack_start(box, w, FALSE, FALSE, 0);
        return w;
    };
    centred(styledLabel("Trevanto", 16, 700));
    gtk_widget_set_name(centred(styledLabel(kVersion, 10)), "version");
    std::string snap = snapLine(PackageEnv::current().snapVersion(), PackageEnv::current().snapRevision());
    if (!snap.empty()) {
        GtkWidget* l = centred(styledLabel(snap, 9));
        gtk_widget_set_name(l, "snap");
        gtk_label_set_selectable(GTK_LABEL(l), TRUE);
        // Must come after the line above, because making a label selectable also makes it
        // focusable; this takes it out of the Tab order again.
        gtk_widget_set_can_focus(l, FALSE);
    }
    addSeparator(container_);

    GtkWidget* by = centred(styledLabel(tr("developed.by"), 10));
    widgetutil::wrapLabel(by, 45);
    centred(styledLabel(kAuthor, 12, 600));
    centred(styledLabel(kCompany, 11, 500));
    centred(styledLabel(kCopyright, 10));
    addSeparator(container_);

    GtkWidget* site = gtk_link_button_new_with_label(kSite, kSiteLabel);
    gtk_widget_set_name(site, "site");
    gtk_box_pack_start(box, site, FALSE, FALSE, 0);
    const std::string mail = TREVANTO_SUPPORT_EMAIL;
    GtkWidget* mailto = gtk_link_button_new_with_label(("mailto:" + mail).c_str(), mail.c_str());
    gtk_widget_set_name(mailto, "mail");
    gtk_box_pack_start(box, mailto, FALSE, FALSE, 0);
    addSeparator(container_);

    GtkWidget* oss = styledLabel(tr("about.oss.notice"), 8);
    widgetutil::wrapLabel(oss, 45);
    gtk_widget_set_margin_start(oss, 4);
    gtk_box_pack_start(box, oss, FALSE, FALSE, 0);
    addSeparator(container_);

    GtkWidget* disc = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_margin_start(disc, 2);
    gtk_widget_set_margin_end(disc, 2);
    GtkWidget* disc_head = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_box_pack_start(GTK_BOX(disc_head), load_icon("security-medium-symbolic", GTK_ICON_SIZE_MENU), FALSE, FALSE, 0);
    GtkWidget* disc_title = styledLabel(tr("about.disclaimer.title"), 10, 600);
    // The title shares its row with the icon, and its limit is lower than the 45 of the texts that
    // have a row to themselves.
    widgetutil::wrapLabel(disc_title, 40);
    gtk_box_pack_start(GTK_BOX(disc_head), disc_title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(disc), disc_head, FALSE, FALSE, 0);
    GtkWidget* disc_text = styledLabel(tr("about.disclaimer.text"), 8);
    widgetutil::wrapLabel(disc_text, 45);
    gtk_box_pack_start(GTK_BOX(disc), disc_text, FALSE, FALSE, 0);
    gtk_box_pack_start(box, disc, FALSE, FALSE, 0);

    gtk_widget_show_all(container_);
}
