// Small widget helpers the popup pages share: labels, boxes, bars and the
// records pages attach to their widgets.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>

namespace widgetutil {

// A text foreground colour with 16-bit channels.
struct Rgb16 {
    uint16_t r, g, b;
};

// Channel value 0..1 as a 16-bit text colour channel (truncated).
inline uint16_t channel16(double v) { return static_cast<uint16_t>(v * 65535); }

// Replaces the label's attributes: size in points, weight (0 keeps the
// font's own), family (null keeps the font's own) and foreground colour.
void styleLabel(GtkWidget* label, int size_pt, int weight = 0, const char* family = nullptr,
                std::optional<Rgb16> color = std::nullopt);

// A label in pt points at the given weight (400 regular, 500 medium, 600
// bold), starting at the leading edge.
GtkWidget* styledLabel(const std::string& text, int pt, int weight = PANGO_WEIGHT_NORMAL);

// Lets a label break into lines (at words, inside over-long words at
// characters) instead of widening its container; max_chars > 0 caps its
// natural width in characters.
void wrapLabel(GtkWidget* label, int max_chars = 0);

// Sets a label's text, leaving the label alone when it is unchanged.
void setText(GtkWidget* label, const std::string& text);

// Gives an ellipsizing label its full text as a tooltip while the text is
// cut, and no tooltip while it fits.
void tooltipWhenCut(GtkWidget* label);

// A left-aligned label that ellipsizes at the end (tooltip while cut) and
// asks for no width of its own, so a long or translated text never widens
// its page.
GtkWidget* shrinkableLabel(const std::string& text);

// Draws a bar of the pages: a grey rounded track across w x h and over it
// the fill, fill_w wide in the given colour. A fill under 1 px (or NaN) is
// drawn 1 px wide, so an idle bar keeps a visible sliver. The fill starts at
// the leading edge: the right one when the default direction is
// right-to-left.
void drawBar(cairo_t* cr, double w, double h, double fill_w, double r, double g, double b);

// A horizontal separator packed with 2 pixels of extra space.
void addSeparator(GtkWidget* box);

// Destroys every child of a container.
void destroyChildren(GtkWidget* container);

// Gives the widget a record under key that is deleted with the widget (or
// when another record takes the key).
template <typename T>
void attach(GtkWidget* w, const char* key, T* data) {
    g_object_set_data_full(G_OBJECT(w), key, data, [](gpointer p) { delete static_cast<T*>(p); });
}

// The record under key, or nullptr.
template <typename T>
T* dataOf(gpointer w, const char* key) {
    return static_cast<T*>(g_object_get_data(G_OBJECT(w), key));
}

// The back button's arrow and blank, pointing to the leading edge: "◀ " in
// left-to-right text, the mirrored "▶ " in right-to-left text.
inline const char* backArrow(bool rtl) { return rtl ? "\u25B6 " : "\u25C0 "; }

}  // namespace widgetutil
