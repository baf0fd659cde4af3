/*
 * Builds a vertical box with one "About" label, already marked visible.
 */
#include "about_view.h"

AboutView::AboutView() {
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(container_), gtk_label_new("About"), FALSE, FALSE, 4);
    gtk_widget_show_all(container_);
}
