/*
 * Builds a vertical box with one label and shows both.
 */
#include "help_view.h"

HelpView::HelpView() {
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(container_), gtk_label_new("Help"), FALSE, FALSE, 4);
    gtk_widget_show_all(container_);
}
