#include "panel/screen_geometry.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

namespace {

constexpr int kFallbackHeight = 26;
constexpr int kMaxPanelHeight = 79;

}  // namespace

int panelHeightFromGeometry(const ScreenRect& geometry, const ScreenRect& workarea) {
    int top = workarea.y - geometry.y;
    if (top >= 1 && top <= kMaxPanelHeight) return top;
    int bottom = (geometry.y + geometry.height) - (workarea.y + workarea.height);
    if (bottom >= 1 && bottom <= kMaxPanelHeight) return bottom;
    return kFallbackHeight;
}

int detectPanelHeight() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return kFallbackHeight;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return kFallbackHeight;
    GdkRectangle geom, work;
    gdk_monitor_get_geometry(monitor, &geom);
    gdk_monitor_get_workarea(monitor, &work);
    return panelHeightFromGeometry({geom.x, geom.y, geom.width, geom.height},
                                   {work.x, work.y, work.width, work.height});
}

int displayScale() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return 1;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    return monitor ? std::clamp(gdk_monitor_get_scale_factor(monitor), 1, 4) : 1;
}

namespace {

constexpr int kMargin = 4;

// start..start+length-size clamped, with a margin where the length allows.
int clampAlong(int centre, int size, int start, int length) {
    int pos = centre - size / 2;
    const int margin = length - size >= 2 * kMargin ? kMargin : 0;
    const int high = start + length - size - margin;
    const int low = start + margin;
    if (pos > high) pos = high;
    if (pos < low) pos = low;
    return pos;
}

}  // namespace

PanelEdge panelEdgeAt(int x, int y, const ScreenRect& monitor, const ScreenRect& workarea) {
    const int strips[4] = {
        workarea.y - monitor.y,
        (monitor.y + monitor.height) - (workarea.y + workarea.height),
        workarea.x - monitor.x,
        (monitor.x + monitor.width) - (workarea.x + workarea.width),
    };
    const bool any = strips[0] > 0 || strips[1] > 0 || strips[2] > 0 || strips[3] > 0;
    // The reference rectangle: the work area when a panel reserves space,
    // else the monitor itself.
    const ScreenRect& ref = any ? workarea : monitor;
    const int distance[4] = {
        y - ref.y,
        (ref.y + ref.height) - y,
        x - ref.x,
        (ref.x + ref.width) - x,
    };
    int best = -1;
    for (int i = 0; i < 4; ++i) {
        if (any && strips[i] <= 0) continue;
        // A point in the strip beyond the edge: that panel, whatever else.
        if (any && distance[i] < 0) return static_cast<PanelEdge>(i);
        if (best < 0 || distance[i] < distance[best]) best = i;
    }
    return static_cast<PanelEdge>(best < 0 ? 0 : best);
}

PopupPlace popupPlacement(int x, int y, int width, int height, const ScreenRect& monitor, const ScreenRect& workarea) {
    ScreenRect area = workarea;
    if (area.width <= 0 || area.height <= 0) area = monitor;
    const PanelEdge edge = panelEdgeAt(x, y, monitor, area);
    const bool reserved =
        area.x != monitor.x || area.y != monitor.y || area.width != monitor.width || area.height != monitor.height;
    // Nothing marks where a panel that reserves no space ends: keep clear of
    // the screen's edge at least.
    const int gap = reserved ? 0 : kMargin;
    PopupPlace place{};
    switch (edge) {
        case PanelEdge::Top:
        case PanelEdge::Bottom:
            place.left = clampAlong(x, width, area.x, area.width);
            place.top = edge == PanelEdge::Top ? area.y + gap : area.y + area.height - height - gap;
            // Taller than the work area: the top stays visible.
            if (place.top < area.y) place.top = area.y;
            break;
        case PanelEdge::Left:
        case PanelEdge::Right:
            place.top = clampAlong(y, height, area.y, area.height);
            place.left = edge == PanelEdge::Left ? area.x + gap : area.x + area.width - width - gap;
            if (place.left < area.x) place.left = area.x;
            break;
    }
    return place;
}

bool monitorAreasAt(int x, int y, ScreenRect& monitor, ScreenRect& workarea) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
    if (!m) return false;
    GdkRectangle geom, work;
    gdk_monitor_get_geometry(m, &geom);
    gdk_monitor_get_workarea(m, &work);
    monitor = {geom.x, geom.y, geom.width, geom.height};
    workarea = {work.x, work.y, work.width, work.height};
    if (GDK_IS_X11_DISPLAY(display) && work.x == geom.x && work.y == geom.y && work.width == geom.width &&
        work.height == geom.height) {
        GdkWindow* root = gdk_get_default_root_window();
        const int scale = root ? gdk_window_get_scale_factor(root) : 1;
        Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WORKAREA");
        gdk_x11_display_error_trap_push(display);
        const int status = XGetWindowProperty(xdisplay, GDK_ROOT_WINDOW(), atom, 0, 4, False, XA_CARDINAL, &type,
                                              &format, &items, &after, &data);
        gdk_x11_display_error_trap_pop_ignored(display);
        if (status == Success && data && format == 32 && items >= 4) {
            // Format 32 comes as longs, whatever their size.
            const long* v = reinterpret_cast<const long*>(data);
            GdkRectangle root_work{static_cast<int>(v[0]) / scale, static_cast<int>(v[1]) / scale,
                                   static_cast<int>(v[2]) / scale, static_cast<int>(v[3]) / scale};
            GdkRectangle both;
            if (gdk_rectangle_intersect(&geom, &root_work, &both)) workarea = {both.x, both.y, both.width, both.height};
        }
        if (data) XFree(data);
    }
    return true;
}
