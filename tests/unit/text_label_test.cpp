#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <string>
#include <vector>

#include "panel/label_segments.h"
#include "panel/text_label.h"

// In a process of its own: Pango sorts fonts on worker threads, which must
// not race the font cache teardown of the drawing tests. Fontconfig keeps
// its caches for the life of the process; the leak checker is told so.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
TEST(LabelText, SevenReadingsFitALaptopPanel) {
    // GNOME's top bar at 1366 px leaves about 480 px left of its clock's
    // right half for the label, in its font: Cantarell, bold, 11 pt.
    using K = MenuBarItemType;
    const std::vector<LabelSegment> busy = {
        {"CPU:", "100%", "#FF6EB4", K::CpuPercent},
        {"", kBarsMarker, "", K::CpuBars},
        {"", "85°C", "#D08020", K::Temperature},
        {"GPU:", "100%", "#FF6EB4", K::GpuPercent},
        {"NET:", "\u2191 1.2M \u2193 112M", "#4090FF", K::NetworkSpeed},
        {"MEM:", " 9.9G/ 23G", "#40E0E0", K::MemoryFree},
        {"SWP:", "512M", "#FF6070", K::SwapUsed},
    };
    std::vector<CoreUsage> cores;
    for (int i = 0; i < 16; ++i) cores.push_back({i, 100, i % 2});
    TextLabel label;
    // Held widths from quieter values first: the figure spaces count too.
    label.compose({{"CPU:", "3%", "#FF6EB4", K::CpuPercent}}, cores);
    const LabelText text = label.compose(busy, cores);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(s);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* fd = pango_font_description_from_string("Cantarell Bold 11");
    pango_layout_set_font_description(layout, fd);
    pango_layout_set_text(layout, text.text.c_str(), -1);
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    EXPECT_LE(width, 480) << text.text;
    // Every reading is there.
    for (const char* part : {"CPU 100%", "85°C", "GPU 100%", "\u21911.2M", "\u2193112M", "MEM 9.9G", "SWP 512M"})
        EXPECT_NE(text.text.find(part), std::string::npos) << part;
    pango_font_description_free(fd);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}
