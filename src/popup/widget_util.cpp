/*
 * Creates, styles and updates GTK labels, empties containers and paints usage bars with cairo. New
 * labels get their font through styleLabel or their cut-off tooltip through tooltipWhenCut, and
 * both can also be applied to labels made elsewhere. No state is kept here between calls: what a
 * label shows is read back from the label itself.
 */
#include "popup/widget_util.h"

#include <cmath>

#include <pango/pango.h>

#include "platform/callback.h"

namespace widgetutil {

void styleLabel(GtkWidget* label, int size_pt, int weight, const char* family, std::optional<Rgb16> color) {
    PangoAttrList* attrs = pango_attr_list_new();
    // Pango counts font sizes in 1/PANGO_SCALE of a point, so 10 pt is passed as 10 * 1024 =
    // 10240.
    pango_attr_list_insert(attrs, pango_attr_size_new(size_pt * PANGO_SCALE));
    if (weight > 0) pango_attr_list_insert(attrs, pango_attr_weight_new(static_cast<PangoWeight>(weight)));
    if (family) pango_attr_list_insert(attrs, pango_attr_family_new(family));
    if (color) pango_attr_list_insert(attrs, pango_attr_foreground_new(color->r, color->g, color->b));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    // The label holds its own reference by now; without this unref the list would leak on each
    // call.
    pango_attr_list_unref(attrs);
}

GtkWidget* styledLabel(const std::string& text, int pt, int weight) {
    GtkWidget* label = gtk_label_new(text.c_str());
    styleLabel(label, pt, weight);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    return label;
}

void wrapLabel(GtkWidget* label, int max_chars) {
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    if (max_chars > 0) gtk_label_set_max_width_chars(GTK_LABEL(label), max_chars);
}

void setText(GtkWidget* label, const std::string& text) {
    const char* now = gtk_label_get_text(GTK_LABEL(label));
    // now points into the label's own storage, so it must be compared before the set call replaces
    // that text.
    if (!now || text != now) gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

namespace {
// The full text of an ellipsized label as its tooltip; none while it fits.
gboolean onQueryTooltip(GtkWidget* w, gint, gint, gboolean, GtkTooltip* tip, gpointer) {
    // Asked at hover time against the current layout, so resizing or new text needs no extra
    // bookkeeping. FALSE tells GTK to show nothing.
    if (!pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(w)))) return FALSE;
    gtk_tooltip_set_text(tip, gtk_label_get_text(GTK_LABEL(w)));
    return TRUE;
}
}  // namespace

void tooltipWhenCut(GtkWidget* label) {
    // GTK emits query-tooltip only for widgets with this flag set.
    gtk_widget_set_has_tooltip(label, TRUE);
    g_signal_connect(label, "query-tooltip", G_CALLBACK(callback::fn<&onQueryTooltip>), nullptr);
}

GtkWidget* shrinkableLabel(const std::string& text) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    // Caps the natural width at one character; the label still fills whatever width its container
    // allots.
    gtk_label_set_max_width_chars(GTK_LABEL(label), 1);
    gtk_widget_set_size_request(label, 1, -1);
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    tooltipWhenCut(label);
    return label;
}

void addSeparator(GtkWidget* box) {
    gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 2);
}

void destroyChildren(GtkWidget* container) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    // Destroying a child takes it out of the container, so the loop walks the separate list GTK
    // returned. The list is ours to free, the widgets in it are not.
    for (GList* l = children; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(children);
}

void drawBar(cairo_t* cr, double w, double h, double fill_w, double r, double g, double b) {
    // The fill grows from the leading edge: in a right-to-left layout the
    // bar is drawn mirrored.
    cairo_save(cr);
    if (gtk_widget_get_default_direction() == GTK_TEXT_DIR_RTL) {
        // Maps x to w - x: with w = 100, a fill from 0 to 30 lands on 70 to 100.
        cairo_translate(cr, w, 0);
        cairo_scale(cr, -1, 1);
    }
    cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.2);
    cairo_new_path(cr);
    // Four quarter circles, clockwise from the top right; cairo joins them with straight edges.
    // The centres sit 3 px inside, so w and h need at least 6 px for the corners not to cross.
    cairo_arc(cr, w - 3, 3, 3, -M_PI / 2, 0);
    cairo_arc(cr, w - 3, h - 3, 3, 0, M_PI / 2);
    cairo_arc(cr, 3, h - 3, 3, M_PI / 2, M_PI);
    cairo_arc(cr, 3, 3, 3, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);

    // Written as a negation because comparisons with NaN are false: NaN, -5 and 0.4 all become 1.
    if (!(fill_w >= 1)) fill_w = 1;
    cairo_set_source_rgb(cr, r, g, b);
    // The right-hand corners sit at the fill's end minus their radius: with
    // centres fixed at fill_w - 3, a fill under 3 px would lie left of the
    // track and show nothing.
    const double rr = fill_w < 3 ? fill_w : 3;
    cairo_new_path(cr);
    // A fill of 50 puts the centre at 47 and the edge at 50; a fill of 2 puts the centre at 0 and
    // the edge at 2.
    cairo_arc(cr, fill_w - rr, 3, rr, -M_PI / 2, 0);
    cairo_arc(cr, fill_w - rr, h - 3, rr, 0, M_PI / 2);
    cairo_arc(cr, 3, h - 3, 3, M_PI / 2, M_PI);
    cairo_arc(cr, 3, 3, 3, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace widgetutil
