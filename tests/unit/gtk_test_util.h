// For widget tests (files named *_widget_test.cpp run under their own Xvfb).
#pragma once

#include <gtk/gtk.h>

namespace testutil {

// Initialises GTK once; false when no display could be opened.
inline bool gtkReady() {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    return ready;
}

// Runs the pending main-loop work (idle callbacks, redraws).
inline void drainEvents() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace testutil
