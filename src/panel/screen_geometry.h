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

// The scale of the primary monitor (2 on a HiDPI output), 1 without a display.
int displayScale();

struct PopupPlace {
    int left;
    int top;
};

// The monitor edge a panel stands on, as the popup sees it.
enum class PanelEdge { Top, Bottom, Left, Right };

// The edge of the panel whose item was clicked at (x, y): the edge whose
// strip outside the work area holds the point, else the work-area edge
// nearest to it (the point may be on a menu opened from the item). Without
// any strip (a panel that reserves no space) the monitor edge nearest to it.
PanelEdge panelEdgeAt(int x, int y, const ScreenRect& monitor, const ScreenRect& workarea);

// Where a popup of width x height opens for a click at (x, y): flush with
// the work area's edge on the panel's side, growing away from the panel,
// centred on the point along that edge and kept inside the work area
// (4 pixels from its other edges where there is room). Without a strip
// outside the work area the popup keeps 4 pixels from the panel's edge too.
PopupPlace popupPlacement(int x, int y, int width, int height, const ScreenRect& monitor, const ScreenRect& workarea);

// The work area of the monitor holding (x, y) and the monitor itself, in
// logical pixels; false without a display or monitor. On X11 the root
// window's _NET_WORKAREA is intersected with every monitor, as the toolkit
// does only for the primary one.
bool monitorAreasAt(int x, int y, ScreenRect& monitor, ScreenRect& workarea);

// The work area less what one window's _NET_WM_STRUT_PARTIAL reserves on this
// monitor (left, right, top, bottom, then the start and end of each along its
// edge, in root coordinates; a plain 4-value strut spans its whole edge).
// A window manager with one work area for all monitors leaves out a panel on
// an edge between two of them; its strut still says where it is.
ScreenRect cutByStrut(const ScreenRect& monitor, const ScreenRect& workarea, const long (&strut)[12], int root_width,
                      int root_height);
