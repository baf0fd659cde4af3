/*
 * Asks the desktop's settings portal over the session bus whether dark is preferred, once with a
 * blocking call or continuously by following its change signals. A signal only triggers work: the
 * value it carries is dropped, and once a burst settles a fresh asynchronous read fetches the
 * state and hands it to the callback. That read uses the connection opened by watch(), so watch()
 * has to come first. Both kinds of read share one decoder, where an empty answer means no
 * preference is known.
 */
#include "app/portal_color_scheme.h"

#include <cstring>
#include <utility>

#include "platform/callback.h"

namespace {

const char kPortalName[] = "org.freedesktop.portal.Desktop";
const char kPortalPath[] = "/org/freedesktop/portal/desktop";
const char kPortalIface[] = "org.freedesktop.portal.Settings";
const char kAppearance[] = "org.freedesktop.appearance";
const char kColorScheme[] = "color-scheme";

}  // namespace

PortalColorScheme::PortalColorScheme(std::function<bool()> following, std::function<void(Answer)> on_answer)
    : following_(std::move(following)), on_answer_(std::move(on_answer)) {}

// The timer, the pending read and the subscription were all given this object's address, so they
// are withdrawn before the connection is released.
PortalColorScheme::~PortalColorScheme() {
    if (coalesce_) g_source_remove(coalesce_);
    coalesce_ = 0;
    read_.cancel();
    if (sub_ && bus_) g_dbus_connection_signal_unsubscribe(bus_, sub_);
    sub_ = 0;
    if (bus_) g_object_unref(bus_);
    bus_ = nullptr;
}

// Takes its own connection, so it works without watch(). It blocks for up to kTimeoutMs; no bus
// and a failed call both give an empty answer.
PortalColorScheme::Answer PortalColorScheme::readNow() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kPortalIface, "Read", g_variant_new("(ss)", kAppearance, kColorScheme),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    Answer answer = colorSchemeIsDark(reply);
    g_variant_unref(reply);
    return answer;
}

void PortalColorScheme::watch() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return;
    sub_ = g_dbus_connection_signal_subscribe(bus_, kPortalName, kPortalIface, "SettingChanged", kPortalPath, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE,
                                              callback::fn<&PortalColorScheme::onSettingChanged>, this, nullptr);
}

void PortalColorScheme::onSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                         GVariant* parameters) {
    if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    // ns and key are borrowed from parameters and outlive this; only value came with a reference
    // of its own.
    if (value) g_variant_unref(value);
    if (std::strcmp(ns, kAppearance) != 0 || std::strcmp(key, kColorScheme) != 0) return;
    // Asked at each signal, so a changed setting counts without subscribing again.
    if (following_ && following_()) scheduleRead();
}

// Some desktops send several signals per switch: signals less than the
// window apart form one burst, and one read after its last signal takes the
// latest state. A burst that never ends is read once a second.
void PortalColorScheme::scheduleRead() {
    const gint64 now = g_get_monotonic_time();
    if (coalesce_) {
        // Times are in microseconds. Past the limit the pending timer is left to fire instead of
        // being pushed back again.
        if (now - burst_start_us_ >= kBurstMaxMs * 1000) return;
        g_source_remove(coalesce_);
    } else {
        burst_start_us_ = now;
    }
    coalesce_ = g_timeout_add(kCoalesceMs, callback::once<&PortalColorScheme::onCoalesced>, this);
}

void PortalColorScheme::onCoalesced() {
    // Cleared first, so the next signal starts a new burst and no spent source id is removed
    // later.
    coalesce_ = 0;
    read();
}

bool PortalColorScheme::read() {
    // Only the latest answer counts: a read in flight is given up on.
    read_.cancel();
    // False means no call was started, so no answer will follow.
    if (!bus_) return false;
    auto call = read_.start(this);
    g_dbus_connection_call(bus_, kPortalName, kPortalPath, kPortalIface, "Read",
                           g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, call.cancellable,
                           PendingCall::reply<&PortalColorScheme::onRead>, call.data);
    return true;
}

void PortalColorScheme::onRead(GVariant* reply) {
    const Answer answer = reply ? colorSchemeIsDark(reply) : std::nullopt;
    if (on_answer_) on_answer_(answer);
}

// For a reply holding uint32 1 inside two variants, the tuple is opened, the loop strips both
// variants, and 1 gives true. 2 gives false; any other number or type gives an empty answer.
std::optional<bool> PortalColorScheme::colorSchemeIsDark(GVariant* value) {
    if (!value) return std::nullopt;
    // With a reference of its own, each step can release the outer layer while the caller keeps
    // value.
    GVariant* v = g_variant_ref(value);
    // A "Read" reply is a tuple holding the value.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE("(v)"))) {
        GVariant* inner = g_variant_get_child_value(v, 0);
        g_variant_unref(v);
        v = inner;
    }
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<bool> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        guint32 n = g_variant_get_uint32(v);
        if (n == 1) out = true;
        else if (n == 2) out = false;
    }
    g_variant_unref(v);
    return out;
}
