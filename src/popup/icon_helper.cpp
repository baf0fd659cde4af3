/*
 * Finds the program's PNG icons, decodes them at the size they are drawn, and repaints
 * single-coloured ones when the dark palette is active. load_icon() turns a GtkIconSize into
 * pixels and calls makeIconPixbuf(), which reads, checks, scales, classifies and perhaps tints the
 * picture; an image found monochrome then joins g_recolorable. refresh_recolorable_icons() later
 * decodes each registered icon again from the name and size stored on its widget, so a tint never
 * has to be undone. The list holds bare pointers without a lock: a destroy handler drops them, and
 * the functions belong on the GTK thread.
 */
#include "popup/icon_helper.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/callback.h"
#include "platform/file_util.h"
#include "platform/package_env.h"
#include "popup/theme.h"

#ifndef TREVANTO_ICON_DIR
#define TREVANTO_ICON_DIR "/usr/share/trevanto/icons"
#endif

namespace {

// Image widgets showing glyphs, in registration order; not owning.
std::vector<GtkWidget*> g_recolorable;

// Name and size are enough to make the picture again, so no untinted copy has to be kept with the
// widget.
constexpr const char* kIconNameKey = "icon_name";
constexpr const char* kIconSizeKey = "icon_px";

// The size an image of the GtkIconSize is drawn at.
int drawnSize(GtkIconSize size) {
    int w = 0, h = 0;
    // An unknown size falls back to 16 pixels; otherwise the longer side counts, as
    // makeIconPixbuf() fits an icon's longer side to a single number.
    if (!gtk_icon_size_lookup(size, &w, &h) || w <= 0 || h <= 0) return 16;
    return std::max(w, h);
}

bool isDir(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR); }

std::string readExeLink() {
    char buf[4096];
    // readlink() writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty path, which makes resolveIconDir() skip the step beside the
    // executable.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

void onRecolorableDestroyed(GtkWidget* image, gpointer) {
    g_recolorable.erase(std::remove(g_recolorable.begin(), g_recolorable.end(), image), g_recolorable.end());
}

void registerRecolorable(GtkWidget* image, const char* icon_name, int px) {
    // The name is copied because the caller's string may not live as long as the image; g_free
    // releases the copy with it. The size sits in the pointer value itself and needs no release.
    g_object_set_data_full(G_OBJECT(image), kIconNameKey, g_strdup(icon_name), g_free);
    g_object_set_data(G_OBJECT(image), kIconSizeKey, GINT_TO_POINTER(px));
    g_recolorable.push_back(image);
    // Without this handler the list would keep a pointer to a dead widget, and the next refresh
    // would use it.
    g_signal_connect(image, "destroy", G_CALLBACK(callback::fn<&onRecolorableDestroyed>), nullptr);
}

}  // namespace

namespace iconhelper {

std::string resolveIconDir(const char* snap, const char* appdir, const std::string& exe_path,
                           const std::string& fallback) {
    // The order is the precedence: a base that is unset or lacks the directory passes the search
    // on to the next.
    for (const char* base : {snap, appdir}) {
        if (!base) continue;
        std::string dir = std::string(base) + "/usr/share/trevanto/icons";
        if (isDir(dir)) return dir;
    }
    if (!exe_path.empty()) {
        // /usr/bin/Trevanto -> /usr/share/trevanto/icons
        size_t slash = exe_path.rfind('/');
        if (slash != std::string::npos) {
            // Two cuts: "/opt/t/bin/app" gives "/opt/t/bin", then "/opt/t", so
            // "/opt/t/share/trevanto/icons" is tried. With "/app" the second slash is missing and
            // the fallback is used.
            std::string bin = exe_path.substr(0, slash);
            size_t up = bin.rfind('/');
            if (up != std::string::npos) {
                std::string dir = bin.substr(0, up) + "/share/trevanto/icons";
                if (isDir(dir)) return dir;
            }
        }
    }
    // Returned without checking that it exists; a wrong directory shows up later as icons that
    // cannot be read.
    return fallback;
}

const std::string& iconDir() {
    // Initialised once, so changes to the environment after the first call have no effect.
    static const std::string dir = resolveIconDir(PackageEnv::current().snapDir(), PackageEnv::current().appDir(),
                                                  readExeLink(), TREVANTO_ICON_DIR);
    return dir;
}

bool isMonochrome(const unsigned char* pixels, int width, int height, int rowstride, int n_channels) {
    if (!pixels || n_channels < 4 || width <= 0 || height <= 0) return false;
    long visible = 0, coloured = 0;
    for (int y = 0; y < height; ++y) {
        // Rows may be padded, so each one starts at a multiple of rowstride rather than where the
        // last one ended.
        const unsigned char* p = pixels + static_cast<size_t>(y) * rowstride;
        for (int x = 0; x < width; ++x, p += n_channels) {
            if (p[3] <= 15) continue;
            ++visible;
            int hi = std::max({p[0], p[1], p[2]});
            int lo = std::min({p[0], p[1], p[2]});
            // A channel spread of 40, as in (200, 180, 160), still counts as grey; 60, as in (200,
            // 140, 160), counts as coloured.
            if (hi - lo > 50) ++coloured;
        }
    }
    if (visible == 0) return false;
    // With 100 visible pixels, 9 coloured ones still make a glyph and 10 do not.
    return static_cast<double>(coloured) / static_cast<double>(visible) < 0.1;
}

void tintPixels(unsigned char* pixels, int width, int height, int rowstride, int n_channels,
                const std::string& hex_colour) {
    if (!pixels || n_channels < 3) return;
    const char* s = hex_colour.c_str();
    if (*s == '#') ++s;
    unsigned int rgb = 0;
    if (std::sscanf(s, "%x", &rgb) != 1) rgb = 0;
    // "#1A2B3C" parses to 0x1A2B3C and splits into 26, 43 and 60.
    const unsigned char r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    for (int y = 0; y < height; ++y) {
        unsigned char* p = pixels + static_cast<size_t>(y) * rowstride;
        for (int x = 0; x < width; ++x, p += n_channels) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

bool pngDimensions(std::string_view data, int* width, int* height) {
    // The signature, then the IHDR chunk: length, type, width, height.
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // 24 bytes are the 8 of the signature, the chunk's length and type, and two 4-byte sizes. The
    // length is tested first so that the reads below stay inside data.
    if (data.size() < 24 || std::memcmp(data.data(), kSignature, 8) != 0 || data.substr(12, 4) != "IHDR") return false;
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        // Most significant byte first: 00 00 01 00 gives 256. The cast stops bytes above 127 from
        // being sign-extended.
        for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
        return v;
    };
    const uint32_t w = be32(16), h = be32(20);
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

GdkPixbuf* makeIconPixbuf(const char* icon_name, int px, bool* mono) {
    if (mono) *mono = false;
    if (!icon_name || px <= 0) return nullptr;
    const std::string path = iconDir() + "/" + icon_name + ".png";

    // Only the bytes checked here are decoded: a huge image never reaches the
    // decoder, whatever is put at the path meanwhile.
    std::string data;
    // One byte more than the limit is asked for, so a file of exactly kMaxIconBytes passes and a
    // longer one is still noticed.
    if (!fileutil::readRegularFile(path, data, kMaxIconBytes + 1) || data.size() > kMaxIconBytes) return nullptr;
    int fw = 0, fh = 0;
    if (!pngDimensions(data, &fw, &fh) || fw > kMaxIconSide || fh > kMaxIconSide) return nullptr;

    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    // Drawn at px: a larger or smaller file is scaled once here, keeping its
    // aspect ratio, rather than by every draw.
    if (fw != px || fh != px) {
        // A 64 x 32 file at px 16 has scale 0.25 and becomes 16 x 8. For 256 x 1 the height rounds
        // to 0 and is raised to 1. The size has to be set before the first write.
        const double scale = static_cast<double>(px) / std::max(fw, fh);
        gdk_pixbuf_loader_set_size(loader, std::max(1, static_cast<int>(std::lround(fw * scale))),
                                   std::max(1, static_cast<int>(std::lround(fh * scale))));
    }
    const bool ok =
        gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()), data.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr);
    // A loader must be closed before its last reference goes, also after a failed write; closing
    // it twice does no harm.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* decoded = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The glyph test and the repaint work on straight RGBA.
    GdkPixbuf* pixbuf = !decoded                            ? nullptr
                        : gdk_pixbuf_get_has_alpha(decoded) ? GDK_PIXBUF(g_object_ref(decoded))
                                                            : gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
    // The loader owns the decoded buffer, so the extra reference or the copy with alpha has to be
    // taken before this.
    g_object_unref(loader);
    if (!pixbuf) return nullptr;
    const int w = gdk_pixbuf_get_width(pixbuf);
    const int h = gdk_pixbuf_get_height(pixbuf);

    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (!gdk_pixbuf_get_has_alpha(pixbuf) || channels < 4 || gdk_pixbuf_get_height(pixbuf) <= 0) return pixbuf;

    unsigned char* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool is_mono = isMonochrome(pixels, w, h, rowstride, channels);
    // Reported under either palette, so that a glyph loaded in the light one is registered for a
    // later switch.
    if (mono) *mono = is_mono;
    if (is_mono && active_dark()) tintPixels(pixels, w, h, rowstride, channels, Palette::dark_().text);
    return pixbuf;
}

size_t recolorableCount() { return g_recolorable.size(); }

}  // namespace iconhelper

GtkWidget* load_icon(const char* icon_name, GtkIconSize size) {
    bool mono = false;
    const int px = drawnSize(size);
    GdkPixbuf* pixbuf = iconhelper::makeIconPixbuf(icon_name, px, &mono);
    // Callers get a widget to pack even when the icon fails; it is not registered, so a refresh
    // will not try it again.
    if (!pixbuf) return gtk_image_new();
    GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    if (mono) registerRecolorable(image, icon_name, px);
    return image;
}

GtkWidget* icon_button(const char* icon_name, GtkIconSize size) {
    GtkWidget* button = gtk_button_new();
    gtk_button_set_image(GTK_BUTTON(button), load_icon(icon_name, size));
    // Otherwise the desktop's setting for button images could hide the picture, leaving a button
    // with nothing on it.
    gtk_button_set_always_show_image(GTK_BUTTON(button), TRUE);
    return button;
}

void refresh_recolorable_icons() {
    // Copy: a repaint must not be disturbed by an image destroyed meanwhile.
    const std::vector<GtkWidget*> images = g_recolorable;
    for (GtkWidget* image : images) {
        const char* name = static_cast<const char*>(g_object_get_data(G_OBJECT(image), kIconNameKey));
        if (!name) continue;
        const int px = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(image), kIconSizeKey));
        GdkPixbuf* pixbuf = iconhelper::makeIconPixbuf(name, px, nullptr);
        // An icon that can no longer be read keeps the picture it has.
        if (!pixbuf) continue;
        gtk_image_set_from_pixbuf(GTK_IMAGE(image), pixbuf);
        g_object_unref(pixbuf);
    }
}
