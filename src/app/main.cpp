#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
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
    gtk_init(&argc, &argv);
    if (gl_default) unsetenv("GDK_GL");
    L10n::init();

    if (InstanceLock::acquire() == InstanceLock::Result::AnotherRunning) _exit(0);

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
