// Which program hosts the panel's StatusNotifier items, and how the readings
// are best shown there.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/pending_call.h"

// The panel hosts that show items differently enough to matter.
enum class HostKind {
    Unknown,  // no watcher yet, or one we do not know
    Xfce,
    Plasma,
    Lxqt,
    Gnome,
    Waybar,
    SniTray,   // gtk-sni-tray and other hosts that show a wide image 1:1
    Mate,      // mate-panel's notification area
    Cinnamon,  // Cinnamon's panel through xapp-sn-watcher
    Budgie,    // budgie-panel's tray
};

// How the readings reach the panel.
enum class PanelStyle {
    Image,  // one wide image
    Text,   // the program icon with the readings as label text
    Tiles,  // one square image per reading
};

// What the watcher's owning process looks like: its comm, the target of its
// exe link and its command line with NULs turned into blanks.
HostKind hostFromProcess(const std::string& comm, const std::string& exe, const std::string& cmdline);

// The style "auto" means for a host; gnome_ext_version is the AppIndicator
// extension's version, 0 when unknown.
PanelStyle autoPanelStyle(HostKind host, int gnome_ext_version);

// The setting's text to a style: "image", "text", "tiles"; anything else
// (including "auto") decides by host.
PanelStyle resolvePanelStyle(const std::string& setting, HostKind host, int gnome_ext_version);

// False for a style the host cannot show: the label text where the host
// ignores it, the wide image where GNOME's extension squeezes it into a
// square, tiles where the host lists one item per connection. An unknown
// host may show any.
bool hostShowsStyle(HostKind host, PanelStyle style, int gnome_ext_version);
// True when the host draws a wide IconPixmap 1:1 at its icon height.
// Most squeeze it into a square (Xfce, Plasma, LXQt, GNOME) or scale it
// (gtk-sni-tray, MATE, Cinnamon): there the wide image goes by file.
bool hostTakesWidePixmap(HostKind host);

// True when the host loads an icon named by its absolute file path at its
// own size, so that it need not search an icon theme on every update.
bool hostTakesIconPath(HostKind host);

// True when the host reads a file again when the icon name returns to a
// path it has shown before (the wide image alternates two names). Plasma
// keeps what it loaded from a path; GNOME's extension keeps an icon cache.
bool hostRereadsIconPath(HostKind host);

// True when the host shows an item's label, even an empty one, in place of
// its icon (MATE): there the icon and the label text go on items of their
// own, and an item without text has no label property.
bool hostLabelReplacesIcon(HostKind host);

// True when the host shows a newly registered item before those it
// already shows, so that items made in order appear in reverse.
bool hostListsNewestFirst(HostKind host);

// Size in device pixels of a square icon cell in the host, for a panel of
// the given height in logical pixels and the output's scale (2 on a HiDPI
// output draws twice the pixels).
int hostIconCell(HostKind host, int panel_height, int scale);
// The same at the scale of the display's primary monitor.
int hostIconCell(HostKind host, int panel_height);

// How many rows of icons the host's tray stacks in a panel of the given
// height in logical pixels: Xfce's fills as many rows of its icons as the
// panel holds, column by column; every other host keeps one row.
int hostIconRows(HostKind host, int panel_height);

// For n icons that a tray of the given rows fills column by column, in
// reading order (left to right, then top to bottom), each one's place in
// the host's own order; out is reused.
void readingOrderPlaces(size_t n, int rows, std::vector<size_t>& out);

// The icon size of the first panel in the text of LXQt's panel.conf; 0
// when it names none.
int lxqtIconSize(const std::string& conf);
// The icon size LXQt's configuration under root gives its panel: the
// user's panel.conf (config_home), else the system's, else 22.
int lxqtConfiguredIconSize(const std::string& root, const std::string& config_home);

// What the process pid under root (standing for "/") looks like as a host:
// its comm, the target of its exe link and its command line.
HostKind hostOfProcess(const std::string& root, unsigned pid);

// Extension version from the "version" entry of GetExtensionInfo's answer
// (a double or an integer); 0 when missing.
int extensionVersionFrom(GVariant* info);

const char* hostKindName(HostKind host);

// Of the item paths exported by the connection unique_name, those a watcher
// does not list. Watchers list "NAME/PATH", GNOME's "NAME@/PATH", and some
// only the bare bus name, which then stands for every item of that name.
std::vector<std::string> unlistedItems(const std::vector<std::string>& listed, const std::string& unique_name,
                                       const std::vector<std::string>& paths);

// Follows the owner of the StatusNotifier watcher on the session bus and
// works out which host it is. Every bus call is asynchronous; on_change runs
// on the main loop whenever the answer changes.
class PanelHost {
public:
    // root: directory that stands for "/" when reading the watcher owner's
    // process (tests point it at fixture trees).
    explicit PanelHost(std::string root = "/");
    ~PanelHost();
    PanelHost(const PanelHost&) = delete;
    PanelHost& operator=(const PanelHost&) = delete;

    // Starts watching; the first answer comes later through on_change.
    void start();

    // The one started PanelHost of the process, nullptr before one starts
    // or after it is gone (the settings page tells what "auto" chose).
    static const PanelHost* current();

    HostKind kind() const { return kind_; }
    int gnomeExtensionVersion() const { return gnome_ext_version_; }
    // The icon size the host's own configuration asks for, 0 when it has
    // none to say.
    int configuredIconSize() const { return configured_icon_size_; }
    // True once a watcher has been seen and identified.
    bool known() const { return known_; }
    // True once there is an answer: a host identified, or none there, or
    // no bus to ask.
    bool settled() const { return settled_; }

    std::function<void()> on_change;
    // Runs with true whenever a watcher owner appears (also a new owner
    // after a restart), with false when it leaves.
    std::function<void(bool present)> on_watcher;
    bool watcherPresent() const { return watcher_present_; }

    // The paths of the items this program exports. A while after a watcher
    // appears it is asked whether it lists them all: a watcher that answers
    // before it is ready to take registrations loses them, and they are not
    // sent again by themselves.
    std::function<std::vector<std::string>()> item_paths;
    // Runs for each item the watcher still does not list, to register it
    // again.
    std::function<void(const std::string& path)> on_item_unlisted;
    // Asks the watcher again a while from now, after new items were made:
    // a watcher still setting up may drop a registration.
    void checkItemsSoon();

private:
    void onBusReady(GObject* source, GAsyncResult* res);
    void onWatcherAppeared(GDBusConnection* conn, const gchar* name, const gchar* owner);
    void onWatcherVanished(GDBusConnection* conn, const gchar* name);
    void onPid(GVariant* reply);
    void onExtensionInfo(GVariant* reply);

    void onCheckItems();
    void onListed(GVariant* reply);
    void decided(HostKind kind, int ext_version);
    void scheduleItemCheck(unsigned delay_ms);

    std::string root_;
    bool started_ = false;
    GDBusConnection* bus_ = nullptr;
    guint watch_id_ = 0;
    guint check_source_ = 0;
    int checks_left_ = 0;
    bool watcher_present_ = false;
    // Each watcher owner gets its own calls: those for an owner that left
    // are given up on, and their answers dropped.
    PendingCall bus_call_;
    PendingCall identify_;  // the owner's process id, then GNOME's extension
    PendingCall listing_;   // the items the watcher lists
    HostKind kind_ = HostKind::Unknown;
    int gnome_ext_version_ = 0;
    int configured_icon_size_ = 0;
    bool known_ = false;
    bool settled_ = false;
};
