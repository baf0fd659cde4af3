#include "panel/screen_geometry.h"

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

PopupPlace popupPlacement(int x, int width, const GdkRectangle& monitor, int workarea_top) {
    int left = x - width / 2;
    if (left + width >= monitor.x + monitor.width - 3) left = monitor.x + monitor.width - width - 4;
    if (left <= monitor.x + 3) left = monitor.x + 4;
    int top = workarea_top > monitor.y + 3 ? workarea_top : monitor.y + 4;
    return {left, top};
}
