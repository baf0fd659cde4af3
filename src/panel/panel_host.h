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
    SniTray,  // gtk-sni-tray and other hosts that show a wide image 1:1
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

// True when the host loads an icon named by its absolute file path at its
// own size, so that it need not search an icon theme on every update.
bool hostTakesIconPath(HostKind host);

// True when the host reads a file again when the icon name returns to a
// path it has shown before (the wide image alternates two names). Plasma
// keeps what it loaded from a path; GNOME's extension keeps an icon cache.
bool hostRereadsIconPath(HostKind host);

// True when the host shows a newly registered item before those it
// already shows, so that items made in order appear in reverse.
bool hostListsNewestFirst(HostKind host);

// Size in pixels of a square icon cell in the host, for a panel of the given
// height.
int hostIconCell(HostKind host, int panel_height);

// What the process pid under root (standing for "/") looks like as a host:
// its comm, the target of its exe link and its command line.
HostKind hostOfProcess(const std::string& root, unsigned pid);

// Extension version from the "version" entry of GetExtensionInfo's answer
// (a double or an integer); 0 when missing.
int extensionVersionFrom(GVariant* info);

const char* hostKindName(HostKind host);

// The bus object path of the StatusNotifier item made for an indicator id.
std::string itemObjectPath(const std::string& id);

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

    HostKind kind() const { return kind_; }
    int gnomeExtensionVersion() const { return gnome_ext_version_; }
    // True once a watcher has been seen and identified.
    bool known() const { return known_; }
    // True once there is an answer: a host identified, or none there, or
    // no bus to ask.
    bool settled() const { return settled_; }
    // True while the watcher's name has an owner.
    bool watcherPresent() const { return watcher_present_; }
    // Runs on the main loop whenever the watcher's name gains or loses its
    // owner, even when the host stays the same kind.
    std::function<void()> on_watcher_change;

    std::function<void()> on_change;

    // The paths of the items this program exports. A while after a watcher
    // appears it is asked whether it lists them all: a watcher that answers
    // before it is ready to take registrations loses them, and they are not
    // sent again by themselves.
    std::function<std::vector<std::string>()> item_paths;
    // Runs for each item the watcher still does not list, to register it
    // again.
    std::function<void(const std::string& path)> on_item_unlisted;
    // Asks the watcher again a while from now, after new items were made:
    // an item made before the library had its bus connection may never
    // register by itself.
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
    bool known_ = false;
    bool settled_ = false;
};
