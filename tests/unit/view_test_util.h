// Helpers for the widget tests of the popup pages: a hub over a generated
// CPU tree, and ways to look into a built widget tree.
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "measure/system_info.h"
#include "scratch_tree.h"
#include "test_util.h"

namespace viewtest {

// A root with `cpus` logical CPUs of the given model (no model line when
// empty) and nothing else: no sensors, no cards, no processes.
inline void writeCpuTree(const ScratchTree& tree, int cpus, const std::string& model) {
    std::string stat = "cpu  100 0 100 1000 0 0 0 0 0 0\n";
    std::string info;
    for (int i = 0; i < cpus; ++i) {
        stat += "cpu" + std::to_string(i) + " 10 0 10 100 0 0 0 0 0 0\n";
        info += "processor\t: " + std::to_string(i) + "\n";
        if (!model.empty()) info += "model name\t: " + model + "\n";
        info += "\n";
    }
    tree.write("proc/stat", stat);
    tree.write("proc/cpuinfo", info);
    tree.write("proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 500 kB\n");
}

// A hub over such a tree. Readings are set by the tests directly.
struct Hub {
    ScratchTree tree;
    std::unique_ptr<SystemInfo> info;
    explicit Hub(int cpus = 8, const std::string& model = "Test CPU") {
        writeCpuTree(tree, cpus, model);
        info = std::make_unique<SystemInfo>(tree.root());
        info->gpu_usages.clear();
    }
};

inline void forEachWidget(GtkWidget* w, const std::function<void(GtkWidget*)>& f) {
    f(w);
    if (GTK_IS_CONTAINER(w)) {
        GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList* l = kids; l; l = l->next) forEachWidget(GTK_WIDGET(l->data), f);
        g_list_free(kids);
    }
}

// Whether w and all its ancestors up to (not including) top are visible.
inline bool shownWithin(GtkWidget* w, GtkWidget* top) {
    for (GtkWidget* p = w; p && p != top; p = gtk_widget_get_parent(p))
        if (!gtk_widget_get_visible(p)) return false;
    return true;
}

// The texts of the labels under top that are shown, in tree order.
inline std::vector<std::string> shownLabels(GtkWidget* top) {
    std::vector<std::string> out;
    forEachWidget(top, [&](GtkWidget* w) {
        if (GTK_IS_LABEL(w) && shownWithin(w, top)) out.push_back(gtk_label_get_text(GTK_LABEL(w)));
    });
    return out;
}

template <typename Pred>
std::vector<GtkWidget*> findAll(GtkWidget* top, Pred pred) {
    std::vector<GtkWidget*> out;
    forEachWidget(top, [&](GtkWidget* w) {
        if (pred(w)) out.push_back(w);
    });
    return out;
}

// Every widget under top (top included) with the given widget name, in
// tree order.
inline std::vector<GtkWidget*> named(GtkWidget* top, const char* name) {
    return findAll(top, [name](GtkWidget* w) { return g_strcmp0(gtk_widget_get_name(w), name) == 0; });
}

inline GtkWidget* labelWithText(GtkWidget* top, const std::string& text) {
    auto found =
        findAll(top, [&](GtkWidget* w) { return GTK_IS_LABEL(w) && text == gtk_label_get_text(GTK_LABEL(w)); });
    return found.empty() ? nullptr : found.front();
}

// Whether the label would show a tooltip now (it does only while cut).
inline bool offersTooltip(GtkWidget* label) {
    GObject* tip = G_OBJECT(g_object_new(GTK_TYPE_TOOLTIP, nullptr));
    gboolean shown = FALSE;
    g_signal_emit_by_name(label, "query-tooltip", 1, 1, FALSE, tip, &shown);
    g_object_unref(tip);
    return shown;
}

// Draws a realized widget into an image of its allocated size.
struct Rendered {
    cairo_surface_t* surface = nullptr;
    int width = 0, height = 0;
    explicit Rendered(GtkWidget* w) {
        width = gtk_widget_get_allocated_width(w);
        height = gtk_widget_get_allocated_height(w);
        surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
        cairo_t* cr = cairo_create(surface);
        gtk_widget_draw(w, cr);
        cairo_destroy(cr);
        cairo_surface_flush(surface);
    }
    ~Rendered() { cairo_surface_destroy(surface); }
    Rendered(const Rendered&) = delete;
    Rendered& operator=(const Rendered&) = delete;
    // 0xAARRGGBB, premultiplied.
    uint32_t at(int x, int y) const {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        int stride = cairo_image_surface_get_stride(surface);
        return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    }
};

// Puts the recorded stand-in nvidia-smi of tests/fixtures/gpu-tools, and
// nothing else, on PATH, answering from the given directory.
class FakeNvidia {
public:
    explicit FakeNvidia(const std::string& answers)
        : path_("PATH", bin_.path().c_str()),
          answers_("FAKE_GPU_TOOLS", std::filesystem::absolute(answers).c_str()),
          log_("FAKE_GPU_LOG", nullptr) {
        std::filesystem::create_symlink(std::filesystem::absolute(testutil::fixtureDir("gpu-tools/nvidia-smi")),
                                        bin_.path() + "/nvidia-smi");
    }

private:
    testutil::TempDir bin_;
    testutil::ScopedEnv path_;
    testutil::ScopedEnv answers_;
    testutil::ScopedEnv log_;
};

}  // namespace viewtest
