// The process list page. Placeholder: a box with a label until the real page lands.
#pragma once

#include <gtk/gtk.h>

class SystemInfo;

class ProcessView {
public:
    ProcessView(SystemInfo& info, bool user_only);
    ProcessView(const ProcessView&) = delete;
    ProcessView& operator=(const ProcessView&) = delete;

    GtkWidget* widget() { return container_; }
    void update();

private:
    GtkWidget* container_ = nullptr;
};
