// The help page: short sections on the readings and the pages, and for the
// snap package the two interface connections it needs.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

class HelpView {
public:
    HelpView();
    ~HelpView();
    HelpView(const HelpView&) = delete;
    HelpView& operator=(const HelpView&) = delete;

    GtkWidget* widget() { return container_; }

    static void addSection(GtkWidget* box, const char* icon_name, const char* title, const char* text);
    static void addCommandSection(GtkWidget* box, const char* icon_name, const char* title, const char* text,
                                  const std::vector<const char*>& commands);
    // The always-shown sections as plain text: "[title]", a line break and
    // the text, sections separated by an empty line.
    static std::string allText();

    static const std::vector<const char*> SNAP_CONNECT_CMDS;

private:
    GtkWidget* container_ = nullptr;
};
