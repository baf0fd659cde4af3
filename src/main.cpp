#include <gtk/gtk.h>
#include <unistd.h>

#include <csignal>

#include "app.h"
#include "crash_handler.h"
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
    return 0;
}
