#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "app/instance_lock.h"
#include "app/restart.h"
#include "config/l10n.h"
#include "crash/crash_handler.h"
#include "measure/tick_stats.h"
#include "platform/private_dir.h"

namespace {

void cleanup(int) {
    InstanceLock::release();
    _exit(0);
}

const char kUsage[] =
    "Usage: Trevanto [OPTION...]\n"
    "A system monitor in the desktop panel.\n"
    "\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "The toolkit's own options, such as --display=DISPLAY, are accepted too.\n"
    "Started again while it runs, Trevanto opens the running one's popup.\n";

enum class Parsed { Run, Help, Version, Bad };

// Our two options and the toolkit's; anything else is a mistake. The
// display is not opened here, so --help works without one.
Parsed parseArguments(int& argc, char**& argv) {
    gboolean help = FALSE, version = FALSE;
    const GOptionEntry entries[] = {
        {"help", 'h', 0, G_OPTION_ARG_NONE, &help, nullptr, nullptr},
        {"version", 'V', 0, G_OPTION_ARG_NONE, &version, nullptr, nullptr},
        {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
    };
    GOptionContext* context = g_option_context_new(nullptr);
    g_option_context_set_help_enabled(context, FALSE);
    g_option_context_add_main_entries(context, entries, nullptr);
    g_option_context_add_group(context, gtk_get_option_group(FALSE));
    const bool parsed = g_option_context_parse(context, &argc, &argv, nullptr);
    g_option_context_free(context);
    if (!parsed || argc > 1) return Parsed::Bad;
    if (help) return Parsed::Help;
    if (version) return Parsed::Version;
    return Parsed::Run;
}

}  // namespace

int main(int argc, char** argv) {
    CrashHandler::install();
    // Nothing here draws with OpenGL, but GDK sets up GLX as it opens the
    // display, and under a compositing desktop such as GNOME that loads the
    // software renderer and LLVM: about 50 MB resident for nothing. The
    // variable is read during gtk_init and then taken out again, so that
    // programs started from here get the environment they would have had.
    const bool gl_default = std::getenv("GDK_GL") == nullptr;
    if (gl_default) setenv("GDK_GL", "disable", 1);
    switch (parseArguments(argc, argv)) {
        case Parsed::Help:
            std::fputs(kUsage, stdout);
            fileutil::removeMadePrivateDirs();
            return 0;
        case Parsed::Version:
            std::fputs("Trevanto " TREVANTO_VERSION "\n", stdout);
            fileutil::removeMadePrivateDirs();
            return 0;
        case Parsed::Bad:
            std::fputs(kUsage, stderr);
            fileutil::removeMadePrivateDirs();
            return 2;
        case Parsed::Run:
            break;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("Trevanto: cannot open display\n", stderr);
        fileutil::removeMadePrivateDirs();
        return 1;
    }
    if (gl_default) unsetenv("GDK_GL");
    L10n::init();

    if (InstanceLock::acquire() == InstanceLock::Result::AnotherRunning) {
        // Started again, say from the application menu: the running one
        // shows its popup, so the start is not lost on the user.
        App::askRunningToShowPopup();
        _exit(0);
    }

    struct sigaction sa = {};
    sa.sa_handler = cleanup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    tickstats::init();

    std::string language;  // empty: the stored one
    for (;;) {
        {
            App app(language);
            app.run();
            language = L10n::currentLanguage();
            InstanceLock::release();
        }
        if (!Restart::pending()) break;
        // The lock's descriptor closes on exec, so the new image takes it
        // over at once; nothing is left to wait for.
        Restart::execPending();
        // The exec failed: keep a monitor running rather than none, in the
        // language it was showing (the new one waits for the next start).
        if (InstanceLock::acquire() == InstanceLock::Result::AnotherRunning) break;
    }
    // The label images and the lock are gone now; a directory we made for
    // them goes too, unless it holds something else.
    fileutil::removeMadePrivateDirs();
    return 0;
}
