#include "panel/panel_host.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string_view>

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
constexpr int kItemChecks = 12;

std::string_view baseName(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The reply of a call, or null. cancelled is set for a call given up on at
// destruction, whose PanelHost must then not be touched.
GVariant* finishCall(GObject* source, GAsyncResult* res, bool& cancelled) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    return reply;
}

HostKind kindFromName(std::string_view name) {
    if (name == "plasmashell" || name == "kded5" || name == "kded6") return HostKind::Plasma;
    if (name == "xfce4-panel") return HostKind::Xfce;
    if (name == "lxqt-panel") return HostKind::Lxqt;
    if (name == "gnome-shell") return HostKind::Gnome;
    if (name == "waybar") return HostKind::Waybar;
    // comm is cut to 15 characters.
    if (startsWith(name, "gtk-sni-tray")) return HostKind::SniTray;
    return HostKind::Unknown;
}

// Async answers carry the generation they were asked for.
struct Pending {
    PanelHost* host;
    unsigned generation;
};

}  // namespace

HostKind hostFromProcess(const std::string& comm, const std::string& exe, const std::string& cmdline) {
    HostKind k = kindFromName(baseName(exe));
    if (k != HostKind::Unknown) return k;
    k = kindFromName(textutil::firstLine(comm));
    if (k != HostKind::Unknown) return k;
    // Xfce's panel runs its tray plugin in a wrapper process named after the
    // plugin ("panel-6-systray"); that process owns the watcher.
    std::string_view c = textutil::firstLine(comm);
    if (startsWith(c, "panel-") && c.size() > 8 && c.substr(c.size() - 8) == "-systray") return HostKind::Xfce;
    if (exe.find("/xfce4/panel/wrapper") != std::string::npos) return HostKind::Xfce;
    if (cmdline.find("/xfce4/panel/plugins/libsystray") != std::string::npos) return HostKind::Xfce;
    return HostKind::Unknown;
}

PanelStyle autoPanelStyle(HostKind host, int gnome_ext_version) {
    switch (host) {
        case HostKind::Xfce:
        case HostKind::Plasma:
        case HostKind::Lxqt:
            return PanelStyle::Tiles;
        case HostKind::Gnome:
            return gnome_ext_version >= kGnomeWideImageVersion ? PanelStyle::Image : PanelStyle::Text;
        default:
            return PanelStyle::Image;
    }
}

PanelStyle resolvePanelStyle(const std::string& setting, HostKind host, int gnome_ext_version) {
    if (setting == "image") return PanelStyle::Image;
    if (setting == "text") return PanelStyle::Text;
    if (setting == "tiles") return PanelStyle::Tiles;
    return autoPanelStyle(host, gnome_ext_version);
}

bool hostTakesIconPath(HostKind host) {
    switch (host) {
        // Waybar squeezes a named icon into 16 px; Xfce rebuilds an icon
        // theme for every named update. Both load a file path whole.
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

bool hostListsNewestFirst(HostKind host) { return host == HostKind::Xfce; }

int hostIconCell(HostKind host, int panel_height) {
    switch (host) {
        case HostKind::Plasma:
            return 22;
        case HostKind::Gnome:
            return 16;
        case HostKind::Waybar:
            // Its tray's icon-size, unless the user's configuration says
            // otherwise; an image of that height is shown 1:1.
            return 16;
        case HostKind::Xfce:
            // The tray's own icon size setting is 22 unless the user
            // changed it; a smaller panel makes the icons smaller.
            return std::clamp(panel_height - 6, 16, 22);
        default:
            return std::clamp(panel_height - 6, 16, 64);
    }
}

int extensionVersionFrom(GVariant* info) {
    if (!info || !g_variant_is_of_type(info, G_VARIANT_TYPE_VARDICT)) return 0;
    GVariant* v = g_variant_lookup_value(info, "version", nullptr);
    if (!v) return 0;
    int out = 0;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) {
        double d = g_variant_get_double(v);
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
        case HostKind::Xfce: return "xfce";
        case HostKind::Plasma: return "plasma";
        case HostKind::Lxqt: return "lxqt";
        case HostKind::Gnome: return "gnome";
        case HostKind::Waybar: return "waybar";
        case HostKind::SniTray: return "sni-tray";
        default: return "unknown";
    }
}

std::string itemObjectPath(const std::string& id) {
    std::string path = "/org/ayatana/NotificationItem/";
    for (char c : id) path += g_ascii_isalnum(c) ? c : '_';
    return path;
}

std::vector<std::string> unlistedItems(const std::vector<std::string>& listed, const std::string& unique_name,
                                       const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    if (unique_name.empty()) return out;
    for (const std::string& entry : listed)
        if (entry == unique_name) return out;
    for (const std::string& path : paths) {
        bool found = false;
        for (const std::string& entry : listed) {
            if (!startsWith(entry, unique_name)) continue;
            std::string_view rest = std::string_view(entry).substr(unique_name.size());
            if (startsWith(rest, "@")) rest.remove_prefix(1);
            if (rest == path) found = true;
        }
        if (!found) out.push_back(path);
    }
    return out;
}

PanelHost::PanelHost() = default;

PanelHost::~PanelHost() {
    if (check_source_) g_source_remove(check_source_);
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (cancel_) {
        g_cancellable_cancel(cancel_);
        g_object_unref(cancel_);
    }
    if (bus_) g_object_unref(bus_);
}

void PanelHost::start() {
    if (cancel_) return;
    cancel_ = g_cancellable_new();
    g_bus_get(G_BUS_TYPE_SESSION, cancel_, &PanelHost::onBusReady, this);
}

void PanelHost::onBusReady(GObject*, GAsyncResult* res, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(res, &error);
    const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (error) g_error_free(error);
    if (cancelled) return;
    auto* self = static_cast<PanelHost*>(data);
    if (!bus) {
        // No session bus: no host to ask, the default it is.
        self->settled_ = true;
        if (self->on_change) self->on_change();
        return;
    }
    self->bus_ = bus;
    self->watch_id_ = g_bus_watch_name_on_connection(bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     &PanelHost::onWatcherAppeared, &PanelHost::onWatcherVanished,
                                                     self, nullptr);
}

void PanelHost::onWatcherAppeared(GDBusConnection* conn, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<PanelHost*>(data);
    ++self->generation_;
    self->watcher_present_ = true;
    self->checks_left_ = kItemChecks;
    self->scheduleItemCheck(kFirstItemCheckMs);
    g_dbus_connection_call(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", owner), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, 2000, self->cancel_, &PanelHost::onPid,
                           new Pending{self, self->generation_});
}

void PanelHost::onWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<PanelHost*>(data);
    ++self->generation_;
    self->watcher_present_ = false;
    self->checks_left_ = 0;
    if (self->check_source_) g_source_remove(self->check_source_);
    self->check_source_ = 0;
    // Keep the last answer: a restarting host is most likely the same one.
    if (!self->settled_) {
        self->settled_ = true;
        if (self->on_change) self->on_change();
    }
}

void PanelHost::onPid(GObject* source, GAsyncResult* res, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
    if (!reply) {
        // Cancelled (the object is gone) or the owner left already.
        delete p;
        return;
    }
    PanelHost* self = p->host;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    if (p->generation != self->generation_) {
        delete p;
        return;
    }

    const std::string proc = "/proc/" + std::to_string(pid);
    std::string comm, cmdline;
    fileutil::readFile(proc + "/comm", comm, 4096);
    fileutil::readFile(proc + "/cmdline", cmdline, 16384);
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    std::string exe;
    if (gchar* target = g_file_read_link((proc + "/exe").c_str(), nullptr)) {
        exe = target;
        g_free(target);
    }
    HostKind kind = hostFromProcess(comm, exe, cmdline);
    if (kind != HostKind::Gnome) {
        self->decided(kind, 0);
        delete p;
        return;
    }
    // The AppIndicator extension's version decides between text and image.
    g_dbus_connection_call(self->bus_, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
                           "GetExtensionInfo", g_variant_new("(s)", kAppIndicatorExtension),
                           G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 2000, self->cancel_,
                           &PanelHost::onExtensionInfo, p);
}

void PanelHost::onExtensionInfo(GObject* source, GAsyncResult* res, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    bool cancelled = false;
    GVariant* reply = finishCall(source, res, cancelled);
    if (cancelled) {
        delete p;
        return;
    }
    PanelHost* self = p->host;
    int version = 0;
    if (reply) {
        GVariant* info = g_variant_get_child_value(reply, 0);
        version = extensionVersionFrom(info);
        g_variant_unref(info);
        g_variant_unref(reply);
    }
    if (p->generation == self->generation_) self->decided(HostKind::Gnome, version);
    delete p;
}

void PanelHost::checkItemsSoon() {
    if (!watcher_present_) return;
    checks_left_ = kItemChecks;
    // A check already on its way covers the new items too.
    if (!check_source_) scheduleItemCheck(kFirstItemCheckMs);
}

void PanelHost::scheduleItemCheck(unsigned delay_ms) {
    if (check_source_) g_source_remove(check_source_);
    check_source_ = 0;
    if (checks_left_ <= 0 || !item_paths) return;
    --checks_left_;
    check_source_ = g_timeout_add(delay_ms, &PanelHost::onCheckItems, this);
}

gboolean PanelHost::onCheckItems(gpointer data) {
    auto* self = static_cast<PanelHost*>(data);
    self->check_source_ = 0;
    g_dbus_connection_call(self->bus_, kWatcher, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcher, "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, self->cancel_, &PanelHost::onListed,
                           new Pending{self, self->generation_});
    return G_SOURCE_REMOVE;
}

void PanelHost::onListed(GObject* source, GAsyncResult* res, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    bool cancelled = false;
    GVariant* reply = finishCall(source, res, cancelled);
    PanelHost* self = p->host;
    const bool current = !cancelled && p->generation == self->generation_;
    delete p;
    if (!current) {
        if (reply) g_variant_unref(reply);
        return;
    }
    if (!reply) {
        // Not ready to answer yet: ask again.
        self->scheduleItemCheck(kItemRecheckMs);
        return;
    }
    std::vector<std::string> listed;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING_ARRAY)) {
        GVariantIter it;
        const gchar* entry = nullptr;
        g_variant_iter_init(&it, value);
        while (g_variant_iter_next(&it, "&s", &entry)) listed.emplace_back(entry);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    const char* unique = g_dbus_connection_get_unique_name(self->bus_);
    const std::vector<std::string> missing = unlistedItems(listed, unique ? unique : "", self->item_paths());
    if (missing.empty()) {
        self->checks_left_ = 0;
        return;
    }
    if (self->on_item_unlisted)
        for (const std::string& path : missing) self->on_item_unlisted(path);
    self->scheduleItemCheck(kItemRecheckMs);
}

void PanelHost::decided(HostKind kind, int ext_version) {
    const bool changed = !known_ || kind != kind_ || ext_version != gnome_ext_version_;
    known_ = true;
    settled_ = true;
    kind_ = kind;
    gnome_ext_version_ = ext_version;
    if (changed && on_change) on_change();
}
