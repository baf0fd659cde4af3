/*
 * Makes and adjusts labels and separators for pages, leaving font size and weight to
 * widgetutil::styleLabel so that those rules live in one place.
 */
#include "popup/view_util.h"

#include "popup/widget_util.h"

namespace viewutil {

GtkWidget* styledLabel(const std::string& text, int pt, int weight) {
    GtkWidget* label = gtk_label_new(text.c_str());
    widgetutil::styleLabel(label, pt, weight);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    return label;
}

void wrapLabel(GtkWidget* label, int max_chars) {
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    // Zero or a negative max_chars leaves the natural width uncapped.
    if (max_chars > 0) gtk_label_set_max_width_chars(GTK_LABEL(label), max_chars);
}

void addSeparator(GtkWidget* box) {
    gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 2);
}

}  // namespace viewutil
