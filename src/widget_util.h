// Small helpers the popup pages share for their labels and boxes.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// Sets text that came from outside the program (a device or process name)
// as plain text on one line: control characters become blanks.
void setOutsideText(GtkWidget* label, std::string_view text);

// For labels that ellipsize or wrap: the text, and the same text as the
// tooltip so that what is cut off can still be read. Both are left alone
// when the text is unchanged.
void setTextWithTooltip(GtkWidget* label, const std::string& text);

// A left-aligned label that ellipsizes at the end and asks for no width of
// its own, so a long or translated text never widens its page.
GtkWidget* shrinkableLabel(const std::string& text);

// Destroys every child of a container.
void destroyChildren(GtkWidget* container);

}  // namespace widgetutil
