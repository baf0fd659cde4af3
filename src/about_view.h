// The about page. Placeholder: a box with a label until the real page lands.
#pragma once

#include <gtk/gtk.h>

class AboutView {
public:
    AboutView();
    AboutView(const AboutView&) = delete;
    AboutView& operator=(const AboutView&) = delete;

    GtkWidget* widget() { return container_; }

private:
    GtkWidget* container_ = nullptr;
};
