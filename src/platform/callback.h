// The one guard for everything the main loop calls back, and typed helpers
// that turn member functions and plain functions into the C callbacks GLib
// and GTK take. No exception may unwind through the C main loop: every
// callback made here swallows it and returns the neutral value of its type
// (FALSE, 0, nullptr), so a failing handler only skips its own work.
//
//   g_timeout_add(2000, callback::repeat<&SystemInfo::onFastTimer>, this);
//   idle_ = g_idle_add(callback::once<&App::onThemeIdle>, this);
//   callback::connect<&PopupWindow::onKeyPress>(window, "key-press-event", this);
//   g_signal_connect(item, "activate", G_CALLBACK(callback::fn<&App::onQuit>), nullptr);
#pragma once

#include <glib-object.h>

#include <type_traits>

namespace callback {

// Runs f; an exception it throws ends there.
template <typename F>
void guarded(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

// f's result, or fallback when f throws.
template <typename R, typename F>
R guardedOr(R fallback, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return fallback;
    }
}

namespace detail {

template <auto F>
struct Thunk;

// A member function: the object comes as the last (user data) argument.
template <typename C, typename R, typename... A, R (C::*M)(A...)>
struct Thunk<M> {
    static R call(A... args, gpointer self) noexcept {
        if constexpr (std::is_void_v<R>) {
            guarded([&] { (static_cast<C*>(self)->*M)(args...); });
        } else {
            return guardedOr<R>(R{}, [&] { return (static_cast<C*>(self)->*M)(args...); });
        }
    }
};

// A plain function (or static member) taking the C arguments as they come.
template <typename R, typename... A, R (*F)(A...)>
struct Thunk<F> {
    static R call(A... args) noexcept {
        if constexpr (std::is_void_v<R>) {
            guarded([&] { F(args...); });
        } else {
            return guardedOr<R>(R{}, [&] { return F(args...); });
        }
    }
};

template <typename C, void (C::*M)()>
gboolean runRepeat(gpointer self) noexcept {
    guarded([&] { (static_cast<C*>(self)->*M)(); });
    return G_SOURCE_CONTINUE;
}

template <typename C, void (C::*M)()>
gboolean runOnce(gpointer self) noexcept {
    guarded([&] { (static_cast<C*>(self)->*M)(); });
    return G_SOURCE_REMOVE;
}

template <auto M>
struct Source;

template <typename C, void (C::*M)()>
struct Source<M> {
    static constexpr GSourceFunc repeat = &runRepeat<C, M>;
    static constexpr GSourceFunc once = &runOnce<C, M>;
};

}  // namespace detail

// The guarded C callback for a member function (the object is the user
// data) or a plain function (called with every argument as given).
template <auto F>
constexpr auto fn = &detail::Thunk<F>::call;

// A GSourceFunc that calls the member function and keeps the source (a
// timer), or calls it once and removes the source (an idle or one-shot
// timeout; the method clears the id it was kept under).
template <auto M>
constexpr GSourceFunc repeat = detail::Source<M>::repeat;
template <auto M>
constexpr GSourceFunc once = detail::Source<M>::once;

// Connects the member function M of self to the instance's signal; its
// arguments are the signal's without the trailing user data.
template <auto M, typename C>
gulong connect(gpointer instance, const char* signal, C* self) {
    return g_signal_connect(instance, signal, G_CALLBACK(fn<M>), self);
}

}  // namespace callback
