/*
 * Builds a vertical box holding one label, whose text user_only picks once at construction;
 * update() changes nothing.
 */
#include "process_view.h"

ProcessView::ProcessView(SystemInfo&, bool user_only) {
    container_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_box_pack_start(GTK_BOX(container_), gtk_label_new(user_only ? "My processes" : "All processes"), FALSE, FALSE, 4);
    gtk_widget_show_all(container_);
}
void ProcessView::update() {}
