#include "crash_handler.h"

// Placeholder until the handler lands.
namespace CrashHandler {
void install() {}
}  // namespace CrashHandler
