/*
 * Publishes a tray item on D-Bus and keeps the state that hosts read from it. The constructor
 * registers the object; from then on the setters store a new value and emit a signal, and hosts
 * fetch values through onGetProperty. Clicks come in through onMethodCall, which answers the
 * caller and then runs the matching handler. If registration fails, object_id_ stays 0: the
 * setters still record state, but emit sends nothing. pixmapFromArgb32 converts a drawn image to
 * the byte layout that setIcon stores and pixmapVariant sends.
 */
#include "panel/status_notifier_item.h"

#include <utility>

#include "platform/callback.h"

namespace {

// Must equal the interface name in kItemXml, because signals are sent under this name while
// properties and methods are registered under that one.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// GDBus checks every call's arguments against this before it reaches us:
// a call with the wrong types is answered with InvalidArgs.
constexpr const char* kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='IconAccessibleDesc' type='s' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<property name='XAyatanaLabel' type='s' access='read'/>"
    "<property name='XAyatanaLabelGuide' type='s' access='read'/>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<method name='ProvideXdgActivationToken'><arg name='token' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "<signal name='XAyatanaNewLabel'><arg name='label' type='s'/><arg name='guide' type='s'/></signal>"
    "</interface></node>";

}  // namespace

GDBusInterfaceInfo* StatusNotifierItem::interfaceInfo() {
    // Parsed once and kept for the life of the process.
    static GDBusInterfaceInfo* info = [] {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
        // The interface belongs to the node, so it takes its own reference before the node is
        // released. A parse failure leaves info null, and the constructor then registers nothing.
        GDBusInterfaceInfo* iface = node ? g_dbus_interface_info_ref(node->interfaces[0]) : nullptr;
        if (node) g_dbus_node_info_unref(node);
        return iface;
    }();
    return info;
}

// The object's address is handed to GDBus as callback data, so it has to stay where it is until
// the destructor unregisters it.
StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, std::string path, std::string id, std::string menu_path)
    : path_(std::move(path)), id_(std::move(id)), menu_path_(std::move(menu_path)) {
    if (!bus || !interfaceInfo()) return;
    // The null entry is the property setter: every property in the XML is read-only.
    static const GDBusInterfaceVTable vtable = {
        callback::fn<&StatusNotifierItem::onMethodCall>, callback::fn<&StatusNotifierItem::onGetProperty>, nullptr, {}};
    object_id_ =
        g_dbus_connection_register_object(bus, path_.c_str(), interfaceInfo(), &vtable, this, nullptr, nullptr);
    // The connection is referenced just when registration succeeded, so a nonzero object_id_
    // implies a valid bus_ in emit and in the destructor.
    if (object_id_) bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
}

StatusNotifierItem::~StatusNotifierItem() {
    // Unregistering comes first, while the connection is still held; after it, no new calls are
    // directed at this object.
    if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
    if (bus_) g_object_unref(bus_);
}

// Takes over a floating args, as g_dbus_connection_emit_signal does, so callers can pass a fresh
// g_variant_new result and forget it.
void StatusNotifierItem::emit(const char* signal, GVariant* args) {
    if (!object_id_) {
        // Nobody else consumes args on this path: sinking the floating reference and dropping it
        // frees the variant.
        if (args) g_variant_unref(g_variant_ref_sink(args));
        return;
    }
    // The null destination broadcasts the signal to whoever has subscribed.
    g_dbus_connection_emit_signal(bus_, nullptr, path_.c_str(), kItemInterface, signal, args, nullptr);
}

// True means the value changed. Like the other setters it stores before it emits, so a host that
// reads back on the signal gets the new value; an unchanged value causes no bus traffic.
bool StatusNotifierItem::setTitle(const std::string& title) {
    if (title == title_) return false;
    title_ = title;
    emit("NewTitle");
    return true;
}

bool StatusNotifierItem::setActive(bool active) {
    if (active == active_) return false;
    active_ = active;
    // This signal carries the new status itself, unlike NewTitle, NewIcon and NewToolTip, after
    // which the host has to read the property.
    emit("NewStatus", g_variant_new("(s)", active_ ? "Active" : "Passive"));
    return true;
}

bool StatusNotifierItem::setIcon(const Pixmap& pixmap, const std::string& accessible_desc) {
    // A pixmap and an icon name exclude each other. After setIconName the stored pixmap is empty,
    // so for an empty pixmap it is the icon_name_ test that still notices the change and clears
    // the name.
    if (pixmap == pixmap_ && icon_name_.empty() && accessible_desc == icon_desc_) return false;
    pixmap_ = pixmap;
    icon_name_.clear();
    icon_desc_ = accessible_desc;
    emit("NewIcon");
    return true;
}

bool StatusNotifierItem::setIconName(const std::string& name, const std::string& accessible_desc) {
    // The mirror of setIcon: passing an empty name while a pixmap is set counts as a change, since
    // the pixmap has to go.
    if (name == icon_name_ && pixmap_.argb.empty() && accessible_desc == icon_desc_) return false;
    icon_name_ = name;
    pixmap_ = Pixmap{};
    icon_desc_ = accessible_desc;
    emit("NewIcon");
    return true;
}

// With announce false the text is stored silently and reaches a host the next time it reads
// ToolTip. The return value reports the change either way.
bool StatusNotifierItem::setToolTip(const std::string& title, const std::string& text, bool announce) {
    if (title == tip_title_ && text == tip_text_) return false;
    tip_title_ = title;
    tip_text_ = text;
    if (announce) emit("NewToolTip");
    return true;
}

// Label and guide travel in one signal, so a change in either sends both.
bool StatusNotifierItem::setLabel(const std::string& label, const std::string& guide) {
    if (label == label_ && guide == guide_) return false;
    label_ = label;
    guide_ = guide;
    emit("XAyatanaNewLabel", g_variant_new("(ss)", label_.c_str(), guide_.c_str()));
    return true;
}

// Returns a floating variant with one image or none. The byte count must match the size exactly,
// 22x22 needing 1936 bytes, or the image is left out.
GVariant* StatusNotifierItem::pixmapVariant() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    // Before the first drawing the array is empty: a host asking that early
    // gets a valid answer and waits for NewIcon.
    if (pixmap_.width > 0 && pixmap_.height > 0 &&
        pixmap_.argb.size() == static_cast<size_t>(pixmap_.width) * static_cast<size_t>(pixmap_.height) * 4) {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap_.argb.data(), pixmap_.argb.size(), 1);
        // The @ makes the builder take the ready byte array as it is, along with its floating
        // reference.
        g_variant_builder_add(&b, "(ii@ay)", pixmap_.width, pixmap_.height, bytes);
    }
    return g_variant_builder_end(&b);
}

// Returns a value for GDBus to take over, or null with error set.
GVariant* StatusNotifierItem::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                            const gchar* property, GError** error) {
    const std::string p = property ? property : "";
    if (p == "Category") return g_variant_new_string("SystemServices");
    if (p == "Id") return g_variant_new_string(id_.c_str());
    if (p == "Title") return g_variant_new_string(title_.c_str());
    if (p == "Status") return g_variant_new_string(active_ ? "Active" : "Passive");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string(icon_name_.c_str());
    if (p == "OverlayIconName" || p == "AttentionIconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmapVariant();
    if (p == "IconAccessibleDesc") return g_variant_new_string(icon_desc_.c_str());
    if (p == "IconThemePath") return g_variant_new_string(theme_path_.c_str());
    if (p == "ToolTip") {
        GVariantBuilder empty;
        g_variant_builder_init(&empty, G_VARIANT_TYPE("a(iiay)"));
        // Building the tuple consumes the builder, so it needs no clearing; the tooltip goes out
        // with no icon name and an empty image list.
        return g_variant_new("(sa(iiay)ss)", "", &empty, tip_title_.c_str(), tip_text_.c_str());
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    // menu_path_ has to be a valid D-Bus object path, since GLib refuses to build this type from
    // other text.
    if (p == "Menu") return g_variant_new_object_path(menu_path_.c_str());
    // With label_optional_ set, an empty label makes both label properties fall through to the
    // error below, so the host sees them as absent and not as empty text.
    const bool label_left_out = label_optional_ && label_.empty();
    if (p == "XAyatanaLabel" && !label_left_out) return g_variant_new_string(label_.c_str());
    if (p == "XAyatanaLabelGuide" && !label_left_out) return g_variant_new_string(guide_.c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
    return nullptr;
}

// Every branch answers the invocation exactly once, which also gives up the reference to it.
void StatusNotifierItem::onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                      GVariant* params, GDBusMethodInvocation* invocation) {
    const std::string m = method ? method : "";
    // The caller gets its answer first: what the click opens is none of its
    // business, and it is not kept waiting for it.
    if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") {
        gint32 x = 0, y = 0;
        // The coordinates are copied out before the reply, because params belongs to the
        // invocation and may go with it.
        g_variant_get(params, "(ii)", &x, &y);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        const auto& handler = m == "Activate"            ? on_activate
                              : m == "SecondaryActivate" ? on_secondary_activate
                                                         : on_context_menu;
        // With no handler set, the click is still acknowledged and has no further effect.
        if (handler) handler(x, y);
        return;
    }
    // Accepted without any effect, so hosts that send these do not get an error.
    if (m == "Scroll" || m == "ProvideXdgActivationToken") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no such method");
}

// Bad input gives an empty Pixmap, which pixmapVariant turns into an empty array. The stride test
// also turns away negative strides.
StatusNotifierItem::Pixmap pixmapFromArgb32(const unsigned char* data, int width, int height, int stride) {
    StatusNotifierItem::Pixmap out;
    if (!data || width <= 0 || height <= 0 || stride < width * 4) return out;
    out.width = width;
    out.height = height;
    // Rows are packed without padding here, whereas the source advances by stride.
    out.argb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    uint8_t* o = out.argb.data();
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            // Reading whole native words makes the shifts independent of byte order; the bytes are
            // then written as A, R, G, B on any machine.
            const uint32_t px = row[x];
            const uint32_t a = px >> 24;
            uint32_t r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
            // Cairo keeps colours premultiplied; the host expects them plain.
            if (a != 0 && a != 255) {
                // Adding a / 2 rounds to nearest: a = 128 and r = 64 give (16320 + 64) / 128 =
                // 128. Alpha 0 is kept out to avoid dividing by zero. A channel larger than its
                // alpha would exceed 255, as 200 at alpha 100 gives 510, so the writes below cap
                // it.
                r = (r * 255 + a / 2) / a;
                g = (g * 255 + a / 2) / a;
                b = (b * 255 + a / 2) / a;
            }
            *o++ = static_cast<uint8_t>(a);
            *o++ = static_cast<uint8_t>(r > 255 ? 255 : r);
            *o++ = static_cast<uint8_t>(g > 255 ? 255 : g);
            *o++ = static_cast<uint8_t>(b > 255 ? 255 : b);
        }
    }
    return out;
}
