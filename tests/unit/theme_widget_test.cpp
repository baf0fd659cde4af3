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

// The built-in theme's check mark comes from its PNG twin: drawing a checked
// box never maps the SVG loader, which alone is some 8 MB. Other themes keep
// their own marks.
TEST(ThemeCss, CheckMarksOfTheBuiltInThemeNeedNoSvgLoader) {
    ASSERT_TRUE(testutil::gtkReady()) << "needs a display";
    EXPECT_EQ(toolkit_theme_css("Greybird"), "");
    EXPECT_EQ(toolkit_theme_css(""), "");
    EXPECT_EQ(toolkit_theme_css("ADWAITA-dark"), toolkit_theme_css("Adwaita"));
    const std::string css = toolkit_theme_css("Adwaita");
    EXPECT_EQ(css.find(".svg"), std::string::npos) << css;

    GtkCssProvider* provider = gtk_css_provider_new();
    ParseErrors errors;
    callback::connect<&ParseErrors::onParsingError>(provider, "parsing-error", &errors);
    gtk_css_provider_load_from_data(provider, (build_css(Palette::light()) + css).c_str(), -1, nullptr);
    EXPECT_EQ(errors.seen, "");
    GdkScreen* screen = gdk_screen_get_default();
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    GtkWidget* window = gtk_offscreen_window_new();
    GtkWidget* check = gtk_check_button_new();
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
    gtk_container_add(GTK_CONTAINER(window), check);
    gtk_widget_show_all(window);
    testutil::drainEvents();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 40, 40);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    std::string maps;
    gchar* text = nullptr;
    if (g_file_get_contents("/proc/self/maps", &text, nullptr, nullptr)) maps = text;
    g_free(text);
    EXPECT_EQ(maps.find("librsvg"), std::string::npos);
    gtk_widget_destroy(window);
    gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider));
    g_object_unref(provider);
}
