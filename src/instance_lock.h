// The per-user single-instance lock "/tmp/Trevanto-<uid>.lock".
#pragma once

namespace InstanceLock {

enum class Result {
    Acquired,        // we hold the lock; the file names our pid
    AnotherRunning,  // a live instance holds it
    NoLock,          // the file could not be used; run without a lock
};

// Builds the path into a static buffer (so the signal handler needs no
// formatting) and tries to take the lock. The descriptor stays open, and the
// lock held, until the process ends.
Result acquire();

// The lock file's path, valid after acquire().
const char* path();

// Removes the lock file; safe to call from a signal handler.
void release();

}  // namespace InstanceLock
