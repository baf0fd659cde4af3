// The about page: name, version, maker, links, notices.
#pragma once

#include <gtk/gtk.h>

#include <string>

class AboutView {
public:
    AboutView();
    AboutView(const AboutView&) = delete;
    AboutView& operator=(const AboutView&) = delete;

    GtkWidget* widget() { return container_; }

    // "Snap <version>" and " (Revision <revision>)" when they are set and not
    // empty; empty without a snap version.
    static std::string snapLine(const char* version, const char* revision);

    static constexpr const char* kVersion = "v1.11";
    static constexpr const char* kAuthor = "Mara Lindqvist";
    static constexpr const char* kCompany = "Quillfen Software";
    static constexpr const char* kCopyright = "\u00A9 2026";
    static constexpr const char* kSite = "https://quillfen.example";
    static constexpr const char* kSiteLabel = "quillfen.example";

private:
    GtkWidget* container_ = nullptr;
};
