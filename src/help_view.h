// The help page. Placeholder: a box with a label until the real page lands.
#pragma once

#include <gtk/gtk.h>

class HelpView {
public:
    HelpView();
    HelpView(const HelpView&) = delete;
    HelpView& operator=(const HelpView&) = delete;

    GtkWidget* widget() { return container_; }

private:
    GtkWidget* container_ = nullptr;
};
