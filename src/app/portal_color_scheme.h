// The desktop's light or dark preference as the settings portal tells it:
// one blocking read for start-up, and after that change signals, coalesced
// per burst, each answered by one asynchronous read.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>

#include "platform/pending_call.h"

class PortalColorScheme {
public:
    // An answer: true for dark, false for light, nothing when the portal
    // gave none (no portal, an error, another value).
    using Answer = std::optional<bool>;

    // following tells whether a change signal is worth a read (the desktop's
    // preference is in force); on_answer gets each asynchronous answer.
    PortalColorScheme(std::function<bool()> following, std::function<void(Answer)> on_answer);
    ~PortalColorScheme();
    PortalColorScheme(const PortalColorScheme&) = delete;
    PortalColorScheme& operator=(const PortalColorScheme&) = delete;

    // The desktop's answer in a portal "Read" reply "(v)" or a signal's value:
    // true for dark (1), false for light (2), nothing for any other number or
    // type. Nested variants are unwrapped.
    static Answer colorSchemeIsDark(GVariant* value);

    // Asks the portal on a connection of its own and waits for the answer,
    // at most kTimeoutMs.
    static Answer readNow();

    // Takes the session bus and follows the portal's change signals.
    void watch();

    // Asks without blocking; only the latest read's answer reaches
    // on_answer. False, with nothing asked, without a bus.
    bool read();

    // Signals of a burst arriving within this window share one read.
    static constexpr guint kCoalesceMs = 250;
    static constexpr gint64 kBurstMaxMs = 1000;
    static constexpr int kTimeoutMs = 500;

private:
    void onSettingChanged(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                          const gchar* interface_name, const gchar* signal_name, GVariant* parameters);
    void scheduleRead();
    void onCoalesced();
    void onRead(GVariant* reply);

    std::function<bool()> following_;
    std::function<void(Answer)> on_answer_;
    GDBusConnection* bus_ = nullptr;
    guint sub_ = 0;
    guint coalesce_ = 0;
    gint64 burst_start_us_ = 0;
    PendingCall read_;
};
