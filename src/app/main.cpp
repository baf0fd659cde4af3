#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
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
