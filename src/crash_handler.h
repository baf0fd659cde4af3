// Fatal-signal handler: writes a crash report and offers to mail it.
#pragma once

namespace CrashHandler {
void install();
}
