#include "popup/icon_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "gtk_test_util.h"
#include "popup/theme.h"
#include "test_util.h"

using testutil::TempDir;

namespace {

struct Px {
    unsigned char r, g, b, a;
};

// A width x 1 RGBA row.
std::vector<unsigned char> row(const std::vector<Px>& px) {
    std::vector<unsigned char> out;
    for (const Px& p : px) out.insert(out.end(), {p.r, p.g, p.b, p.a});
    return out;
}

// n grey pixels of which `tinted` are strongly coloured.
std::vector<unsigned char> greyWithTinted(int n, int tinted) {
    std::vector<Px> px(n, Px{40, 40, 40, 255});
    for (int i = 0; i < tinted; ++i) px[i] = Px{200, 20, 20, 255};
    return row(px);
}

bool mono(const std::vector<unsigned char>& px) {
    return iconhelper::isMonochrome(px.data(), static_cast<int>(px.size() / 4), 1, static_cast<int>(px.size()), 4);
}

void writePng(const std::string& path, const std::vector<unsigned char>& rgba, int w, int h) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, w, h, w * 4, nullptr, nullptr);
    ASSERT_TRUE(gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pb);
}

// The icon directory is fixed at the first request of the process, so all
// loading tests share one directory, named through APPDIR before that.
TempDir& iconRoot() {
    static TempDir dir;
    return dir;
}

class IconEnv : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string icons = iconRoot().path() + "/usr/share/trevanto/icons";
        g_mkdir_with_parents(icons.c_str(), 0755);
        setenv("APPDIR", iconRoot().path().c_str(), 1);
        unsetenv("SNAP");
        std::vector<unsigned char> glyph(16 * 16 * 4, 0), colour(16 * 16 * 4, 0);
        for (int i = 0; i < 16 * 16; ++i) {
            glyph[i * 4 + 3] = (i % 3) ? 255 : 0;  // black with transparent holes
            colour[i * 4 + 0] = 250;
            colour[i * 4 + 1] = 120;
            colour[i * 4 + 3] = 255;
        }
        writePng(icons + "/glyph-symbolic.png", glyph, 16, 16);
        writePng(icons + "/colour.png", colour, 16, 16);
        // Larger files: one drawn at the menu size, one refused at any size.
        std::vector<unsigned char> big(300 * 300 * 4, 0);
        for (size_t i = 3; i < big.size(); i += 4) big[i] = 255;
        writePng(icons + "/large-symbolic.png", big, 64, 64);
        writePng(icons + "/huge-symbolic.png", big, 300, 300);
        testutil::writeFile(icons + "/broken-symbolic.png", "\x89PNG\r\n\x1a\nnot really");
        // A small image padded past 1 MiB.
        std::string padded = testutil::readFile(icons + "/glyph-symbolic.png");
        padded.resize((1 << 20) + 1, '\0');
        testutil::writeFile(icons + "/padded-symbolic.png", padded);
    }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new IconEnv);

}  // namespace

TEST(IconClassification, Table) {
    struct Case {
        const char* what;
        std::vector<unsigned char> px;
        bool mono;
    } cases[] = {
        {"9 % tinted", greyWithTinted(100, 9), true},
        {"10 % tinted", greyWithTinted(100, 10), false},
        {"alpha 15 is ignored", row({{0, 0, 0, 255}, {255, 0, 0, 15}, {255, 0, 0, 15}}), true},
        {"alpha 16 counts", row({{0, 0, 0, 255}, {255, 0, 0, 16}, {255, 0, 0, 16}}), false},
        {"difference 50 is grey", row({{100, 100, 150, 255}}), true},
        {"difference 51 is coloured", row({{100, 100, 151, 255}}), false},
        {"fully transparent", row({{0, 0, 0, 0}, {255, 0, 0, 0}}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(mono(c.px), c.mono) << c.what;
}

TEST(IconTint, KeepsAlphaAndParsesTheColour) {
    auto px = row({{0, 0, 0, 255}, {10, 20, 30, 7}});
    iconhelper::tintPixels(px.data(), 2, 1, 8, 4, "#EAEAEA");
    EXPECT_EQ(px, row({{0xEA, 0xEA, 0xEA, 255}, {0xEA, 0xEA, 0xEA, 7}}));
    iconhelper::tintPixels(px.data(), 2, 1, 8, 4, "not a colour");
    EXPECT_EQ(px, row({{0, 0, 0, 255}, {0, 0, 0, 7}}));
}

TEST(IconDir, SearchOrder) {
    TempDir t;
    auto mk = [&](const std::string& rel) {
        const std::string p = t.path() + rel;
        g_mkdir_with_parents(p.c_str(), 0755);
        return p;
    };
    const std::string appdir_icons = mk("/app/usr/share/trevanto/icons");
    const std::string opt_icons = mk("/opt/x/share/trevanto/icons");
    const std::string snap_without = t.path() + "/snap";
    mk("/snap");
    const std::string app = t.path() + "/app";

    // A snap without the icon directory falls through to APPDIR.
    EXPECT_EQ(iconhelper::resolveIconDir(snap_without.c_str(), app.c_str(), "/usr/bin/Trevanto", "/fb"), appdir_icons);
    // An executable in /opt/x/bin finds /opt/x/share/trevanto/icons.
    EXPECT_EQ(iconhelper::resolveIconDir(nullptr, nullptr, t.path() + "/opt/x/bin/Trevanto", "/fb"), opt_icons);
    // An empty SNAP counts as set: "" + "/usr/share/trevanto/icons" is tested and missing here.
    EXPECT_EQ(iconhelper::resolveIconDir("", nullptr, t.path() + "/nowhere/bin/Trevanto", "/fb"), "/fb");
    EXPECT_EQ(iconhelper::resolveIconDir(nullptr, nullptr, "", "/fb"), "/fb");
}

TEST(IconLoading, GlyphsAreRegisteredAndRepaintedBothWays) {
    ASSERT_TRUE(testutil::gtkReady());
    set_active_dark(false);
    const size_t before = iconhelper::recolorableCount();

    GtkWidget* glyph = g_object_ref_sink(load_icon("glyph-symbolic", GTK_ICON_SIZE_MENU));
    GtkWidget* colour = g_object_ref_sink(load_icon("colour", GTK_ICON_SIZE_MENU));
    GtkWidget* missing = g_object_ref_sink(load_icon("no-such-icon", GTK_ICON_SIZE_MENU));
    EXPECT_EQ(iconhelper::recolorableCount(), before + 1);
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(missing)), GTK_IMAGE_EMPTY);
    ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(glyph)), GTK_IMAGE_PIXBUF);

    auto firstVisible = [](GtkWidget* image) {
        GdkPixbuf* pb = gtk_image_get_pixbuf(GTK_IMAGE(image));
        const guchar* p = gdk_pixbuf_get_pixels(pb);
        EXPECT_EQ(gdk_pixbuf_get_width(pb), 16);
        return std::vector<int>{p[4], p[5], p[6], p[7]};  // pixel 1 is opaque
    };
    EXPECT_EQ(firstVisible(glyph), (std::vector<int>{0, 0, 0, 255}));

    set_active_dark(true);
    refresh_recolorable_icons();
    EXPECT_EQ(firstVisible(glyph), (std::vector<int>{0xEA, 0xEA, 0xEA, 255}));
    EXPECT_EQ(firstVisible(colour), (std::vector<int>{250, 120, 0, 255}));  // not a glyph: untouched

    set_active_dark(false);
    refresh_recolorable_icons();
    EXPECT_EQ(firstVisible(glyph), (std::vector<int>{0, 0, 0, 255}));

    // A destroyed image leaves the registry; later repaints do not touch it.
    gtk_widget_destroy(glyph);
    g_object_unref(glyph);
    EXPECT_EQ(iconhelper::recolorableCount(), before);
    refresh_recolorable_icons();

    GtkWidget* button = g_object_ref_sink(icon_button("glyph-symbolic", GTK_ICON_SIZE_MENU));
    EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(button)), nullptr);
    EXPECT_NE(gtk_button_get_image(GTK_BUTTON(button)), nullptr);
    EXPECT_EQ(iconhelper::recolorableCount(), before + 1);
    gtk_widget_destroy(button);
    g_object_unref(button);
    EXPECT_EQ(iconhelper::recolorableCount(), before);

    for (GtkWidget* w : {colour, missing}) {
        gtk_widget_destroy(w);
        g_object_unref(w);
    }
}

TEST(IconLoading, PngHeaderDimensions) {
    const std::string head = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    struct Case {
        std::string data;
        bool ok;
        int w, h;
    } cases[] = {
        {head + std::string("\0\0\x3e\x80\0\0\x3e\x80", 8), true, 16000, 16000},
        {head + std::string("\0\0\0\x10\0\0\0\x08", 8), true, 16, 8},
        {head + std::string("\0\0\0\0\0\0\0\x08", 8), false, 0, 0},    // zero width
        {head + std::string("\x80\0\0\0\0\0\0\x08", 8), false, 0, 0},  // over the format's limit
        {head + std::string("\0\0\0\x10", 4), false, 0, 0},            // cut short
        {"GIF89a" + std::string(18, '\0'), false, 0, 0},               // not a PNG file
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        EXPECT_EQ(iconhelper::pngDimensions(c.data, &w, &h), c.ok) << testing::PrintToString(c.data);
        if (c.ok) {
            EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h));
        }
    }
}

// Icons are drawn at the menu size whatever the file's; files over 256 x 256
// or 1 MiB, and broken ones, show as missing ones do.
TEST(IconLoading, SizeLimitsAndDrawnSize) {
    ASSERT_TRUE(testutil::gtkReady());
    GtkWidget* large = g_object_ref_sink(load_icon("large-symbolic", GTK_ICON_SIZE_MENU));
    ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(large)), GTK_IMAGE_PIXBUF);
    EXPECT_EQ(gdk_pixbuf_get_width(gtk_image_get_pixbuf(GTK_IMAGE(large))), 16);
    EXPECT_EQ(gdk_pixbuf_get_height(gtk_image_get_pixbuf(GTK_IMAGE(large))), 16);
    for (const char* name : {"huge-symbolic", "padded-symbolic", "broken-symbolic"}) {
        GtkWidget* image = g_object_ref_sink(load_icon(name, GTK_ICON_SIZE_MENU));
        EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_EMPTY) << name;
        gtk_widget_destroy(image);
        g_object_unref(image);
    }
    gtk_widget_destroy(large);
    g_object_unref(large);
}

TEST(IconLoading, ShippedIconsAreAllPresentGlyphs) {
    ASSERT_TRUE(testutil::gtkReady());
    const std::string tree =
        std::string(std::getenv("TREVANTO_SOURCE_DIR") ? std::getenv("TREVANTO_SOURCE_DIR") : ".") + "/assets/icons";
    for (const char* name :
         {"emblem-system-symbolic", "go-up-symbolic", "go-down-symbolic", "view-grid-symbolic",
          "preferences-system-time-symbolic", "emblem-ok-symbolic", "radio-symbolic",
          "preferences-desktop-locale-symbolic", "preferences-desktop-appearance-symbolic",
          "preferences-system-network-symbolic", "dialog-warning-symbolic", "utilities-system-monitor-symbolic",
          "video-display-symbolic", "system-run-symbolic", "preferences-system-symbolic", "network-wired-symbolic",
          "drive-harddisk-symbolic", "edit-copy-symbolic", "security-medium-symbolic"}) {
        GError* err = nullptr;
        GdkPixbuf* pb = gdk_pixbuf_new_from_file((tree + "/" + name + ".png").c_str(), &err);
        ASSERT_NE(pb, nullptr) << name;
        EXPECT_EQ(gdk_pixbuf_get_width(pb), 16) << name;
        EXPECT_EQ(gdk_pixbuf_get_height(pb), 16) << name;
        EXPECT_TRUE(iconhelper::isMonochrome(gdk_pixbuf_get_pixels(pb), 16, 16, gdk_pixbuf_get_rowstride(pb),
                                             gdk_pixbuf_get_n_channels(pb)))
            << name;
        g_object_unref(pb);
    }
}
