// The stylesheets as GTK reads them. The program loads them without asking
// for errors, so a rule GTK cannot parse would only go missing on screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "gtk_test_util.h"
#include "platform/callback.h"
#include "popup/theme.h"

namespace {

// Every complaint the provider reports while it parses, with its place.
struct ParseErrors {
    std::string seen;

    void onParsingError(GtkCssProvider*, GtkCssSection* section, GError* error) {
        if (section)
            seen += std::to_string(gtk_css_section_get_start_line(section) + 1) + ":" +
                    std::to_string(gtk_css_section_get_start_position(section)) + " ";
        seen += std::string(error ? error->message : "(no message)") + "\n";
    }
};

}  // namespace

TEST(ThemeCss, BothSheetsParseWithoutAnyError) {
    ASSERT_TRUE(testutil::gtkReady()) << "needs a display";
    for (const bool dark : {false, true}) {
        const std::string css = build_css(Palette::for_theme(dark));
        GtkCssProvider* provider = gtk_css_provider_new();
        ParseErrors errors;
        callback::connect<&ParseErrors::onParsingError>(provider, "parsing-error", &errors);
        GError* error = nullptr;
        const gboolean loaded = gtk_css_provider_load_from_data(provider, css.c_str(), -1, &error);
        EXPECT_TRUE(loaded) << (dark ? "dark" : "light");
        EXPECT_EQ(error, nullptr) << (dark ? "dark: " : "light: ") << (error ? error->message : "");
        if (error) g_error_free(error);
        EXPECT_EQ(errors.seen, "") << (dark ? "dark" : "light") << " sheet";
        // What GTK kept reads back as rules, not as an empty sheet.
        gchar* back = gtk_css_provider_to_string(provider);
        EXPECT_NE(std::string(back).find(".selected-process"), std::string::npos);
        g_free(back);
        g_object_unref(provider);
    }
}
