/*
 * Derives the panel height, the display scale, the edge a click belongs to and a popup's position
 * from monitor and work-area rectangles. Most functions are plain arithmetic on their arguments;
 * detectPanelHeight, displayScale and monitorAreasAt query the display. monitorAreasAt starts from
 * the toolkit's work area and on X11 narrows it by the root window's property and by client
 * struts, through cutByStrut. A pair of rectangles like that is what popupPlacement takes; it gets
 * the edge from panelEdgeAt and the position along it from clampAlong. X11 values are divided by
 * the scale before they meet the toolkit's logical pixels.
 */
#include "panel/screen_geometry.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <string_view>

namespace {

constexpr int kFallbackHeight = 26;
// A strip of 80 pixels or more is not taken for a panel: the next edge is tried, then the
// fallback.
constexpr int kMaxPanelHeight = 79;

}  // namespace

// Monitor 0,0 1920x1080 with work area 0,30 1920x1050 gives top = 30. With work area 0,0
// 1920x1040, top is 0 and bottom is 1080 - 1040 = 40. When both edges qualify, the top one wins.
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
    // A display may have no primary monitor set, so the first one stands in.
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
    // The clamp keeps the result within 1 to 4, so it can be used as a divisor or a size factor.
    return monitor ? std::clamp(gdk_monitor_get_scale_factor(monitor), 1, 4) : 1;
}

namespace {

constexpr int kMargin = 4;

// start..start+length-size clamped, with a margin where the length allows.
int clampAlong(int centre, int size, int start, int length) {
    int pos = centre - size / 2;
    // The margin needs 4 pixels on both sides. With less than 8 to spare, low would end up above
    // high, so it is dropped altogether.
    const int margin = length - size >= 2 * kMargin ? kMargin : 0;
    const int high = start + length - size - margin;
    const int low = start + margin;
    if (pos > high) pos = high;
    // Testing low last matters when size exceeds length: high is then below start, and the result
    // is start, so the near end stays visible. With centre 100, size 200, start 0 and length 1920,
    // pos goes from 0 to 4.
    if (pos < low) pos = low;
    return pos;
}

}  // namespace

PanelEdge panelEdgeAt(int x, int y, const ScreenRect& monitor, const ScreenRect& workarea) {
    // Same order as the PanelEdge enumerators, since the index is cast to one below; distance
    // follows it too.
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
    // Negative when the point lies beyond that edge of ref. For work area 0,30 1920x1050 and a
    // click at (1900, 10), the top distance is -20, so Top is returned although the right edge is
    // just 20 away.
    const int distance[4] = {
        y - ref.y,
        (ref.y + ref.height) - y,
        x - ref.x,
        (ref.x + ref.width) - x,
    };
    int best = -1;
    for (int i = 0; i < 4; ++i) {
        // Once some edge has a strip, edges without one cannot win, however near the point is.
        if (any && strips[i] <= 0) continue;
        // A point in the strip beyond the edge: that panel, whatever else.
        if (any && distance[i] < 0) return static_cast<PanelEdge>(i);
        // The strict comparison lets the earlier edge keep a tie, so a corner goes to Top or
        // Bottom before Left or Right.
        if (best < 0 || distance[i] < distance[best]) best = i;
    }
    return static_cast<PanelEdge>(best < 0 ? 0 : best);
}

PopupPlace popupPlacement(int x, int y, int width, int height, const ScreenRect& monitor, const ScreenRect& workarea) {
    ScreenRect area = workarea;
    // An empty work area would give meaningless strips. With the monitor in its place all strips
    // are zero, and the placement is that of a panel reserving no space.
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
            // The popup's far side is put on the edge for Bottom: area 0,0 1920x1040 and height
            // 300 give top = 740.
            place.top = edge == PanelEdge::Top ? area.y + gap : area.y + area.height - height - gap;
            // Taller than the work area: the top stays visible.
            if (place.top < area.y) place.top = area.y;
            break;
        case PanelEdge::Left:
        case PanelEdge::Right:
            place.top = clampAlong(y, height, area.y, area.height);
            place.left = edge == PanelEdge::Left ? area.x + gap : area.x + area.width - width - gap;
            // Wider than the work area: the left side stays visible.
            if (place.left < area.x) place.left = area.x;
            break;
    }
    return place;
}

// Strut depths count from the root window's edges, not the monitor's. With two 1920x1080 monitors
// side by side, a 40 pixel panel on the second one's left edge has left = 1960. That lies inside
// 1920..3840, so x0 becomes 1960 there; the first monitor, ending at 1920, is untouched.
ScreenRect cutByStrut(const ScreenRect& monitor, const ScreenRect& workarea, const long (&strut)[12], int root_width,
                      int root_height) {
    const long mx0 = monitor.x, mx1 = static_cast<long>(monitor.x) + monitor.width;
    const long my0 = monitor.y, my1 = static_cast<long>(monitor.y) + monitor.height;
    // Whether [a, b] along an edge meets [lo, hi).
    auto meets = [](long a, long b, long lo, long hi) { return a < hi && b >= lo; };
    long x0 = workarea.x, y0 = workarea.y;
    long x1 = x0 + workarea.width, y1 = y0 + workarea.height;
    const long left = strut[0], right = strut[1], top = strut[2], bottom = strut[3];
    // The strut's inner edge must fall strictly inside this monitor and its span must meet it,
    // otherwise it belongs elsewhere. max and min can just shrink the area, so applying the same
    // strut twice changes nothing.
    if (left > mx0 && left < mx1 && meets(strut[4], strut[5], my0, my1)) x0 = std::max(x0, left);
    // Right and bottom depths are turned into root coordinates first: root width 3840 and right =
    // 1960 put the edge at 1880. Zero means no strut and is ruled out before the subtraction.
    if (right > 0 && root_width - right > mx0 && root_width - right < mx1 && meets(strut[6], strut[7], my0, my1))
        x1 = std::min(x1, root_width - right);
    if (top > my0 && top < my1 && meets(strut[8], strut[9], mx0, mx1)) y0 = std::max(y0, top);
    if (bottom > 0 && root_height - bottom > my0 && root_height - bottom < my1 && meets(strut[10], strut[11], mx0, mx1))
        y1 = std::min(y1, root_height - bottom);
    // A strut that would leave nothing is ignored as a whole, so callers never get an empty area
    // from a usable one.
    if (x1 <= x0 || y1 <= y0) return workarea;
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

namespace {

// Cuts the work area by the struts of every window the window manager lists.
void cutByClientStruts(GdkDisplay* display, const ScreenRect& monitor, ScreenRect& workarea, int scale) {
    Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
    const Window root = GDK_ROOT_WINDOW();
    // Returns a buffer the caller must XFree, or null with items set to 0. A missing property
    // comes back with format 0 and is rejected here.
    auto property = [&](Window w, const char* name, unsigned long want, unsigned long& items) -> unsigned char* {
        Atom type = None;
        int format = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, name);
        const Atom kind = std::string_view(name) == "_NET_CLIENT_LIST" ? XA_WINDOW : XA_CARDINAL;
        const int status = XGetWindowProperty(xdisplay, w, atom, 0, static_cast<long>(want), False, kind, &type,
                                              &format, &items, &after, &data);
        if (status != Success || format != 32) {
            if (data) XFree(data);
            items = 0;
            return nullptr;
        }
        return data;
    };
    // A listed window may be destroyed before its properties are read. The trap keeps the
    // resulting X error from ending the program.
    gdk_x11_display_error_trap_push(display);
    unsigned long count = 0;
    unsigned char* list = property(root, "_NET_CLIENT_LIST", 1024, count);
    const int root_width = WidthOfScreen(DefaultScreenOfDisplay(xdisplay)) / scale;
    const int root_height = HeightOfScreen(DefaultScreenOfDisplay(xdisplay)) / scale;
    // Format 32 comes as longs, whatever their size.
    const auto* clients = reinterpret_cast<const Window*>(list);
    for (unsigned long i = 0; clients && i < count; ++i) {
        unsigned long items = 0;
        unsigned char* data = property(clients[i], "_NET_WM_STRUT_PARTIAL", 12, items);
        long strut[12] = {};
        if (data && items == 12) {
            for (int k = 0; k < 12; ++k) strut[k] = reinterpret_cast<const long*>(data)[k] / scale;
        } else {
            // No usable 12-value property: release what came back and try the older 4-value one.
            if (data) XFree(data);
            data = property(clients[i], "_NET_WM_STRUT", 4, items);
            if (!data || items != 4) {
                if (data) XFree(data);
                continue;
            }
            for (int k = 0; k < 4; ++k) strut[k] = reinterpret_cast<const long*>(data)[k] / scale;
            // The starts stay 0 from the initialiser, so the strut spans the whole root edge; ends
            // are inclusive, hence the - 1.
            strut[5] = strut[7] = root_height - 1;
            strut[9] = strut[11] = root_width - 1;
        }
        XFree(data);
        // Each result is the input for the next window, so the struts of several panels add up.
        workarea = cutByStrut(monitor, workarea, strut, root_width, root_height);
    }
    if (list) XFree(list);
    gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace

bool monitorAreasAt(int x, int y, ScreenRect& monitor, ScreenRect& workarea) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = display ? gdk_display_get_monitor_at_point(display, x, y) : nullptr;
    if (!m) return false;
    GdkRectangle geom, work;
    gdk_monitor_get_geometry(m, &geom);
    gdk_monitor_get_workarea(m, &work);
    monitor = {geom.x, geom.y, geom.width, geom.height};
    workarea = {work.x, work.y, work.width, work.height};
    // The root property is consulted when the toolkit reports the whole monitor as free; a smaller
    // work area is taken as it is.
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
        // Four values are read: x, y, width and height of the first desktop's entry.
        const int status = XGetWindowProperty(xdisplay, GDK_ROOT_WINDOW(), atom, 0, 4, False, XA_CARDINAL, &type,
                                              &format, &items, &after, &data);
        gdk_x11_display_error_trap_pop_ignored(display);
        if (status == Success && data && format == 32 && items >= 4) {
            // Format 32 comes as longs, whatever their size.
            const long* v = reinterpret_cast<const long*>(data);
            GdkRectangle root_work{static_cast<int>(v[0]) / scale, static_cast<int>(v[1]) / scale,
                                   static_cast<int>(v[2]) / scale, static_cast<int>(v[3]) / scale};
            GdkRectangle both;
            // Without an overlap the toolkit's work area stays in place.
            if (gdk_rectangle_intersect(&geom, &root_work, &both)) workarea = {both.x, both.y, both.width, both.height};
        }
        if (data) XFree(data);
    }
    if (GDK_IS_X11_DISPLAY(display)) {
        GdkWindow* root = gdk_get_default_root_window();
        // The scale becomes a divisor, so it is kept at 1 or more.
        cutByClientStruts(display, monitor, workarea, root ? std::max(1, gdk_window_get_scale_factor(root)) : 1);
    }
    return true;
}
