// The per-user single-instance lock "/tmp/Trevanto-<uid>.lock".
#pragma once

namespace InstanceLock {

enum class Result {
    Acquired,        // we hold the lock; the file names our pid
    AnotherRunning,  // a live instance holds it
    NoLock,          // no lock file could be used; run without a lock
};

// Builds the path into a static buffer (so the signal handler needs no
// formatting) and tries to take the lock. When that path cannot be used
// (somebody planted a file, a link or another name of a file there), the
// lock is taken as "Trevanto.lock" in the user's shared private directory
// instead. The descriptor stays open, and the lock held, until the process
// ends.
Result acquire();

// The path of the lock file in use, valid after acquire().
const char* path();

// Removes the lock file if we hold it and forgets it, so a later call
// (a signal during teardown) cannot remove a newer instance's file. Safe to
// call from a signal handler.
void release();

}  // namespace InstanceLock
