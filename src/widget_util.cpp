/*
 * Styles labels, fills them with text and empties containers. Text from outside goes through
 * setOutsideText, which cleans it first, while setTextWithTooltip keeps label and tooltip in step.
 * shrinkableLabel builds on the latter, so its full text can be read when cut.
 */
#include "widget_util.h"

#include <pango/pango.h>

#include "text_util.h"

namespace widgetutil {

void styleLabel(GtkWidget* label, int size_pt, int weight, const char* family, std::optional<Rgb16> color) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_size_new(size_pt * PANGO_SCALE));
    if (weight > 0) pango_attr_list_insert(attrs, pango_attr_weight_new(static_cast<PangoWeight>(weight)));
    if (family) pango_attr_list_insert(attrs, pango_attr_family_new(family));
    if (color) pango_attr_list_insert(attrs, pango_attr_foreground_new(color->r, color->g, color->b));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    // The label keeps its own reference; this drops the one from pango_attr_list_new.
    pango_attr_list_unref(attrs);
}

void setOutsideText(GtkWidget* label, std::string_view text) {
    // With markup off, characters such as < and & in a name show as themselves.
    gtk_label_set_use_markup(GTK_LABEL(label), FALSE);
    const std::string clean = textutil::displayText(text);
    gtk_label_set_text(GTK_LABEL(label), clean.c_str());
}

void setTextWithTooltip(GtkWidget* label, const std::string& text) {
    const char* now = gtk_label_get_text(GTK_LABEL(label));
    // Only the label's text is compared, so a text set by other means can leave an old tooltip
    // behind.
    if (now && text == now) return;
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    // A null text removes the tooltip, so an emptied label shows none.
    gtk_widget_set_tooltip_text(label, text.empty() ? nullptr : text.c_str());
}

GtkWidget* shrinkableLabel(const std::string& text) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    gtk_widget_set_size_request(label, 1, -1);
    // For an empty text this returns early, as a new label is already empty, and no tooltip is
    // set.
    setTextWithTooltip(label, text);
    return label;
}

void destroyChildren(GtkWidget* container) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    // Each destroy changes the container, hence the walk over the returned list.
    for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(children);
}

}  // namespace widgetutil
