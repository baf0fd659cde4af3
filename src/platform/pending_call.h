// One asynchronous GIO call that its owner may give up on at any time.
//
// The owner keeps a PendingCall per kind of call it makes, starts each call
// with start() (passing the cancellable and user data it returns to the GIO
// function, with ready<> or reply<> as the callback) and may cancel or
// replace it. GIO calls back exactly once for every call, also for a
// cancelled one, so the record it carries outlives its owner: an answer for
// a call that was cancelled, replaced or whose owner is gone is dropped
// without touching the owner.
//
//   auto call = read_.start(this);
//   g_dbus_connection_call(bus, ..., call.cancellable, PendingCall::reply<&Owner::onRead>, call.data);
//   void Owner::onRead(GVariant* reply);  // the reply, or null on an error
#pragma once

#include <gio/gio.h>

#include "platform/callback.h"

class PendingCall {
public:
    struct Started {
        GCancellable* cancellable;  // owned by the record: valid until the callback
        gpointer data;              // the user data for the callback
    };

    PendingCall() = default;
    ~PendingCall() { cancel(); }
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;

    // A new call for owner; the one in flight, if any, is cancelled first.
    template <typename C>
    Started start(C* owner) {
        cancel();
        current_ = new Record{this, owner, g_cancellable_new()};
        return {current_->cancellable, current_};
    }

    // Gives up on the call in flight: its answer will be dropped.
    void cancel() {
        if (!current_) return;
        Record* r = current_;
        current_ = nullptr;
        r->call = nullptr;
        r->owner = nullptr;
        g_cancellable_cancel(r->cancellable);  // the callback still frees r
    }

    // True while a call is in flight and not given up on.
    bool active() const { return current_ != nullptr; }

    // The callback for any GIO call: M(source, result) runs on the owner when
    // the call still counts.
    template <auto M>
    static void ready(GObject* source, GAsyncResult* result, gpointer data) noexcept {
        Callback<M>::ready(source, result, data);
    }

    // The callback for g_dbus_connection_call: M(reply) runs on the owner
    // when the call still counts, with the reply or null on an error. The
    // reply is released after M returns.
    template <auto M>
    static void reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
        Callback<M>::reply(source, result, data);
    }

private:
    struct Record {
        PendingCall* call;  // null once cancelled or replaced
        void* owner;
        GCancellable* cancellable;
    };

    // The owner when the answer carried by data still counts, else null;
    // frees the record either way.
    static void* take(gpointer data) noexcept {
        auto* r = static_cast<Record*>(data);
        void* owner = r->owner;
        if (r->call) r->call->current_ = nullptr;
        g_object_unref(r->cancellable);
        delete r;
        return owner;
    }

    template <auto M>
    struct Callback;

    template <typename C, typename R, typename... A, R (C::*M)(A...)>
    struct Callback<M> {
        static void ready(GObject* source, GAsyncResult* result, gpointer data) noexcept {
            auto* owner = static_cast<C*>(take(data));
            if (owner) callback::guarded([&] { (owner->*M)(source, result); });
        }
        static void reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
            // Finished in any case, so a dropped answer is released too.
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            auto* owner = static_cast<C*>(take(data));
            if (owner) callback::guarded([&] { (owner->*M)(answer); });
            if (answer) g_variant_unref(answer);
        }
    };

    Record* current_ = nullptr;
};
