// Soak: many fast ticks with the panel image drawn and a popup page open must
// not make the process grow, leak descriptors or leave GObjects behind.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "app/app.h"
#include "test_util.h"

namespace {

// Live GObjects: made minus finalized. The base class's constructor and
// finalize are hooked before the toolkit starts, so every class made later
// inherits them or chains up to them (constructors must, to get an object at
// all; a singleton that hands out its existing instance does not chain up
// and is rightly not counted again).
// GDBus makes and drops its messages on its own worker thread.
std::mutex g_live_mutex;
std::map<GType, long> g_live_objects;

std::map<GType, long> liveObjects() {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    return g_live_objects;
}
GObject* (*g_orig_constructor)(GType, guint, GObjectConstructParam*) = nullptr;
void (*g_orig_finalize)(GObject*) = nullptr;

GObject* countedConstructor(GType type, guint n, GObjectConstructParam* params) {
    GObject* obj = g_orig_constructor(type, n, params);
    if (obj) {
        std::lock_guard<std::mutex> lock(g_live_mutex);
        ++g_live_objects[G_OBJECT_TYPE(obj)];
    }
    return obj;
}

void countedFinalize(GObject* obj) {
    {
        std::lock_guard<std::mutex> lock(g_live_mutex);
        --g_live_objects[G_OBJECT_TYPE(obj)];
    }
    g_orig_finalize(obj);
}

void hookObjectCounting() {
    for (GType type : {G_TYPE_OBJECT, G_TYPE_INITIALLY_UNOWNED}) {
        auto* klass = static_cast<GObjectClass*>(g_type_class_ref(type));
        if (!g_orig_constructor) {
            g_orig_constructor = klass->constructor;
            g_orig_finalize = klass->finalize;
        }
        klass->constructor = countedConstructor;
        klass->finalize = countedFinalize;
    }
}

long total(const std::map<GType, long>& counts) {
    long n = 0;
    for (const auto& [type, count] : counts) n += count;
    return n;
}

// Kinds that GTK keeps in bounded caches, with how far each may move during
// the run. A style is computed once for each new set of style classes a node
// shows, with its built-in images (a bar that first reaches a new load colour
// late adds one). Without a panel host the indicator falls back to a status
// icon; the icon theme behind it caches the lookups of the two image names
// (an icon info with its file icon, file and pixbuf) and drops them when it
// rescans the image directory. With a panel host, a few bus messages of the
// indicator's updates are on their way at any moment. A leak would grow with the ticks, far beyond
// these bounds; every other kind must come out even.
long cacheAllowance(GType type) {
    const std::string name = g_type_name(type);
    // Computed styles, and the stylesheet's 150 ms transitions with the
    // values they hold: at most one set per widget whose state changed last,
    // however many ticks went by (a leak would grow with the ticks).
    if (name.rfind("GtkCss", 0) == 0) return 50;
    if (name == "GtkIconInfo" || name == "GFileIcon" || name == "GLocalFile" || name == "GdkPixbuf") return 2;
    if (name == "GDBusMessage") return 8;
    // The wide label keeps a layout for each of the last three texts of
    // each of its seven readings, made as the readings first change.
    if (name == "PangoLayout") return 3 * 7;
    return 0;
}

long residentBytes() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

long openDescriptors() {
    long n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

void pump() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Lets the work a tick starts finish (the indicator's fallback icon loads
// its image asynchronously), so counts are taken at rest.
void settle() {
    const gint64 end = g_get_monotonic_time() + 300 * 1000;
    while (g_get_monotonic_time() < end) {
        pump();
        g_usleep(5 * 1000);
    }
}

}  // namespace

TEST(Soak, TenThousandFastTicksWithLabelAndPageOpen) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's own allocator makes resident size meaningless";
#endif
    testutil::TempDir home;
    const std::string runtime = home.path() + "/run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/config").c_str(), 1);
    // The wide image in every host (xfce4-panel would get tiles), so the
    // same file is there to check after the run.
    testutil::writeFile(home.path() + "/config/Trevanto/settings.conf", "[general]\npanelStyle=image\n");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Alone, with no session bus: the indicator keeps its fallback icon and
    // nothing registers anywhere. tests/desktop/soak_test.sh runs it in the
    // test desktop instead, where the item is in a real panel host.
    if (!std::getenv("TREVANTO_SOAK_IN_DESKTOP")) setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);

    hookObjectCounting();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    {
        App app;
        // The indicator settles first: its menu, shown once on the way,
        // closes the popup.
        pump();
        app.popup().showTab(0, 200, 10);
        pump();
        ASSERT_TRUE(app.popup().isVisible());

        // Warm up: fonts, glyph caches and first allocations of every buffer.
        for (int i = 0; i < 300; ++i) {
            app.fastTick(true);
            pump();
        }
        settle();
        const long rss0 = residentBytes(), fds0 = openDescriptors();
        const std::map<GType, long> objs0 = liveObjects();

        // TREVANTO_SOAK_TICKS shortens the run while working on this test.
        const int kTicks = std::getenv("TREVANTO_SOAK_TICKS") ? std::atoi(std::getenv("TREVANTO_SOAK_TICKS")) : 10000;
        for (int i = 0; i < kTicks; ++i) {
            app.fastTick(true);
            pump();
        }
        settle();
        const long rss1 = residentBytes(), fds1 = openDescriptors();
        const std::map<GType, long> objs1 = liveObjects();
        ASSERT_TRUE(std::filesystem::exists(runtime + "/Trevanto_a.png"));
        ASSERT_TRUE(app.popup().isVisible());

        std::printf(
            "soak: %d ticks: resident %ld -> %ld KiB (%+ld KiB), descriptors %ld -> %ld, "
            "GObjects %ld -> %ld\n",
            kTicks, rss0 / 1024, rss1 / 1024, (rss1 - rss0) / 1024, fds0, fds1, total(objs0), total(objs1));
        EXPECT_LT(rss1 - rss0, 2L * 1024 * 1024);
        EXPECT_EQ(fds1, fds0);
        for (const auto& [type, count] : objs1) {
            auto before = objs0.find(type);
            const long was = before == objs0.end() ? 0 : before->second;
            if (count == was) continue;
            std::printf("soak:   %s %ld -> %ld\n", g_type_name(type), was, count);
            EXPECT_LE(std::labs(count - was), cacheAllowance(type))
                << g_type_name(type) << " instances went from " << was << " to " << count;
        }
        for (const auto& [type, count] : objs0)
            if (count != 0 && objs1.find(type) == objs1.end())
                ADD_FAILURE() << g_type_name(type) << " instances vanished";
        EXPECT_GT(total(objs0), 100) << "object counting did not hook in";
    }
}
