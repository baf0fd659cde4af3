// Small widget helpers the popup's pages share.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace viewutil {

// A label in pt points at the given weight (400 regular, 500 medium, 600
// bold), starting at the leading edge.
GtkWidget* styledLabel(const std::string& text, int pt, int weight = PANGO_WEIGHT_NORMAL);

// Lets a label break into lines (at words, inside over-long words at
// characters) instead of widening its container; max_chars > 0 caps its
// natural width in characters.
void wrapLabel(GtkWidget* label, int max_chars = 0);

// A horizontal separator packed with 2 pixels of extra space.
void addSeparator(GtkWidget* box);

}  // namespace viewutil
