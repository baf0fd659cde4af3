#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>

#include "app.h"
#include "crash_handler.h"
#include "file_util.h"
#include "instance_lock.h"
#include "l10n.h"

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

    {
        App app;
        app.run();
        InstanceLock::release();
    }
    // The label images and the lock are gone now; a directory we made for
    // them goes too, unless it holds something else.
    fileutil::removeMadePrivateDirs();
    return 0;
}
