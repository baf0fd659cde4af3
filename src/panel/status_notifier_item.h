// One StatusNotifierItem on the session bus: its properties, the signals
// that announce their changes, and the clicks the host forwards. Several
// items share the process's one connection, each at its own object path.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class StatusNotifierItem {
public:
    // One image of IconPixmap: ARGB32, network byte order, rows top down.
    struct Pixmap {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> argb;
        bool operator==(const Pixmap& o) const { return width == o.width && height == o.height && argb == o.argb; }
        bool operator!=(const Pixmap& o) const { return !(*this == o); }
    };

    // Exports the item at path on bus (which may be null: then nothing is
    // exported and every setter only keeps its value). menu_path names the
    // dbusmenu object every host reads the menu from.
    StatusNotifierItem(GDBusConnection* bus, std::string path, std::string id, std::string menu_path);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    const std::string& path() const { return path_; }
    const std::string& id() const { return id_; }
    bool exported() const { return object_id_ != 0; }

    // Each setter changes its property, and sends its signal, only when the
    // value differs; true when it did.
    bool setTitle(const std::string& title);
    bool setActive(bool active);
    // The image as pixel data (IconName empty), or as a name or absolute
    // path (IconPixmap empty) for hosts that squeeze wide pixel data.
    bool setIcon(const Pixmap& pixmap, const std::string& accessible_desc);
    bool setIconName(const std::string& name, const std::string& accessible_desc);
    // announce false changes the ToolTip without NewToolTip: for a change
    // that comes with a NewIcon, after which hosts read every property
    // again (one GetAll), so that each update costs them one round trip.
    bool setToolTip(const std::string& title, const std::string& text, bool announce = true);
    bool setLabel(const std::string& label, const std::string& guide);
    // An optional label is left out of the properties while it is empty:
    // MATE's tray puts any label it is given, even an empty one, in place
    // of the item's icon. GNOME's extension shows only a label it found
    // among the first properties it read.
    void setLabelOptional(bool optional) { label_optional_ = optional; }
    void setIconThemePath(const std::string& path) { theme_path_ = path; }

    bool active() const { return active_; }
    const Pixmap& pixmap() const { return pixmap_; }
    const std::string& toolTipText() const { return tip_text_; }

    // What the host forwards: coordinates as the host sends them.
    std::function<void(int x, int y)> on_activate;
    std::function<void(int x, int y)> on_secondary_activate;
    std::function<void(int x, int y)> on_context_menu;

    // The introspection data of org.kde.StatusNotifierItem.
    static GDBusInterfaceInfo* interfaceInfo();

private:
    void emit(const char* signal, GVariant* args = nullptr);
    void onMethodCall(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation);
    GVariant* onGetProperty(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar* iface,
                            const gchar* property, GError** error);
    GVariant* pixmapVariant() const;

    GDBusConnection* bus_ = nullptr;
    guint object_id_ = 0;
    std::string path_;
    std::string id_;
    std::string menu_path_;
    std::string title_ = "Trevanto";
    bool active_ = true;
    Pixmap pixmap_;
    std::string icon_name_;
    std::string icon_desc_;
    std::string tip_title_ = "Trevanto";
    std::string tip_text_;
    std::string label_;
    std::string guide_;
    bool label_optional_ = false;
    std::string theme_path_;
};

// The pixels of an ARGB32 cairo image surface (native byte order,
// premultiplied) as a Pixmap: unpremultiplied, network byte order.
StatusNotifierItem::Pixmap pixmapFromArgb32(const unsigned char* data, int width, int height, int stride);
