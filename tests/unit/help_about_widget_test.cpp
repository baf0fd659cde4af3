/*
 * Builds the help and about pages on a real display and checks their text, child widgets and
 * widths, looking children up by widget name. ScopedEnv sets the snap variables before a page is
 * built, and each test destroys the page's widget itself. The clipboard test also runs the main
 * loop for real seconds, because the copied state ends through a timer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/l10n.h"
#include "gtk_test_util.h"
#include "popup/about_view.h"
#include "popup/help_view.h"
#include "test_util.h"
#include "view_test_util.h"

using testutil::ScopedEnv;
using viewtest::named;

namespace {

// Runs the main loop for ms milliseconds.
void runFor(int ms) {
    // Unlike draining pending events, this waits for the time to pass, so timers that come due
    // meanwhile, such as the copy button's, are dispatched.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_timeout_add(
        static_cast<guint>(ms),
        [](gpointer l) {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            // Must fire only once: the loop is released as soon as the run returns, and a second
            // call would get a dangling pointer.
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
}

std::string tooltip(GtkWidget* w) {
    // GTK returns a newly allocated string, or null without a tooltip; null becomes an empty
    // string, and g_free accepts it.
    gchar* t = gtk_widget_get_tooltip_text(w);
    std::string s = t ? t : "";
    g_free(t);
    return s;
}

class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testutil::gtkReady());
        L10n::setLanguage("en");
    }
};

TEST_F(Pages, HelpSectionsFollowSnap) {
    // A null and an empty SNAP give the same page of eight sections without commands; a path adds
    // a ninth section and the command block.
    for (const char* snap : {static_cast<const char*>(nullptr), "", "/snap/trevanto/42"}) {
        ScopedEnv env("SNAP", snap);
        HelpView help;
        bool is_snap = snap && *snap;
        EXPECT_EQ(named(help.widget(), "section").size(), is_snap ? 9u : 8u);
        EXPECT_EQ(named(help.widget(), "commands").size(), is_snap ? 1u : 0u);
        gtk_widget_destroy(help.widget());
    }
    std::string text = HelpView::allText();
    // A reverse search from position 0 can match only at the very start, so 0 means the text
    // begins with this heading.
    EXPECT_EQ(text.rfind("[Panel Display]\nShows the readings", 0), 0u);
    EXPECT_NE(text.find(".\n\n[CPU Details]\n"), std::string::npos);
    EXPECT_EQ(text.find("Snap"), std::string::npos);
}

// Copy puts both commands on the clipboard; the copied state lasts until
// two seconds after the last click.
TEST_F(Pages, CopyButtonCopiesAndResets) {
    ScopedEnv env("SNAP", "/snap/trevanto/42");
    HelpView help;
    auto copies = named(help.widget(), "copy");
    ASSERT_EQ(copies.size(), 1u);
    GtkWidget* copy = copies[0];
    EXPECT_EQ(tooltip(copy), "Copy");

    // The click handler runs before this call returns, so clipboard and tooltip can be checked
    // straight away.
    gtk_button_clicked(GTK_BUTTON(copy));
    gchar* clip = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ASSERT_NE(clip, nullptr);
    EXPECT_STREQ(clip, "sudo snap connect trevanto:hardware-observe; sudo snap connect trevanto:process-control");
    g_free(clip);
    EXPECT_EQ(tooltip(copy), "Copied!");

    // 2.4 s after the first click and 0.9 s after the second: wide margins on
    // both sides, so a loaded machine's late wake-up does not decide it.
    runFor(1500);
    gtk_button_clicked(GTK_BUTTON(copy));
    runFor(900);
    EXPECT_EQ(tooltip(copy), "Copied!") << "the second click restarts the two seconds";
    // 0.9 s and 1.3 s make 2.2 s since the second click, just past the two seconds.
    runFor(1300);
    EXPECT_EQ(tooltip(copy), "Copy");

    // A button destroyed in the copied state takes its timer along.
    gtk_button_clicked(GTK_BUTTON(copy));
    gtk_widget_destroy(help.widget());
    // Waits beyond the two seconds, so a timer that outlived its button would fire here, on a
    // destroyed widget.
    runFor(2100);
}

TEST_F(Pages, AboutVersionSnapAndSite) {
    // The version decides whether there is a line at all: a revision alone gives nothing, and an
    // empty revision counts as none.
    const struct {
        const char* version;
        const char* revision;
        const char* line;
    } cases[] = {
        {nullptr, nullptr, ""},
        {"", "42", ""},
        {"1.11", nullptr, "Snap 1.11"},
        {"1.11", "", "Snap 1.11"},
        {"1.11", "42", "Snap 1.11 (Revision 42)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AboutView::snapLine(c.version, c.revision), c.line);
        ScopedEnv v("SNAP_VERSION", c.version), r("SNAP_REVISION", c.revision);
        AboutView about;
        auto snap = named(about.widget(), "snap");
        // Without a line the label is not created at all, rather than left empty.
        ASSERT_EQ(snap.size(), *c.line ? 1u : 0u);
        if (*c.line) {
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(snap[0])), c.line);
        }
        auto version = named(about.widget(), "version");
        ASSERT_EQ(version.size(), 1u);
        // The same in all five cases, so this label does not depend on SNAP_VERSION.
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(version[0])), "v1.11");
        auto site = named(about.widget(), "site");
        ASSERT_EQ(site.size(), 1u);
        std::string uri = gtk_link_button_get_uri(GTK_LINK_BUTTON(site[0]));
        EXPECT_EQ(uri.rfind("https://", 0), 0u);
        EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(site[0])), uri.substr(8));
        auto mail = named(about.widget(), "mail");
        ASSERT_EQ(mail.size(), 1u);
        EXPECT_EQ(std::string(gtk_link_button_get_uri(GTK_LINK_BUTTON(mail[0]))),
                  std::string("mailto:") + gtk_button_get_label(GTK_BUTTON(mail[0])));
        gtk_widget_destroy(about.widget());
    }
}

// In every language the help page (with its longest, snap-only title) fits
// the popup's 420 pixels less the window border, and the about page its 450.
TEST_F(Pages, EveryLanguageFitsThePopup) {
    ScopedEnv env("SNAP", "/snap/trevanto/42");
    for (const auto& lang : L10n::available()) {
        // Set before the pages are built, so that they are built in this language.
        L10n::setLanguage(lang.code);
        HelpView help;
        AboutView about;
        int min = 0, nat = 0;
        gtk_widget_get_preferred_width(help.widget(), &min, &nat);
        EXPECT_LE(min, 408) << lang.code;
        EXPECT_LE(nat, 408) << lang.code;
        gtk_widget_get_preferred_width(about.widget(), &min, &nat);
        EXPECT_LE(min, 438) << lang.code;
        EXPECT_LE(nat, 438) << lang.code;
        gtk_widget_destroy(help.widget());
        gtk_widget_destroy(about.widget());
    }
    L10n::setLanguage("en");
}

}  // namespace
