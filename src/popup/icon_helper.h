// The program's own PNG icons: finding their directory, loading them into
// image widgets, and repainting single-coloured glyphs for the dark palette.
#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string>
#include <string_view>

// A new image widget showing the icon at the pixel size of `size`, or an
// empty image when the icon is missing, broken or refused (over 256 x 256
// pixels or 1 MiB). Glyph icons are registered so that
// refresh_recolorable_icons() can repaint them.
GtkWidget* load_icon(const char* icon_name, GtkIconSize size);

// A new push button without label whose image is load_icon(icon_name, size).
GtkWidget* icon_button(const char* icon_name, GtkIconSize size);

// Repaints every registered glyph for the current light/dark state.
void refresh_recolorable_icons();

namespace iconhelper {

// The directory searched for icons: $SNAP or $APPDIR followed by
// /usr/share/trevanto/icons when that exists, else share/trevanto/icons
// beside the executable's bin directory when that exists, else fallback.
std::string resolveIconDir(const char* snap, const char* appdir, const std::string& exe_path,
                           const std::string& fallback);

// The icon directory of this process, resolved at the first call.
const std::string& iconDir();

// Whether straight-alpha RGBA pixels form a single-coloured glyph: under 10 %
// of the visible pixels (alpha above 15) are tinted (max-min channel above 50).
bool isMonochrome(const unsigned char* pixels, int width, int height, int rowstride, int n_channels);

// Paints every pixel in the colour "#RRGGBB" (0 when it does not parse),
// leaving alpha as it is.
void tintPixels(unsigned char* pixels, int width, int height, int rowstride, int n_channels,
                const std::string& hex_colour);

constexpr size_t kMaxIconBytes = 1 << 20;
constexpr int kMaxIconSide = 256;

// The width and height a PNG file's header states; false when data does not
// start like a PNG file.
bool pngDimensions(std::string_view data, int* width, int* height);

// The icon decoded at px x px (its aspect ratio kept) into a new pixel buffer
// (the caller unrefs it), repainted when it is a glyph and the dark palette
// is active; nullptr when missing, broken, or refused for its size before
// any decoding.
GdkPixbuf* makeIconPixbuf(const char* icon_name, int px, bool* mono);

// Number of images currently registered for repainting.
size_t recolorableCount();

}  // namespace iconhelper
