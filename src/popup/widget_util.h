// Small helpers the popup pages share for their labels and boxes.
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
// drawn 1 px wide, so an idle bar keeps a visible sliver.
void drawBar(cairo_t* cr, double w, double h, double fill_w, double r, double g, double b);

// Destroys every child of a container.
void destroyChildren(GtkWidget* container);

}  // namespace widgetutil
