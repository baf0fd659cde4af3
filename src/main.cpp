#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "app.h"
#include "crash_handler.h"
#include "file_util.h"
#include "instance_lock.h"
#include "l10n.h"
#include "restart.h"

namespace {

void cleanup(int) {
    InstanceLock::release();
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    CrashHandler::install();
    gtk_init(&argc, &argv);
    L10n::init();

    if (InstanceLock::acquire() == InstanceLock::Result::AnotherRunning) _exit(0);

    struct sigaction sa = {};
    sa.sa_handler = cleanup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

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
