// Monitor geometry: the panel height from a monitor's work area, and where
// a popup opens on its monitor.
#pragma once

#include <gdk/gdk.h>

// A monitor rectangle in the toolkit's logical pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Height of a panel at the top (preferred) or bottom of a monitor, from its
// geometry and work area; 26 when neither edge holds a plausible panel.
int panelHeightFromGeometry(const ScreenRect& geometry, const ScreenRect& workarea);

// panelHeightFromGeometry for the primary monitor (else monitor 0) of the
// default display; 26 without a display or monitor.
int detectPanelHeight();

struct PopupPlace {
    int left;
    int top;
};

// Where a popup of the given width opens for the pointer at x on a monitor
// with that geometry and work area top: centred on the pointer, at least 4
// pixels inside the monitor's sides, at the top of the work area.
PopupPlace popupPlacement(int x, int width, const GdkRectangle& monitor, int workarea_top);
