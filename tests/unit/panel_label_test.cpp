#include "panel/panel_label.h"

#include <cairo.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "measure/system_info.h"
#include "measure/temperature_service.h"
#include "panel/hex_color.h"
#include "panel/label_segments.h"
#include "panel/png_writer.h"
#include "panel/screen_geometry.h"
#include "panel/text_label.h"
#include "platform/file_util.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

using testutil::TempDir;

struct Rgba {
    int r, g, b, a;
};

// One image read back from its file, with straight (not premultiplied) pixels.
class Png {
public:
    explicit Png(const std::string& path) : s_(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Png() { cairo_surface_destroy(s_); }
    Png(const Png&) = delete;
    Png& operator=(const Png&) = delete;

    bool ok() const { return cairo_surface_status(s_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(s_); }
    int height() const { return cairo_image_surface_get_height(s_); }
    Rgba at(int x, int y) const {
        const unsigned char* row = cairo_image_surface_get_data(s_) + y * cairo_image_surface_get_stride(s_);
        uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
        int a = p >> 24;
        auto un = [a](int c) { return a == 0 ? 0 : (c * 255 + a / 2) / a; };
        return {un((p >> 16) & 0xff), un((p >> 8) & 0xff), un(p & 0xff), a};
    }
    // Columns [first, last] that hold any visible pixel in x range [x0, x1); -1 if none.
    std::pair<int, int> inkColumns(int x0, int x1) const {
        int first = -1, last = -1;
        for (int x = x0; x < x1; ++x)
            for (int y = 0; y < height(); ++y)
                if (at(x, y).a > 0) {
                    if (first < 0) first = x;
                    last = x;
                    break;
                }
        return {first, last};
    }

private:
    cairo_surface_t* s_;
};

void expectColor(const Rgba& px, double r, double g, double b, int a, const std::string& where, int tol = 2) {
    EXPECT_NEAR(px.r, r * 255, tol) << where;
    EXPECT_NEAR(px.g, g * 255, tol) << where;
    EXPECT_NEAR(px.b, b * 255, tol) << where;
    EXPECT_NEAR(px.a, a, tol) << where;
}

// A short tag per segment, to compare segment lists at a glance.
std::vector<std::string> tags(const std::vector<LabelSegment>& segs) {
    std::vector<std::string> out;
    for (const auto& s : segs) out.push_back(!s.label.empty() ? s.label : s.value == kBarsMarker ? "bars" : "temp");
    return out;
}

std::vector<CoreUsage> cores(size_t n, double usage = 50.0) {
    std::vector<CoreUsage> out;
    for (size_t i = 0; i < n; ++i) out.push_back({static_cast<int>(i), usage, static_cast<int>(i % 2)});
    return out;
}

class PanelLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings must not read or write the user's own file.
        ::setenv("XDG_CONFIG_HOME", config_.path().c_str(), 1);
    }

    void fillReadings(SystemInfo& info) {
        info.average_cpu = 37.8;
        info.core_usages = cores(4);
        info.cpu_temperature = 54.5;
        info.gpu_usages = {GPUUsage{40, 0, 0, "RX 580", {}}, GPUUsage{12, 0, 0, "UHD 630", {}}};
        info.network_speed.bytes_up_per_sec = 1536;
        info.network_speed.bytes_down_per_sec = 2.5e6;
        info.memory_info.free_bytes = 6ull << 30;
        info.memory_info.total_bytes = 16ull << 30;
        info.memory_info.swap_used_bytes = 300ull << 20;
        info.disk_speed.read_bytes_per_sec = 12.5 * 1048576;
        info.disk_speed.write_bytes_per_sec = 700;
    }

    // A machine with two cards, so the GPU reading is a real one whatever
    // the test machine has.
    static std::string withCards() { return testutil::fixtureDir("gpu-amd-two"); }

    TempDir config_;
};

}  // namespace

TEST_F(PanelLabelTest, EveryKindInSettingsOrder) {
    Settings settings;
    SystemInfo info(withCards());
    fillReadings(info);
    // The label follows the list order, whatever it is.
    std::reverse(settings.items().begin(), settings.items().end());
    for (auto& item : settings.items()) item.enabled = true;

    std::vector<LabelSegment> segs = buildLabelSegments(settings, info);
    std::vector<LabelSegment> want = {
        {"DSK:", "\u2191   0K \u2193  12M", "#A0D040"},
        {"SWP:", "300M", "#FF6070"},
        {"MEM:", " 10G/ 16G", "#40E0E0"},
        {"NET:", "\u2191 1.5K \u2193 2.4M", "#4090FF"},
        {"GPU:", "40%", "#FF6EB4"},
        {"",
         "54\u00b0"
         "C",
         "#D08020"},
        {"", "\x01", ""},
        {"CPU:", "37%", "#FF6EB4"},
    };
    ASSERT_EQ(segs.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(segs[i].label, want[i].label) << i;
        EXPECT_EQ(segs[i].value, want[i].value) << i;
        EXPECT_EQ(segs[i].color_hex, want[i].color_hex) << i;
    }
}

// A reading named again and again stays in the image as often, but gets one
// tile, in its first position.
TEST_F(PanelLabelTest, DuplicateReadingsGetOneTileEach) {
    Settings settings;
    SystemInfo info;
    fillReadings(info);
    auto& items = settings.items();
    items.clear();
    for (MenuBarItemType t : {MenuBarItemType::MemoryFree, MenuBarItemType::CpuPercent, MenuBarItemType::MemoryFree,
                              MenuBarItemType::SwapUsed, MenuBarItemType::CpuPercent})
        items.push_back(MenuBarItem{t, true});
    for (int i = 0; i < 3000; ++i) items.push_back(MenuBarItem{MenuBarItemType::CpuPercent, true});

    const std::vector<LabelSegment> segs = buildLabelSegments(settings, info);
    ASSERT_EQ(segs.size(), 3005u);
    std::vector<const LabelSegment*> tiles;
    firstOfEachKind(segs, tiles);
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(tiles[0], &segs[0]);
    EXPECT_EQ(tiles[1], &segs[1]);
    EXPECT_EQ(tiles[2], &segs[3]);
    EXPECT_EQ(tiles[2]->label, "SWP:");
}

TEST_F(PanelLabelTest, SkipsReadingsThatDoNotExist) {
    struct Case {
        const char* name;
        void (*change)(SystemInfo&);
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"everything", [](SystemInfo&) {}, {"CPU:", "bars", "temp", "GPU:", "NET:", "MEM:", "SWP:", "DSK:"}},
        {"no sensor",
         [](SystemInfo& i) { i.cpu_temperature.reset(); },
         {"CPU:", "bars", "GPU:", "NET:", "MEM:", "SWP:", "DSK:"}},
        {"no card",
         [](SystemInfo& i) { i.gpu_usages.clear(); },
         {"CPU:", "bars", "temp", "NET:", "MEM:", "SWP:", "DSK:"}},
        {"no CPU sample yet",
         [](SystemInfo& i) { i.core_usages.clear(); },
         {"CPU:", "temp", "GPU:", "NET:", "MEM:", "SWP:", "DSK:"}},
    };
    Settings settings;
    for (auto& item : settings.items()) item.enabled = true;
    for (const Case& c : cases) {
        SystemInfo info(withCards());
        fillReadings(info);
        c.change(info);
        EXPECT_EQ(tags(buildLabelSegments(settings, info)), c.want) << c.name;
    }
}

// A machine without a card has the "No GPU detected" placeholder, whose 0 %
// is no reading: the label leaves the GPU out, as for an empty list.
TEST_F(PanelLabelTest, PlaceholderCardIsNoReading) {
    Settings settings;
    for (auto& item : settings.items()) item.enabled = true;
    SystemInfo info(testutil::fixtureDir("cpu_no_model"));
    ASSERT_EQ(info.gpus().size(), 1u);
    ASSERT_EQ(info.gpus()[0].type, GPUInfo::Type::None);
    info.updateFast();
    ASSERT_EQ(info.gpu_usages.size(), 1u);
    fillReadings(info);
    info.gpu_usages = {GPUUsage{0, 0, 0, "No GPU detected", {}}};
    EXPECT_EQ(tags(buildLabelSegments(settings, info)),
              (std::vector<std::string>{"CPU:", "bars", "temp", "NET:", "MEM:", "SWP:", "DSK:"}));
}

TEST_F(PanelLabelTest, DisabledItemsAndMissingReadingsCanLeaveNothing) {
    Settings settings;
    SystemInfo info;
    fillReadings(info);
    for (auto& item : settings.items()) item.enabled = false;
    EXPECT_TRUE(buildLabelSegments(settings, info).empty());

    for (auto& item : settings.items()) item.enabled = item.type == MenuBarItemType::Temperature;
    info.cpu_temperature.reset();
    EXPECT_TRUE(buildLabelSegments(settings, info).empty());
}

TEST_F(PanelLabelTest, CpuPercentDropsTheFraction) {
    Settings settings;
    for (auto& item : settings.items()) item.enabled = item.type == MenuBarItemType::CpuPercent;
    SystemInfo info;
    const std::pair<double, const char*> cases[] = {
        {99.9, "99%"}, {37.8, "37%"}, {0.0, "0%"}, {0.99, "0%"}, {100.0, "100%"}};
    for (const auto& [avg, want] : cases) {
        info.average_cpu = avg;
        auto segs = buildLabelSegments(settings, info);
        ASSERT_EQ(segs.size(), 1u);
        EXPECT_EQ(segs[0].value, want) << avg;
    }
}

TEST(GpuChoice, SelectedCardUnlessUnknownOrIdle) {
    const std::vector<GPUUsage> two = {GPUUsage{40, 0, 0, "RX 580", {}}, GPUUsage{0, 0, 0, "UHD 630", {}}};
    std::vector<GPUUsage> two_busy = two;
    two_busy[1].utilization = 12;
    struct Case {
        const std::vector<GPUUsage>* usages;
        const char* selected;
        int want;
    };
    const Case cases[] = {
        {&two, "", 40},         // nothing chosen: the first card
        {&two, "UHD 630", 40},  // chosen card idle: the first card
        {&two_busy, "UHD 630", 12},
        {&two_busy, "GTX 1080", 40},  // unknown name: the first card
        {&two_busy, "RX 580", 40},
    };
    for (const Case& c : cases) EXPECT_EQ(chooseGpuUtilization(*c.usages, c.selected), c.want) << c.selected;
}

TEST(PanelGeometry, HeightFromWorkArea) {
    struct Case {
        const char* name;
        ScreenRect geom, work;
        int want;
    };
    const Case cases[] = {
        {"top panel", {0, 0, 1920, 1080}, {0, 28, 1920, 1052}, 28},
        {"no panel", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 26},
        {"bottom panel", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 40},
        {"both: top wins", {0, 0, 1920, 1080}, {0, 24, 1920, 1016}, 24},
        {"monitor right of another", {1920, 200, 1280, 1024}, {1920, 230, 1280, 994}, 30},
        {"too tall for a panel", {0, 0, 1920, 1080}, {0, 80, 1920, 1000}, 26},
        {"largest accepted", {0, 0, 1920, 1080}, {0, 79, 1920, 1001}, 79},
        {"work area outside", {0, 100, 1920, 1080}, {0, 0, 1920, 1280}, 26},
    };
    for (const Case& c : cases) EXPECT_EQ(panelHeightFromGeometry(c.geom, c.work), c.want) << c.name;
}

TEST(PanelGeometry, PointSizeAndBarsWidth) {
    const std::pair<int, int> sizes[] = {{1, 8}, {20, 8}, {22, 8}, {23, 9}, {26, 10}, {28, 11}, {35, 14}, {79, 14}};
    for (const auto& [h, pt] : sizes) EXPECT_EQ(labelPointSize(h), pt) << h;
    const std::pair<size_t, int> widths[] = {{1, 8}, {8, 43}, {63, 318}, {64, 132}, {128, 260}};
    for (const auto& [n, w] : widths) EXPECT_EQ(barsWidth(n), w) << n;
}

TEST(ParseHex, ChannelsAndUnreadableText) {
    struct Case {
        const char* text;
        int r, g, b;
    };
    const Case cases[] = {
        {"#4090FF", 0x40, 0x90, 0xFF},
        {"40e0e0", 0x40, 0xE0, 0xE0},
        {"#000000", 0, 0, 0},
        {"", 0, 0, 0},
        {"#", 0, 0, 0},
        {"red", 0, 0, 0},
        {"#zz1234", 0, 0, 0},
        {"##FFFFFF", 0, 0, 0},
    };
    for (const Case& c : cases) {
        double r = -1, g = -1, b = -1;
        parseHex(c.text, r, g, b);
        EXPECT_DOUBLE_EQ(r, c.r / 255.0) << c.text;
        EXPECT_DOUBLE_EQ(g, c.g / 255.0) << c.text;
        EXPECT_DOUBLE_EQ(b, c.b / 255.0) << c.text;
    }
}

class LabelImageTest : public ::testing::Test {
protected:
    LabelImageTest() : label_(dir_.path()) { label_.setPanelHeight(26); }

    // Renders and reads the image back; fails the test if nothing was written.
    std::unique_ptr<Png> render(const std::vector<LabelSegment>& segs, const std::vector<CoreUsage>& cpus = {}) {
        std::string name = label_.render(segs, cpus);
        EXPECT_FALSE(name.empty());
        auto png = std::make_unique<Png>(dir_.path() + "/" + name + ".png");
        EXPECT_TRUE(png->ok());
        return png;
    }

    static LabelSegment bars() { return {"", kBarsMarker, ""}; }

    TempDir dir_;
    PanelLabel label_;
};

TEST_F(LabelImageTest, HeightAndFontFollowThePanel) {
    struct Case {
        ScreenRect geom, work;
        int height, pt;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {0, 28, 1920, 1052}, 28, 11},
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 26, 10},
    };
    for (const Case& c : cases) {
        TempDir dir;
        PanelLabel label(dir.path());
        label.setPanelHeight(panelHeightFromGeometry(c.geom, c.work));
        std::string name = label.render({{"CPU:", "37%", "#FF6EB4"}}, {});
        ASSERT_EQ(name, "Trevanto_b");
        Png png(dir.path() + "/Trevanto_b.png");
        ASSERT_TRUE(png.ok());
        EXPECT_EQ(png.height(), c.height);
        EXPECT_EQ(label.pointSize(), c.pt);

        // The prefix was measured in that size of the monospace font.
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_t* cr = cairo_create(s);
        PangoLayout* layout = pango_cairo_create_layout(cr);
        PangoFontDescription* fd = pango_font_description_from_string(("monospace " + std::to_string(c.pt)).c_str());
        pango_layout_set_font_description(layout, fd);
        pango_layout_set_text(layout, "CPU:", -1);
        int w = 0;
        pango_layout_get_pixel_size(layout, &w, nullptr);
        EXPECT_EQ(label.lastMeasures().at(0).label_w, w + 3);
        pango_font_description_free(fd);
        g_object_unref(layout);
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
}

TEST_F(LabelImageTest, TextStaysInsideTheImageInItsColours) {
    for (int height : {26, 28, 48}) {
        TempDir dir;
        PanelLabel label(dir.path());
        label.setPanelHeight(height);
        std::string name = label.render({{"CPU:", "88%", "#FF6070"}, {"", "54°C", "#zz"}}, {});
        ASSERT_FALSE(name.empty());
        Png png(dir.path() + "/" + name + ".png");
        ASSERT_TRUE(png.ok());
        const auto& m = label.lastMeasures();
        const int value_x = m[0].label_w;
        const int second_x = m[0].label_w + m[0].value_w + 8;
        int prefix_px = 0, value_px = 0, black_px = 0;
        for (int y = 0; y < png.height(); ++y) {
            for (int x = 0; x < png.width(); ++x) {
                Rgba p = png.at(x, y);
                if (p.a == 0) continue;
                // Nothing reaches the first or last row: the text is not cut.
                EXPECT_TRUE(y > 0 && y < png.height() - 1) << "height " << height << " row " << y;
                // Edge pixels carry too little alpha to tell their colour.
                if (p.a < 160) continue;
                const std::string where = "height " + std::to_string(height) + " x " + std::to_string(x);
                if (x < value_x - 3) {
                    expectColor(p, 0x40 / 255.0, 0x90 / 255.0, 1.0, p.a, where);
                    ++prefix_px;
                } else if (x >= value_x && x < second_x - 8) {
                    expectColor(p, 1.0, 0x60 / 255.0, 0x70 / 255.0, p.a, where);
                    ++value_px;
                } else if (x >= second_x) {
                    expectColor(p, 0, 0, 0, p.a, where);  // unreadable colour draws black
                    ++black_px;
                } else {
                    ADD_FAILURE() << "ink in a gap at " << where;
                }
            }
        }
        EXPECT_GT(prefix_px, 0);
        EXPECT_GT(value_px, 0);
        EXPECT_GT(black_px, 0);
    }
}

TEST_F(LabelImageTest, BarsWidthFollowsTheCpuCount) {
    for (auto [n, w] : {std::pair<size_t, int>{8, 43}, {128, 260}}) {
        auto png = render({bars()}, cores(n));
        EXPECT_EQ(png->width(), w) << n;
        EXPECT_EQ(label_.lastMeasures().at(0).value_w, w);
    }
}

// A value that comes back is drawn from a kept layout: the image must be
// the one a fresh label draws, also after older layouts were let go and
// after the font size changed.
TEST_F(LabelImageTest, ReturningValuesDrawAsFreshOnes) {
    const std::string pink = "#FF6EB4";
    auto segs = [&](const std::string& v) { return std::vector<LabelSegment>{{"CPU:", v, pink}, {"", v, "#40E0E0"}}; };
    auto pixels = [](cairo_surface_t* s) {
        cairo_surface_flush(s);
        std::string bytes(reinterpret_cast<const char*>(cairo_image_surface_get_data(s)),
                          static_cast<size_t>(cairo_image_surface_get_stride(s) * cairo_image_surface_get_height(s)));
        cairo_surface_destroy(s);
        return bytes;
    };
    auto fresh = [&](const std::string& v, int height) {
        PanelLabel other(dir_.path());
        other.setPanelHeight(height);
        cairo_surface_destroy(other.draw(segs("100%"), {}));  // the same held widths
        return pixels(other.draw(segs(v), {}));
    };
    const struct {
        const char* value;
        int height;
    } steps[] = {{"100%", 26}, {"3%", 26}, {"4%", 26},   {"3%", 26}, {"5%", 26}, {"6%", 26}, {"7%", 26},
                 {"3%", 26},   {"4%", 26}, {"100%", 40}, {"3%", 40}, {"4%", 40}, {"7%", 40}};
    for (const auto& step : steps) {
        label_.setPanelHeight(step.height);
        SCOPED_TRACE(std::string(step.value) + " at " + std::to_string(step.height));
        const std::string got = pixels(label_.draw(segs(step.value), {}));
        EXPECT_EQ(got, fresh(step.value, step.height));
    }
}

TEST_F(LabelImageTest, ShrinkingValueKeepsItsWidthRightAligned) {
    const std::string pink = "#FF6EB4";
    auto wide = render({{"CPU:", "100%", pink}});
    const PanelLabel::SegMeasure first = label_.lastMeasures().at(0);
    auto narrow = render({{"CPU:", "9%", pink}});
    const PanelLabel::SegMeasure second = label_.lastMeasures().at(0);

    EXPECT_EQ(narrow->width(), wide->width());
    EXPECT_EQ(second.value_w, first.value_actual_w);
    EXPECT_LT(second.value_actual_w, second.value_w);
    // Both end with the same "%" at the same place; the shorter one starts later.
    auto [wide_first, wide_last] = wide->inkColumns(first.label_w, wide->width());
    auto [narrow_first, narrow_last] = narrow->inkColumns(second.label_w, narrow->width());
    EXPECT_EQ(narrow_last, wide_last);
    EXPECT_GT(narrow_first, wide_first);
}

TEST_F(LabelImageTest, HeldWidthsResetWhenTheSegmentCountChanges) {
    const std::string pink = "#FF6EB4";
    render({{"CPU:", "100%", pink}});
    render({{"CPU:", "9%", pink}});
    auto two = render({{"CPU:", "9%", pink}, {"SWP:", "0M", pink}});
    const auto& m = label_.lastMeasures();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].value_w, m[0].value_actual_w);
    EXPECT_EQ(two->width(), m[0].label_w + m[0].value_w + 8 + m[1].label_w + m[1].value_w);

    // With the count unchanged the total width holds too, even when the bars
    // get narrower because fewer CPUs are reported.
    auto eight = render({bars()}, cores(8));
    auto four = render({bars()}, cores(4));
    EXPECT_EQ(eight->width(), 43);
    EXPECT_EQ(four->width(), 43);
    EXPECT_EQ(four->at(25, 23).a, 0);  // beyond the four bars
}

TEST_F(LabelImageTest, BarColoursByLoadAndCoreKind) {
    struct Case {
        int perf;
        double usage;
        double r, g, b;
    };
    const Case cases[] = {
        {0, 0.0, 0, 0.8, 0.8},
        {0, 49.9, 0, 0.8, 0.8},
        {0, 50.0, 0.2, 0.4, 1.0},
        {0, 79.9, 0.2, 0.4, 1.0},
        {0, 80.0, 0.6, 0.2, 0.8},
        {0, 100.0, 0.6, 0.2, 0.8},
        {1, 0.0, 0.2, 0.8, 0.2},
        {1, 79.9, 0.9, 0.8, 0},
        {1, 80.0, 1.0, 0.6, 0},
        // Efficiency cores of a hybrid processor, in their own family.
        {2, 10.0, 0.95, 0.45, 0.7},
        {2, 50.0, 1.0, 0.35, 0.45},
        {2, 100.0, 0.85, 0.1, 0.2},
    };
    std::vector<CoreUsage> cpus;
    for (const Case& c : cases) cpus.push_back({static_cast<int>(cpus.size()), c.usage, c.perf});
    auto png = render({bars()}, cpus);
    ASSERT_EQ(png->height(), 26);
    const int bottom = 26 - 3;  // last row of a bar, above the 2 px margin
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const int bx = 2 + 5 * static_cast<int>(i);
        const std::string where = "perf " + std::to_string(c.perf) + " usage " + std::to_string(c.usage);
        expectColor(png->at(bx + 1, bottom), c.r, c.g, c.b, 255, where);
        expectColor(png->at(bx + 3, bottom), c.r, c.g, c.b, 255, where);
        // The top of the bar shows the background, unless the CPU is full.
        if (c.usage < 100) expectColor(png->at(bx + 1, 2), 0.5, 0.5, 0.5, 77, where);
        // Margins above and below the bar and the gap after it stay clear.
        EXPECT_EQ(png->at(bx + 1, 1).a, 0) << where;
        EXPECT_EQ(png->at(bx + 1, bottom + 1).a, 0) << where;
        EXPECT_EQ(png->at(bx + 4, bottom).a, 0) << where;
    }
    // An idle CPU still shows exactly one filled row over its background.
    expectColor(png->at(3, bottom - 1), 0.5, 0.5, 0.5, 77, "idle CPU, row above the fill");
    EXPECT_EQ(png->at(0, bottom).a, 0);
    EXPECT_EQ(png->at(1, bottom).a, 0);
}

TEST_F(LabelImageTest, NamesAlternateStartingWithB) {
    const std::vector<LabelSegment> segs = {{"CPU:", "5%", "#FF6EB4"}};
    EXPECT_EQ(label_.render(segs, {}), "Trevanto_b");
    EXPECT_EQ(label_.render(segs, {}), "Trevanto_a");
    EXPECT_EQ(label_.render(segs, {}), "Trevanto_b");
    EXPECT_EQ(label_.iconCounter(), 3);
    std::vector<std::string> files = fileutil::listDir(dir_.path());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Trevanto_a.png", "Trevanto_b.png"}));
    EXPECT_TRUE(Png(dir_.path() + "/Trevanto_a.png").ok());
}

// The label removes the images it wrote when it goes, and what a run that
// ended while writing one left beside them; nobody else has to know their
// names.
TEST_F(LabelImageTest, ImagesGoWithTheLabel) {
    TempDir d;
    const std::string other = d.path() + "/Trevanto_crash.txt";
    testutil::writeFile(other, "keep");
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    testutil::writeFile(d.path() + "/Trevanto_icon.png.tmp-" + std::to_string(gone) + "-0", "half");
    {
        PanelLabel label(d.path());
        label.setPanelHeight(26);
        EXPECT_EQ(label.render({{"CPU:", "5%", "#FF6EB4"}}, {}), "Trevanto_b");
        EXPECT_EQ(label.render({{"CPU:", "6%", "#FF6EB4"}}, {}), "Trevanto_a");
        EXPECT_EQ(fileutil::listDir(d.path()).size(), 4u);
        // Readable by the panel host, which may run as another process.
        const mode_t mask = ::umask(022);
        ::umask(mask);
        struct stat st;
        ASSERT_EQ(::stat((d.path() + "/Trevanto_a.png").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u & ~mask);
    }
    EXPECT_EQ(fileutil::listDir(d.path()), std::vector<std::string>{"Trevanto_crash.txt"});
}

TEST_F(LabelImageTest, NoSegmentsWritesNothing) {
    EXPECT_EQ(label_.render({}, cores(4)), "");
    EXPECT_TRUE(fileutil::listDir(dir_.path()).empty());
    EXPECT_EQ(label_.iconCounter(), 0);
}

TEST_F(LabelImageTest, PlantedLinksAreNotFollowed) {
    TempDir elsewhere;
    const std::string victim = elsewhere.path() + "/victim";
    const std::string absent = elsewhere.path() + "/absent";
    ASSERT_TRUE(fileutil::writeFileAtomic(victim, "keep"));
    const std::string d = dir_.path();
    ASSERT_EQ(::symlink(victim.c_str(), (d + "/Trevanto_b.png").c_str()), 0);
    // A link where the image is first written, before it is moved into place.
    const std::string work = d + "/Trevanto_icon.png";
    ASSERT_EQ(::symlink(absent.c_str(), work.c_str()), 0);

    EXPECT_EQ(label_.render({{"CPU:", "5%", "#FF6EB4"}}, {}), "Trevanto_b");
    EXPECT_EQ(fileutil::readFile(victim), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(absent)));
    struct stat st;
    ASSERT_EQ(::lstat((d + "/Trevanto_b.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(Png(d + "/Trevanto_b.png").ok());
    // The planted link stays where it was, and no file of ours is left over.
    ASSERT_EQ(::lstat(work.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(fileutil::listDir(d).size(), 2u);
}

TEST_F(LabelImageTest, FailedWriteKeepsTheNameAndLeavesNoFile) {
    const std::vector<LabelSegment> segs = {{"CPU:", "5%", "#FF6EB4"}};
    {
        PanelLabel nowhere(dir_.path() + "/missing");
        nowhere.setPanelHeight(26);
        EXPECT_EQ(nowhere.render(segs, {}), "");
        EXPECT_EQ(nowhere.iconCounter(), 0);
    }

    // A directory in the way makes the rename fail.
    const std::string blocker = dir_.path() + "/Trevanto_b.png";
    ASSERT_TRUE(fs::create_directory(blocker));
    ASSERT_TRUE(fileutil::writeFileAtomic(blocker + "/x", "x"));
    EXPECT_EQ(label_.render(segs, {}), "");
    EXPECT_EQ(label_.render(segs, {}), "");
    EXPECT_EQ(fileutil::listDir(dir_.path()), std::vector<std::string>{"Trevanto_b.png"});

    // Once the way is clear, the first image written still takes "b".
    fs::remove_all(blocker);
    EXPECT_EQ(label_.render(segs, {}), "Trevanto_b");
    EXPECT_EQ(label_.render(segs, {}), "Trevanto_a");
}

TEST(LabelPng, EveryPremultipliedPixelSurvivesTheRoundTrip) {
    // Row a holds alpha a with every channel value the premultiplied form
    // allows (0..a); the straight values in the file must premultiply back
    // to exactly the same words.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 256, 256);
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    auto word = [](uint32_t a, uint32_t c) { return a << 24 | c << 16 | (a - c) << 8 | c / 2; };
    for (uint32_t a = 0; a < 256; ++a) {
        auto* row = reinterpret_cast<uint32_t*>(data + a * stride);
        for (uint32_t c = 0; c < 256; ++c) row[c] = word(a, std::min(c, a));
    }
    cairo_surface_mark_dirty(s);

    // Compressed, and in stored blocks (several: the rows take 257 KB).
    for (bool compress : {true, false}) {
        SCOPED_TRACE(compress ? "compressed" : "stored");
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(encodeLabelPng(s, bytes, compress));
        TempDir dir;
        const std::string path = dir.path() + "/t.png";
        ASSERT_TRUE(fileutil::writeFileAtomic(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
        cairo_surface_t* back = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(back), CAIRO_STATUS_SUCCESS);
        ASSERT_EQ(cairo_image_surface_get_format(back), CAIRO_FORMAT_ARGB32);
        int wrong = 0;
        for (uint32_t a = 0; a < 256; ++a) {
            const auto* row = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(back) +
                                                                a * cairo_image_surface_get_stride(back));
            for (uint32_t c = 0; c < 256; ++c)
                if (row[c] != word(a, std::min(c, a)) && wrong++ < 5) ADD_FAILURE() << "alpha " << a << " value " << c;
        }
        EXPECT_EQ(wrong, 0);
        cairo_surface_destroy(back);
    }
    cairo_surface_destroy(s);
}

TEST(LabelPng, RefusesWhatItCannotEncode) {
    std::vector<unsigned char> bytes = {1, 2, 3};
    cairo_surface_t* empty = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 3);
    EXPECT_FALSE(encodeLabelPng(empty, bytes));
    EXPECT_TRUE(bytes.empty());
    cairo_surface_destroy(empty);
    cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2, 2);
    EXPECT_FALSE(encodeLabelPng(rgb, bytes));
    cairo_surface_destroy(rgb);
}

namespace {
// Fontconfig and the shared font map keep their caches for the life of the
// process; drop them at exit so that the leak checker reports only ours.
class FontCacheRelease : public ::testing::Environment {
public:
    void TearDown() override {
        pango_cairo_font_map_set_default(nullptr);
        if (auto fini = reinterpret_cast<void (*)()>(::dlsym(RTLD_DEFAULT, "FcFini"))) fini();
    }
};
const auto* const kFontCacheRelease = ::testing::AddGlobalTestEnvironment(new FontCacheRelease);
}  // namespace

// ---------------------------------------------------------------------------
// Unchanged ticks, text mode and tiles

namespace {

std::string fileBytes(const std::string& path) { return testutil::readFile(path); }

}  // namespace

TEST_F(LabelImageTest, UnchangedInputsWriteNothingAndKeepTheName) {
    const std::vector<LabelSegment> segs = {{"CPU:", "37%", "#FF6EB4"}, bars()};
    std::vector<CoreUsage> cpus = cores(4, 30.0);
    EXPECT_EQ(label_.renderIfChanged(segs, cpus), "Trevanto_b");
    const std::string first = fileBytes(dir_.path() + "/Trevanto_b.png");
    EXPECT_EQ(label_.renderIfChanged(segs, cpus), "Trevanto_b");
    EXPECT_EQ(label_.iconCounter(), 1);
    EXPECT_EQ(label_.skippedCount(), 1);
    EXPECT_FALSE(fs::exists(dir_.path() + "/Trevanto_a.png"));

    // A load change within one pixel of the bars (22 px high here: 30 and
    // 31 % both fill 7) draws the same bars; any visible change draws a new
    // image under the other name.
    struct Step {
        const char* what;
        std::vector<LabelSegment> segs;
        double usage;
        bool fresh;
    };
    const Step steps[] = {
        {"same drawing", segs, 30.0 + 1e-9, false},
        {"within a pixel", segs, 31.0, false},
        {"bar height", segs, 35.0, true},
        {"value text", {{"CPU:", "38%", "#FF6EB4"}, bars()}, 35.0, true},
        {"colour", {{"CPU:", "38%", "#FF0000"}, bars()}, 35.0, true},
        {"bar colour band", {{"CPU:", "38%", "#FF0000"}, bars()}, 50.0, true},
    };
    std::string name = "Trevanto_b";
    for (const Step& st : steps) {
        const int before = label_.iconCounter();
        std::string got = label_.renderIfChanged(st.segs, cores(4, st.usage));
        EXPECT_EQ(label_.iconCounter(), before + (st.fresh ? 1 : 0)) << st.what;
        if (st.fresh) name = name == "Trevanto_b" ? "Trevanto_a" : "Trevanto_b";
        EXPECT_EQ(got, name) << st.what;
    }
    EXPECT_NE(fileBytes(dir_.path() + "/Trevanto_a.png"), first);

    // A new panel height is a new drawing too; forgetting draws again.
    label_.setPanelHeight(30);
    EXPECT_NE(label_.renderIfChanged(steps[4].segs, cores(4, 50.0)), name);
    const int n = label_.iconCounter();
    label_.forgetShown();
    label_.renderIfChanged(steps[4].segs, cores(4, 50.0));
    EXPECT_EQ(label_.iconCounter(), n + 1);
}

TEST(LabelText, PrefixesValuesBarsAndSteadyWidth) {
    EXPECT_STREQ(barBlock(0), "\u2581");
    EXPECT_STREQ(barBlock(12.4), "\u2581");
    EXPECT_STREQ(barBlock(12.5), "\u2582");
    EXPECT_STREQ(barBlock(99.9), "\u2588");
    EXPECT_STREQ(barBlock(100), "\u2588");
    EXPECT_STREQ(barBlock(-5), "\u2581");

    TextLabel t;
    std::vector<CoreUsage> cpus = {{0, 5, 0}, {1, 60, 1}, {2, 100, 0}};
    LabelText a = t.compose({{"CPU:", "100%", "#FF6EB4"}, {"", kBarsMarker, ""}, {"", "52°C", "#D08020"}}, cpus);
    EXPECT_EQ(a.text, "CPU 100% \u2581\u2585\u2588 52°C");
    EXPECT_EQ(a.guide, "CPU 000% \u2588\u2588\u2588 00°C");
    // A narrower value keeps the width with figure spaces before it.
    LabelText b = t.compose({{"CPU:", "9%", "#FF6EB4"}, {"", kBarsMarker, ""}, {"", "52°C", "#D08020"}}, cpus);
    EXPECT_EQ(b.text, "CPU \u2007\u20079% \u2581\u2585\u2588 52°C");
    EXPECT_EQ(b.guide, a.guide);
    // The monospace padding of the amounts is dropped, and so is the
    // memory total; the arrows name the network reading.
    using K = MenuBarItemType;
    LabelText d = TextLabel().compose({{"NET:", "\u2191   0K \u2193 1.5M", "#4090FF", K::NetworkSpeed},
                                       {"MEM:", " 870M/ 23G", "#40E0E0", K::MemoryFree}},
                                      {});
    EXPECT_EQ(d.text, "\u21910K \u21931.5M MEM 870M");
    // With the disk's arrows too, each keeps its name; amounts have three
    // figures at most.
    LabelText e = TextLabel().compose({{"NET:", "\u21911023K \u219312.5G", "#4090FF", K::NetworkSpeed},
                                       {"DSK:", "\u2191 3.4M \u2193   0K", "#A0D040", K::DiskSpeed}},
                                      {});
    EXPECT_EQ(e.text, "NET \u21911.0M \u219312G DSK \u21913.4M \u21930K");
    // Another number of segments starts the held widths afresh.
    LabelText c = t.compose({{"CPU:", "9%", "#FF6EB4"}}, cpus);
    EXPECT_EQ(c.text, "CPU 9%");
    EXPECT_TRUE(t.compose({}, cpus).text.empty());
}

TEST(LabelText, BarsOnePerGroupOfCpus) {
    auto loads = [](std::vector<double> usages) {
        std::vector<CoreUsage> cores;
        for (size_t i = 0; i < usages.size(); ++i) cores.push_back({static_cast<int>(i), usages[i], 0});
        return barGroups(cores);
    };
    EXPECT_TRUE(loads({}).empty());
    EXPECT_EQ(loads({10, 90}), (std::vector<double>{10, 90}));
    EXPECT_EQ(loads({10, 20, 30, 40}), (std::vector<double>{10, 20, 30, 40}));
    // Six CPUs: groups of 2, 2, 1, 1.
    EXPECT_EQ(loads({0, 100, 50, 50, 80, 20}), (std::vector<double>{50, 50, 80, 20}));
    // Sixteen: four of four; a busy core shows in its group.
    std::vector<double> sixteen(16, 0);
    sixteen[13] = 100;
    EXPECT_EQ(loads(sixteen), (std::vector<double>{0, 0, 0, 25}));
    EXPECT_EQ(loads(std::vector<double>(256, 40)).size(), kMaxTextBars);
}

TEST(LabelTiles, LinesPerReading) {
    struct Case {
        LabelSegment seg;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"CPU:", "37%", "#FF6EB4"}, {"CPU", "37%"}},
        {{"", "52°C", "#D08020"}, {"52°C"}},
        {{"NET:", "\u2191 1.5K \u2193 2.3M", "#4090FF"}, {"\u21911.5K", "\u21932.3M"}},
        {{"NET:", "\u21910K \u21930K", "#4090FF"}, {"\u21910K", "\u21930K"}},
        // The disk reading as the network one: written up, read down.
        {{"DSK:", "\u2191 3.4M \u2193 120M", "#A0D040"}, {"\u21913.4M", "\u2193120M"}},
        {{"DSK:", "\u2191   0K \u2193   0K", "#A0D040"}, {"\u21910K", "\u21930K"}},
        {{"MEM:", "7.1G/ 15G", "#40E0E0"}, {"MEM", "7.1G"}},
        {{"MEM:", " 512M/ 15G", "#40E0E0"}, {"MEM", "512M"}},
        {{"SWP:", "0M", "#FF6070"}, {"SWP", "0M"}},
        {{"", kBarsMarker, ""}, {}},
        // Three figures and a unit at most, so "999M" is the widest amount.
        {{"NET:", "\u21911023K \u219312.5G", "#4090FF"}, {"\u21911.0M", "\u219312G"}},
        {{"NET:", "\u2191 999K \u21939.9G", "#4090FF"}, {"\u2191999K", "\u21939.9G"}},
    };
    for (const Case& c : cases) EXPECT_EQ(tileLines(c.seg), c.lines) << c.seg.value;
}

namespace {

// Rows and columns of a drawn tile that hold text ink (bright pixels on the
// dark backing) within rows [y0, y1).
struct InkBox {
    int top = -1, bottom = -1, left = -1, right = -1;
};

InkBox inkBox(cairo_surface_t* s, int x0, int x1, int y0, int y1) {
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    InkBox box;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            uint32_t p = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
            if (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff) < 200) continue;
            if (box.top < 0) box.top = y;
            box.bottom = y;
            if (box.left < 0 || x < box.left) box.left = x;
            box.right = std::max(box.right, x);
        }
    return box;
}

// Relative luminance of an sRGB colour (0..255 channels).
double luminance(double r, double g, double b) {
    auto lin = [](double c) {
        c /= 255;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

}  // namespace

TEST_F(LabelImageTest, TileTextKeepsItsSizeWhateverTheValue) {
    // Per reading, values from the narrowest to the widest: the text's ink
    // keeps its height and baseline in every one.
    const std::vector<std::vector<LabelSegment>> kinds = {
        {{"NET:", "\u2191 0K \u2193 0K", "#4090FF", MenuBarItemType::NetworkSpeed},
         {"NET:", "\u2191 12K \u2193 46K", "#4090FF", MenuBarItemType::NetworkSpeed},
         {"NET:", "\u2191 12K \u2193450K", "#4090FF", MenuBarItemType::NetworkSpeed},
         {"NET:", "\u2191999M \u2193999M", "#4090FF", MenuBarItemType::NetworkSpeed}},
        {{"CPU:", "7%", "#FF6EB4", MenuBarItemType::CpuPercent},
         {"CPU:", "100%", "#FF6EB4", MenuBarItemType::CpuPercent}},
        {{"MEM:", "1.5G/ 23G", "#40E0E0", MenuBarItemType::MemoryFree},
         {"MEM:", "999M/ 23G", "#40E0E0", MenuBarItemType::MemoryFree}},
    };
    for (int size : {22, 32}) {
        for (const auto& values : kinds) {
            InkBox first;
            for (const LabelSegment& seg : values) {
                SCOPED_TRACE(seg.value + " at " + std::to_string(size));
                cairo_surface_t* tile = label_.drawTile(seg, {}, size);
                ASSERT_NE(tile, nullptr);
                // The lower line holds a figure in every value.
                const InkBox low = inkBox(tile, size / 2, size, size / 2, size);
                cairo_surface_destroy(tile);
                ASSERT_GE(low.top, 0);
                if (first.top < 0) first = low;
                EXPECT_EQ(low.top, first.top);
                EXPECT_EQ(low.bottom, first.bottom);
                // And the widest value still fits inside the tile.
                EXPECT_LT(low.right, size);
            }
        }
    }
}

TEST_F(LabelImageTest, TileArrowsAreWideAndTheTextTallAt22) {
    // Measured on the glyph-drawn tiles before: the arrows of "\u2193450K"
    // 2 px wide and 5 px high, its amount 5 px high, "100%" 7 px.
    cairo_surface_t* net =
        label_.drawTile({"NET:", "\u2191 12K \u2193450K", "#4090FF", MenuBarItemType::NetworkSpeed}, {}, 22);
    const InkBox up_arrow = inkBox(net, 0, 5, 0, 11);
    const InkBox down_arrow = inkBox(net, 0, 5, 11, 22);
    const InkBox down_text = inkBox(net, 6, 22, 11, 22);
    EXPECT_GE(up_arrow.right - up_arrow.left + 1, 4);
    EXPECT_GE(down_arrow.right - down_arrow.left + 1, 4);
    // A head wider than its stem, which a "1" does not have.
    int widest = 0, narrowest = 99;
    for (int y = up_arrow.top; y <= up_arrow.bottom; ++y) {
        const InkBox row = inkBox(net, 0, 5, y, y + 1);
        const int w = row.left < 0 ? 0 : row.right - row.left + 1;
        widest = std::max(widest, w);
        narrowest = std::min(narrowest, w);
    }
    EXPECT_GE(widest, 4);
    EXPECT_LE(narrowest, 2);
    cairo_surface_destroy(net);
    EXPECT_GE(up_arrow.bottom - up_arrow.top + 1, 6);
    EXPECT_GE(down_text.bottom - down_text.top + 1, 6);

    cairo_surface_t* cpu = label_.drawTile({"CPU:", "100%", "#FF6EB4", MenuBarItemType::CpuPercent}, {}, 22);
    const InkBox value = inkBox(cpu, 0, 22, 11, 22);
    cairo_surface_destroy(cpu);
    EXPECT_GE(value.bottom - value.top + 1, 7);
}

TEST_F(LabelImageTest, TilesReadOnLightAndDarkPanels) {
    // Every default colour, over a white and a black panel: the backing under
    // the text keeps a contrast of at least 4.5 : 1 with the text.
    const char* colours[] = {"#FF6EB4", "#D08020", "#4090FF", "#40E0E0", "#FF6070", "#A0D040"};
    for (const char* hex : colours) {
        cairo_surface_t* tile = label_.drawTile({"CPU:", "37%", hex, MenuBarItemType::CpuPercent}, {}, 22);
        for (double panel : {0.0, 255.0}) {
            SCOPED_TRACE(std::string(hex) + (panel > 0 ? " on white" : " on black"));
            cairo_surface_flush(tile);
            const uint32_t p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(tile) +
                                                                 11 * cairo_image_surface_get_stride(tile))[1];
            const double a = (p >> 24) / 255.0;
            // Premultiplied backing over the panel.
            const double br = ((p >> 16) & 0xff) + (1 - a) * panel, bg = ((p >> 8) & 0xff) + (1 - a) * panel,
                         bb = (p & 0xff) + (1 - a) * panel;
            double r, g, b;
            parseHex(hex, r, g, b);
            const double text = luminance(r * 255, g * 255, b * 255), back = luminance(br, bg, bb);
            EXPECT_GE((std::max(text, back) + 0.05) / (std::min(text, back) + 0.05), 4.5);
        }
        cairo_surface_destroy(tile);
    }
}

// A tile keeps its lines' layouts from one drawing to the next: each image
// must be the one a fresh label draws for that reading.
TEST_F(LabelImageTest, TilesDrawAsFreshOnesWhateverCameBefore) {
    auto bytes = [](cairo_surface_t* s) {
        cairo_surface_flush(s);
        return std::string(reinterpret_cast<const char*>(cairo_image_surface_get_data(s)),
                           static_cast<size_t>(cairo_image_surface_get_stride(s) * cairo_image_surface_get_height(s)));
    };
    const struct {
        LabelSegment seg;
        int size;
    } steps[] = {
        {{"CPU:", "37%", "#FF6EB4"}, 22},
        {{"CPU:", "38%", "#FF6EB4"}, 22},
        {{"NET:", "\u2191 12K \u21931.5M", "#4090FF"}, 22},
        {{"CPU:", "100%", "#FF6EB4"}, 22},
        {{"CPU:", "37%", "#FF6EB4"}, 30},
        {{"", "54°C", "#D08020"}, 30},
        {{"MEM:", "9.1G/15G", "#40E0E0"}, 30},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.seg.value + " at " + std::to_string(step.size));
        const std::string path = label_.renderTile(0, step.seg, {}, step.size);
        ASSERT_FALSE(path.empty());
        cairo_surface_t* shown = cairo_image_surface_create_from_png(path.c_str());
        PanelLabel other(dir_.path() + "/fresh");
        other.setPanelHeight(26);
        cairo_surface_t* fresh = other.drawTile(step.seg, {}, step.size);
        EXPECT_EQ(bytes(shown), bytes(fresh));
        cairo_surface_destroy(shown);
        cairo_surface_destroy(fresh);
    }
}

TEST_F(LabelImageTest, TilesAreSquareInTheirColoursAndRewrittenOnlyWhenChanged) {
    const LabelSegment cpu{"CPU:", "37%", "#FF6EB4"};
    std::string p1 = label_.renderTile(0, cpu, {}, 22);
    EXPECT_EQ(p1, dir_.path() + "/Trevanto_1_1.png");
    Png png(p1);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.width(), 22);
    EXPECT_EQ(png.height(), 22);
    // Prefix ink in the prefix blue in the upper half, value ink in its pink
    // in the lower half.
    auto hasInk = [&](int y0, int y1, int r, int g, int b) {
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < 22; ++x) {
                Rgba p = png.at(x, y);
                if (p.a > 200 && std::abs(p.r - r) < 40 && std::abs(p.g - g) < 40 && std::abs(p.b - b) < 40)
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(hasInk(0, 11, 0x40, 0x90, 0xFF));
    EXPECT_FALSE(hasInk(11, 22, 0x40, 0x90, 0xFF));
    EXPECT_TRUE(hasInk(11, 22, 0xFF, 0x6E, 0xB4));
    EXPECT_FALSE(hasInk(0, 11, 0xFF, 0x6E, 0xB4));

    // Unchanged: same path, nothing written; changed: the other name. Each
    // slot has its own files.
    EXPECT_EQ(label_.renderTile(0, cpu, {}, 22), p1);
    EXPECT_FALSE(fs::exists(dir_.path() + "/Trevanto_1_2.png"));
    // A new image never takes a name used before (a host may cache by
    // path); the last two are kept.
    EXPECT_EQ(label_.renderTile(0, {"CPU:", "38%", "#FF6EB4"}, {}, 22), dir_.path() + "/Trevanto_1_2.png");
    EXPECT_EQ(label_.renderTile(0, {"CPU:", "39%", "#FF6EB4"}, {}, 22), dir_.path() + "/Trevanto_1_3.png");
    EXPECT_FALSE(fs::exists(p1));
    EXPECT_TRUE(fs::exists(dir_.path() + "/Trevanto_1_2.png"));
    EXPECT_EQ(label_.renderTile(1, cpu, {}, 24), dir_.path() + "/Trevanto_2_1.png");
    EXPECT_EQ(Png(dir_.path() + "/Trevanto_2_1.png").width(), 24);

    // The bars tile: one bar per CPU inside the square, filled from the bottom.
    std::string pb = label_.renderTile(2, bars(), {{0, 100, 0}, {1, 0, 0}}, 22);
    Png bp(pb);
    ASSERT_TRUE(bp.ok());
    EXPECT_EQ(label_.renderTile(2, bars(), {{0, 100, 0}, {1, 0, 0}}, 22), pb);
    EXPECT_NE(label_.renderTile(2, bars(), {{0, 100, 0}, {1, 40, 0}}, 22), pb);

    label_.removeFiles();
    EXPECT_TRUE(fileutil::listDir(dir_.path()).empty());
}

// The bars tile as the items draw it every tick: its bars end on whole
// pixels, so only a load change of a pixel or more changes the image.
TEST_F(LabelImageTest, BarsTileChangesOnlyByWholePixels) {
    auto pixels = [this](std::vector<CoreUsage> cpus) {
        cairo_surface_t* s = label_.drawTile(bars(), cpus, 22);
        EXPECT_NE(s, nullptr);
        if (!s) return std::string();
        cairo_surface_flush(s);
        std::string bytes(reinterpret_cast<const char*>(cairo_image_surface_get_data(s)),
                          static_cast<size_t>(cairo_image_surface_get_stride(s)) * 22);
        cairo_surface_destroy(s);
        return bytes;
    };
    // 18 px of bar: 40 and 41 % fill 7 rows, 45 % fills 8; an idle CPU
    // keeps one row, past 100 % the bar is full, no reading draws a bar.
    const std::string base = pixels({{0, 40, 0}, {1, 0, 0}});
    EXPECT_TRUE(pixels({{0, 41, 0}, {1, 0.4, 0}}) == base);
    EXPECT_FALSE(pixels({{0, 45, 0}, {1, 0, 0}}) == base);
    EXPECT_TRUE(pixels({{0, 100, 0}, {1, 0, 0}}) == pixels({{0, 250, 0}, {1, 0, 0}}));
    EXPECT_FALSE(pixels({{0, 40, 0}, {1, std::nan(""), 0}}).empty());
}

TEST_F(LabelImageTest, ProgramIconIsSquareAndWrittenOnce) {
    std::string p = label_.programIcon(16);
    ASSERT_EQ(p, dir_.path() + "/Trevanto_logo_16.png");
    Png png(p);
    ASSERT_TRUE(png.ok());
    EXPECT_EQ(png.width(), 16);
    EXPECT_EQ(png.height(), 16);
    EXPECT_GT(png.at(8, 8).a, 200);
    ::unlink(p.c_str());
    EXPECT_EQ(label_.programIcon(16), p);  // kept from the first call
    EXPECT_EQ(label_.programIcon(22), dir_.path() + "/Trevanto_logo_22.png");
}

TEST_F(LabelImageTest, BackingIsDarkEdgeToEdgeAndANewDrawing) {
    const std::vector<LabelSegment> segs = {{"CPU:", "37%", "#FF6EB4"}};
    const int plain_w = render(segs)->width();
    EXPECT_EQ(render(segs)->at(0, 0).a, 0);

    label_.setBacking(true);
    // Switching the backing on is a change even with the same readings.
    const int before = label_.iconCounter();
    std::string name = label_.renderIfChanged(segs, {});
    EXPECT_EQ(label_.iconCounter(), before + 1);
    Png png(dir_.path() + "/" + name + ".png");
    ASSERT_TRUE(png.ok());
    // Room on both ends, the same text inside it.
    const int pad = (png.width() - plain_w) / 2;
    EXPECT_EQ(png.width(), plain_w + 2 * pad);
    EXPECT_GE(pad, 2);
    // Dark and nearly opaque at the middle of each end and between the
    // letters; the prefix still in its own blue.
    for (int x : {1, png.width() - 2}) {
        Rgba p = png.at(x, png.height() / 2);
        EXPECT_GE(p.a, 190) << x;
        EXPECT_LT(p.r + p.g + p.b, 90) << x;
    }
    bool blue = false;
    for (int x = pad; x < png.width() - pad; ++x)
        for (int y = 0; y < png.height(); ++y) {
            Rgba p = png.at(x, y);
            if (p.b > 200 && p.r < 120 && p.a == 255) blue = true;
        }
    EXPECT_TRUE(blue);
}
