/*
 * Finds out which program owns the StatusNotifier watcher on the session bus and tells, host by
 * host, how the readings are to be drawn there. PanelHost works as a chain of asynchronous
 * replies: start() gets the bus, a watch on the name reports an owner, the owner's process id
 * leads to its /proc entry, and GNOME takes one more call for the extension version before
 * decided() stores the answer. Beside that chain a timer asks the watcher which items it lists and
 * reports the missing ones. The stored LXQt icon size is the one result that reaches the free
 * functions through a global.
 */
#include "panel/panel_host.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "panel/screen_geometry.h"
#include "platform/callback.h"
#include "platform/file_util.h"
#include "platform/text_util.h"

namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kAppIndicatorExtension = "ubuntu-appindicators@ubuntu.com";
// The extension shows wide images from this version on.
constexpr int kGnomeWideImageVersion = 47;
// How long after a watcher appears it is first asked for its items, and how
// often after that while some are missing.
constexpr unsigned kFirstItemCheckMs = 1000;
constexpr unsigned kItemRecheckMs = 700;
// One check after 1000 ms and eleven more 700 ms apart: about 8.7 s, plus the time the replies
// take, before the checks stop.
constexpr int kItemChecks = 12;

std::string_view baseName(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// substr() clamps to the length of s, so a text shorter than the prefix compares unequal and
// nothing past its end is read.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

HostKind kindFromName(std::string_view name) {
    if (name == "plasmashell" || name == "kded5" || name == "kded6") return HostKind::Plasma;
    if (name == "xfce4-panel") return HostKind::Xfce;
    if (name == "lxqt-panel") return HostKind::Lxqt;
    if (name == "gnome-shell") return HostKind::Gnome;
    if (name == "waybar") return HostKind::Waybar;
    // comm is cut to 15 characters.
    if (startsWith(name, "gtk-sni-tray")) return HostKind::SniTray;
    // MATE's notification area applet owns the watcher; its comm is cut to
    // "notification-ar".
    if (name == "mate-panel" || name == "notification-area-applet" || name == "notification-ar") return HostKind::Mate;
    if (name == "xapp-sn-watcher" || name == "cinnamon") return HostKind::Cinnamon;
    if (name == "budgie-panel") return HostKind::Budgie;
    return HostKind::Unknown;
}

}  // namespace

HostKind hostFromProcess(const std::string& comm, const std::string& exe, const std::string& cmdline) {
    // The exe name goes first because it is not cut to 15 characters as comm is. An empty or
    // unfamiliar exe gives Unknown and leaves the decision to comm.
    HostKind k = kindFromName(baseName(exe));
    if (k != HostKind::Unknown) return k;
    k = kindFromName(textutil::firstLine(comm));
    if (k != HostKind::Unknown) return k;
    // Xfce's panel runs its tray plugin in a wrapper process named after the
    // plugin ("panel-6-systray"); that process owns the watcher.
    std::string_view c = textutil::firstLine(comm);
    // The size test keeps size() - 8 from wrapping below zero. A two-digit plugin number makes the
    // name 16 characters long, so comm ends in "-systra" and fails here; the exe and command line
    // tests below are what recognise that process.
    if (startsWith(c, "panel-") && c.size() > 8 && c.substr(c.size() - 8) == "-systray") return HostKind::Xfce;
    if (exe.find("/xfce4/panel/wrapper") != std::string::npos) return HostKind::Xfce;
    if (cmdline.find("/xfce4/panel/plugins/libsystray") != std::string::npos) return HostKind::Xfce;
    return HostKind::Unknown;
}

HostKind hostOfProcess(const std::string& root, unsigned pid) {
    const std::string proc = fileutil::underRoot(root, "/proc/" + std::to_string(pid));
    std::string comm, cmdline;
    fileutil::readFile(proc + "/comm", comm, 4096);
    fileutil::readFile(proc + "/cmdline", cmdline, 16384);
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    std::string exe;
    // The returned string belongs to the caller, hence g_free(). When the link cannot be read, exe
    // stays empty and hostFromProcess() goes by comm and the command line.
    if (gchar* target = g_file_read_link((proc + "/exe").c_str(), nullptr)) {
        exe = target;
        g_free(target);
    }
    return hostFromProcess(comm, exe, cmdline);
}

PanelStyle autoPanelStyle(HostKind host, int gnome_ext_version) {
    switch (host) {
        case HostKind::Xfce:
        case HostKind::Plasma:
        case HostKind::Lxqt:
        // Cinnamon draws the wide image 24 px high, small and soft; a tile
        // per reading reads clearer there.
        case HostKind::Cinnamon:
        case HostKind::Budgie:
            return PanelStyle::Tiles;
        // MATE shows the item's label text crisply beside its icon.
        case HostKind::Mate:
            return PanelStyle::Text;
        case HostKind::Gnome:
            // An unknown version is 0, which is below the limit, so GNOME gets text until a
            // version of 47 or more is reported.
            return gnome_ext_version >= kGnomeWideImageVersion ? PanelStyle::Image : PanelStyle::Text;
        default:
            return PanelStyle::Image;
    }
}

// A style named in the setting is returned even for a host where hostShowsStyle() is false; a
// caller that cares has to ask that function as well.
PanelStyle resolvePanelStyle(const std::string& setting, HostKind host, int gnome_ext_version) {
    if (setting == "image") return PanelStyle::Image;
    if (setting == "text") return PanelStyle::Text;
    if (setting == "tiles") return PanelStyle::Tiles;
    return autoPanelStyle(host, gnome_ext_version);
}

bool hostShowsStyle(HostKind host, PanelStyle style, int gnome_ext_version) {
    switch (style) {
        case PanelStyle::Text:
            // These draw the icon and ignore the label.
            return host != HostKind::Plasma && host != HostKind::Cinnamon && host != HostKind::Waybar;
        case PanelStyle::Image:
            return host != HostKind::Gnome || gnome_ext_version >= kGnomeWideImageVersion;
        case PanelStyle::Tiles:
            return host != HostKind::SniTray;
    }
    return true;
}

bool hostTakesWidePixmap(HostKind host) { return host == HostKind::Waybar; }

bool hostTakesIconPath(HostKind host) {
    switch (host) {
        // Xfce rebuilds an icon theme for every named update; these load a
        // file path whole.
        case HostKind::Waybar:
        case HostKind::Xfce:
        case HostKind::Gnome:
        case HostKind::Plasma:
            return true;
        default:
            return false;
    }
}

bool hostRereadsIconPath(HostKind host) { return host == HostKind::Xfce || host == HostKind::Waybar; }

bool hostLabelReplacesIcon(HostKind host) { return host == HostKind::Mate; }

bool hostListsNewestFirst(HostKind host) { return host == HostKind::Xfce || host == HostKind::Gnome; }

namespace {

// A process-wide answer from the host's configuration, kept by the one
// PanelHost that follows the watcher.
int g_lxqt_icon_size = 0;
// Not owned. start() points it at the object and the destructor clears it only if it still points
// there, so destroying one PanelHost does not wipe out another that started later.
const PanelHost* g_current_host = nullptr;

}  // namespace

// The cases pick a cell in logical pixels and the last line multiplies it by the scale, held to
// 1..4. An Xfce panel 26 high gives 26 - 6 = 20, so 40 device pixels at scale 2. With a height of
// 0 the clamped cases fall to their lower bound of 16, except LXQt, which takes 22 for the missing
// height.
int hostIconCell(HostKind host, int panel_height, int scale) {
    int cell = 0;
    switch (host) {
        case HostKind::Plasma:
            cell = 22;
            break;
        case HostKind::Gnome:
        case HostKind::Waybar:
            // Waybar: its tray's icon-size, unless the user's configuration
            // says otherwise; an image of that height is shown 1:1.
            cell = 16;
            break;
        case HostKind::Xfce:
            // The tray's own icon size setting is 22 unless the user
            // changed it; a smaller panel makes the icons smaller.
            cell = std::clamp(panel_height - 6, 16, 22);
            break;
        // The global is 0 until onPid() has met an LXQt host, and 22 stands in for it. A
        // configured 32 in a panel 28 high gives 28.
        case HostKind::Lxqt:
            // The tray shrinks a larger icon to the panel's icon size.
            cell = std::clamp(
                std::min(g_lxqt_icon_size > 0 ? g_lxqt_icon_size : 22, panel_height > 0 ? panel_height : 22), 16, 64);
            break;
        case HostKind::Cinnamon:
            // Its panel zones draw full-colour icons 24 px high.
            cell = std::clamp(panel_height - 6, 16, 24);
            break;
        case HostKind::Mate:
            cell = std::clamp(panel_height - 2, 16, 22);
            break;
        default:
            cell = std::clamp(panel_height - 6, 16, 64);
            break;
    }
    return cell * std::clamp(scale, 1, 4);
}

int hostIconCell(HostKind host, int panel_height) { return hostIconCell(host, panel_height, displayScale()); }

// Uses the cell at scale 1 because panel_height is in logical pixels too. A height of 48 has a
// cell of 22 and so 48 / 22 = 2 rows; a height of 10 has the minimum cell of 16, and the
// division's 0 is raised to 1.
int hostIconRows(HostKind host, int panel_height) {
    if (host != HostKind::Xfce || panel_height <= 0) return 1;
    // Its tray stacks rows of icons at their own size (the cell) while
    // another fits in the panel's height.
    return std::max(1, panel_height / hostIconCell(host, panel_height, 1));
}

void readingOrderPlaces(size_t n, int rows, std::vector<size_t>& out) {
    out.clear();
    // Place k sits in row k % rows of column k / rows: read the rows one
    // after the other.
    const size_t r = rows > 1 ? static_cast<size_t>(rows) : 1;
    // Five icons in two rows stand in columns (0,1), (2,3) and (4), so out becomes 0, 2, 4, 1, 3.
    // With one row it is simply 0 to n - 1.
    for (size_t row = 0; row < r; ++row)
        for (size_t k = row; k < n; k += r) out.push_back(k);
}

int lxqtIconSize(const std::string& conf) {
    // The first panel's section: "[panel1]", then "iconSize=22".
    bool in_panel = false;
    size_t pos = 0;
    while (pos < conf.size()) {
        size_t end = conf.find('\n', pos);
        if (end == std::string::npos) end = conf.size();
        std::string_view line = std::string_view(conf).substr(pos, end - pos);
        // For a last line without a newline, end is conf.size(), so pos moves past it and the loop
        // ends.
        pos = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        // Any section header after the panel's own ends the search, so an iconSize further down is
        // not taken for this panel's.
        if (startsWith(line, "[")) {
            if (in_panel) return 0;
            in_panel = startsWith(line, "[panel");
            continue;
        }
        if (!in_panel || !startsWith(line, "iconSize")) continue;
        line.remove_prefix(8);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        // Only blanks may stand between the name and "=", so a longer key that merely begins with
        // "iconSize" is skipped.
        if (!startsWith(line, "=")) continue;
        line.remove_prefix(1);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        int v = 0;
        size_t digits = 0;
        for (char c : line) {
            // Anything but digits, as in "22px", makes the whole value unreadable. The limit of
            // four digits also keeps v from overflowing.
            if (c < '0' || c > '9' || digits >= 4) return 0;
            v = v * 10 + (c - '0');
            ++digits;
        }
        // The first iconSize line of the section decides: an empty value or one outside 8..256
        // gives 0, and no later line is tried.
        return digits > 0 && v >= 8 && v <= 256 ? v : 0;
    }
    return 0;
}

int lxqtConfiguredIconSize(const std::string& root, const std::string& config_home) {
    const std::string candidates[] = {config_home + "/lxqt/panel.conf", "/etc/xdg/lxqt/panel.conf",
                                      "/usr/share/lxqt/panel.conf"};
    for (const std::string& path : candidates) {
        // A relative config_home is passed over, since underRoot() is given absolute paths here.
        if (path.empty() || path[0] != '/') continue;
        std::string text;
        if (!fileutil::readFile(fileutil::underRoot(root, path), text, 65536)) continue;
        const int size = lxqtIconSize(text);
        // A file that can be read but names no usable size does not end the search; the next
        // candidate is tried.
        if (size > 0) return size;
    }
    return 22;
}

int extensionVersionFrom(GVariant* info) {
    if (!info || !g_variant_is_of_type(info, G_VARIANT_TYPE_VARDICT)) return 0;
    // The lookup hands over a reference, released below once the number has been copied out.
    GVariant* v = g_variant_lookup_value(info, "version", nullptr);
    if (!v) return 0;
    int out = 0;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) {
        double d = g_variant_get_double(v);
        // The range is tested before the cast because converting a double that does not fit an int
        // is undefined; NaN and infinity are turned away too. 47.0 gives 47.
        if (std::isfinite(d) && d > 0 && d < 1e6) out = static_cast<int>(d);
    } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) {
        out = std::max(0, g_variant_get_int32(v));
    } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) {
        out = std::max(0, std::atoi(g_variant_get_string(v, nullptr)));
    }
    g_variant_unref(v);
    return out;
}

const char* hostKindName(HostKind host) {
    switch (host) {
        case HostKind::Xfce:
            return "xfce";
        case HostKind::Plasma:
            return "plasma";
        case HostKind::Lxqt:
            return "lxqt";
        case HostKind::Gnome:
            return "gnome";
        case HostKind::Waybar:
            return "waybar";
        case HostKind::SniTray:
            return "sni-tray";
        case HostKind::Mate:
            return "mate";
        case HostKind::Cinnamon:
            return "cinnamon";
        case HostKind::Budgie:
            return "budgie";
        default:
            return "unknown";
    }
}

std::vector<std::string> unlistedItems(const std::vector<std::string>& listed, const std::string& unique_name,
                                       const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    // With an empty name every entry would pass the prefix test below, so nothing is reported as
    // missing.
    if (unique_name.empty()) return out;
    for (const std::string& entry : listed)
        if (entry == unique_name) return out;
    for (const std::string& path : paths) {
        bool found = false;
        for (const std::string& entry : listed) {
            // A prefix match alone is not enough: ":1.4" also begins ":1.42/Item", but the rest,
            // "2/Item", equals no object path. For ":1.42", both ":1.42/Item" and ":1.42@/Item"
            // leave "/Item".
            if (!startsWith(entry, unique_name)) continue;
            std::string_view rest = std::string_view(entry).substr(unique_name.size());
            if (startsWith(rest, "@")) rest.remove_prefix(1);
            if (rest == path) found = true;
        }
        if (!found) out.push_back(path);
    }
    return out;
}

PanelHost::PanelHost(std::string root) : root_(std::move(root)) {}

const PanelHost* PanelHost::current() { return g_current_host; }

// The timer, the name watch and the pending calls were all given this as their plain user data, so
// each is stopped here before the object goes away. The bus reference is dropped last.
PanelHost::~PanelHost() {
    if (g_current_host == this) g_current_host = nullptr;
    if (check_source_) g_source_remove(check_source_);
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    bus_call_.cancel();
    identify_.cancel();
    listing_.cancel();
    if (bus_) g_object_unref(bus_);
}

// The callbacks should be set before this call: an empty item_paths keeps scheduleItemCheck() from
// arming its timer when the watcher appears. Further calls do nothing.
void PanelHost::start() {
    if (started_) return;
    started_ = true;
    g_current_host = this;
    auto call = bus_call_.start(this);
    g_bus_get(G_BUS_TYPE_SESSION, call.cancellable, PendingCall::ready<&PanelHost::onBusReady>, call.data);
}

void PanelHost::onBusReady(GObject*, GAsyncResult* res) {
    // The finished call hands over a reference to the connection, kept in bus_ until the
    // destructor.
    GDBusConnection* bus = g_bus_get_finish(res, nullptr);
    if (!bus) {
        // No session bus: no host to ask, the default it is.
        settled_ = true;
        if (on_change) on_change();
        return;
    }
    bus_ = bus;
    // GLib reports the present state first, so with no watcher on the bus onWatcherVanished() runs
    // and settles the answer.
    watch_id_ = g_bus_watch_name_on_connection(bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               callback::fn<&PanelHost::onWatcherAppeared>,
                                               callback::fn<&PanelHost::onWatcherVanished>, this, nullptr);
}

void PanelHost::onWatcherAppeared(GDBusConnection* conn, const gchar*, const gchar* owner) {
    // Answers about an earlier owner no longer count.
    listing_.cancel();
    watcher_present_ = true;
    checks_left_ = kItemChecks;
    // Armed before on_watcher runs, so a handler that makes items and calls checkItemsSoon() finds
    // this check pending and does not add a second one.
    scheduleItemCheck(kFirstItemCheckMs);
    if (on_watcher) on_watcher(true);
    auto call = identify_.start(this);
    g_dbus_connection_call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", owner), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, 2000, call.cancellable, PendingCall::reply<&PanelHost::onPid>,
                           call.data);
}

// Both kinds of call are given up and the timer is removed, because a late reply or check would
// concern a watcher that is gone. kind_, known_ and the extension version are left as they were.
void PanelHost::onWatcherVanished(GDBusConnection*, const gchar*) {
    identify_.cancel();
    listing_.cancel();
    watcher_present_ = false;
    checks_left_ = 0;
    if (check_source_) g_source_remove(check_source_);
    check_source_ = 0;
    if (on_watcher) on_watcher(false);
    // Keep the last answer: a restarting host is most likely the same one.
    if (!settled_) {
        settled_ = true;
        if (on_change) on_change();
    }
}

void PanelHost::onPid(GVariant* reply) {
    // The owner left already: the next one brings its own answer.
    if (!reply) return;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    HostKind kind = hostOfProcess(root_, pid);
    if (kind == HostKind::Lxqt) {
        configured_icon_size_ = lxqtConfiguredIconSize(root_, g_get_user_config_dir());
        // Stored before decided(), whose on_change may lead a listener to hostIconCell(), which
        // reads this copy.
        g_lxqt_icon_size = configured_icon_size_;
    }
    // The extension version means something for GNOME alone, so every other host is decided at
    // once with 0.
    if (kind != HostKind::Gnome) {
        decided(kind, 0);
        return;
    }
    // The AppIndicator extension's version decides between text and image.
    auto call = identify_.start(this);
    g_dbus_connection_call(bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                           "GetExtensionInfo", g_variant_new("(s)", kAppIndicatorExtension), G_VARIANT_TYPE("(a{sv})"),
                           G_DBUS_CALL_FLAGS_NONE, 2000, call.cancellable,
                           PendingCall::reply<&PanelHost::onExtensionInfo>, call.data);
}

void PanelHost::onExtensionInfo(GVariant* reply) {
    int version = 0;
    // A failed call, for instance without the extension interface, leaves the version at 0 and
    // still reaches decided(), so the answer settles either way.
    if (reply) {
        GVariant* info = g_variant_get_child_value(reply, 0);
        version = extensionVersionFrom(info);
        g_variant_unref(info);
    }
    decided(HostKind::Gnome, version);
}

void PanelHost::checkItemsSoon() {
    if (!watcher_present_) return;
    // Refills the budget even while a check is pending, so the new items get a full round of
    // retries.
    checks_left_ = kItemChecks;
    // A check already on its way covers the new items too.
    if (!check_source_) scheduleItemCheck(kFirstItemCheckMs);
}

void PanelHost::scheduleItemCheck(unsigned delay_ms) {
    // One timer at most: a pending check is replaced by the new delay.
    if (check_source_) g_source_remove(check_source_);
    check_source_ = 0;
    if (checks_left_ <= 0 || !item_paths) return;
    // Counted when the check is armed, not when it is answered, so failed calls use up the budget
    // too and a silent watcher is not asked forever.
    --checks_left_;
    check_source_ = g_timeout_add(delay_ms, callback::once<&PanelHost::onCheckItems>, this);
}

void PanelHost::onCheckItems() {
    // The one-shot timer is spent, so its id is forgotten before scheduleItemCheck() or the
    // destructor could try to remove it again. The call below carries the no-auto-start flag, so
    // that asking does not launch a watcher.
    check_source_ = 0;
    auto call = listing_.start(this);
    g_dbus_connection_call(bus_, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcher, "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, call.cancellable,
                           PendingCall::reply<&PanelHost::onListed>, call.data);
}

void PanelHost::onListed(GVariant* reply) {
    if (!reply) {
        // Not ready to answer yet: ask again.
        scheduleItemCheck(kItemRecheckMs);
        return;
    }
    std::vector<std::string> listed;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    // A value of another type leaves listed empty, and every exported path then counts as missing.
    // The "&s" strings are borrowed from value, so they are copied into listed before it is
    // released.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        GVariantIter it;
        const gchar* entry = nullptr;
        g_variant_iter_init(&it, value);
        while (g_variant_iter_next(&it, "&s", &entry)) listed.emplace_back(entry);
    }
    g_variant_unref(value);
    const char* unique = g_dbus_connection_get_unique_name(bus_);
    const std::vector<std::string> missing = unlistedItems(listed, unique ? unique : "", item_paths());
    if (missing.empty()) {
        // Everything is listed, so the checks stop here; checkItemsSoon() or a new watcher owner
        // starts them again.
        checks_left_ = 0;
        return;
    }
    if (on_item_unlisted)
        for (const std::string& path : missing) on_item_unlisted(path);
    // Checks again after the items were reported, to see whether registering them anew took
    // effect.
    scheduleItemCheck(kItemRecheckMs);
}

void PanelHost::decided(HostKind kind, int ext_version) {
    // The first identification counts as a change even when it is Unknown with version 0, the
    // values the fields start with. A host that restarts as the same kind and version does not
    // trigger on_change.
    const bool changed = !known_ || kind != kind_ || ext_version != gnome_ext_version_;
    known_ = true;
    settled_ = true;
    kind_ = kind;
    gnome_ext_version_ = ext_version;
    // Called last, so that a listener reading kind(), known() or settled() sees the new answer.
    if (changed && on_change) on_change();
}
