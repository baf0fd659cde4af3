/*
 * Builds the page box and, apart from it, an empty footer box that is not packed into the page, so
 * the user of applyFooter() has to place it.
 */
#include "settings_view.h"

SettingsView::SettingsView(Settings&, SystemInfo&) {
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(container_), gtk_label_new("Settings"), FALSE, FALSE, 4);
    gtk_widget_show_all(container_);
    apply_footer_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_show_all(apply_footer_);
}
