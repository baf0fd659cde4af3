#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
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
#include "platform/callback.h"
#include "platform/private_dir.h"

namespace {

// SIGTERM and SIGINT (a logout, Ctrl+C) end the program as Quit does: the
// handler only writes to this pipe, and the main loop, woken by it, ends, so
// the ordinary teardown removes the label images, the lock and the
// directory made for them. A second request ends the process at once.
int g_stop_pipe[2] = {-1, -1};
volatile sig_atomic_t g_stop_requested = 0;

void cleanup(int) {
    if (g_stop_requested || g_stop_pipe[1] < 0) {
        InstanceLock::release();
        _exit(0);
    }
    g_stop_requested = 1;
    const int saved_errno = errno;
    const char byte = 0;
    // A full pipe already holds a request.
    [[maybe_unused]] const ssize_t n = write(g_stop_pipe[1], &byte, 1);
    errno = saved_errno;
}

gboolean onStopRequest(gint fd, GIOCondition, gpointer) {
    char buf[16];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    // Outside gtk_main (the App being built) main sees the flag instead.
    if (gtk_main_level() > 0) gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

void installStopHandler() {
    // Without the pipe the handler can only end the process at once.
    if (pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_unix_fd_add(g_stop_pipe[0], G_IO_IN, callback::fn<&onStopRequest>, nullptr);
    } else {
        g_stop_pipe[0] = g_stop_pipe[1] = -1;
    }
    struct sigaction sa = {};
    sa.sa_handler = cleanup;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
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

    installStopHandler();
    tickstats::init();

    std::string language;  // empty: the stored one
    for (;;) {
        {
            App app(language);
            if (!g_stop_requested) app.run();
            language = L10n::currentLanguage();
            InstanceLock::release();
        }
        if (g_stop_requested || !Restart::pending()) break;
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
