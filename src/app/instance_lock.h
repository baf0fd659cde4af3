// The per-user single-instance lock "/tmp/Trevanto-<uid>.lock".
#pragma once

namespace InstanceLock {

enum class Result {
    Acquired,        // we hold the lock; the file names our pid
    AnotherRunning,  // a live instance holds it
    NoLock,          // no lock file could be used; run without a lock
};

// Takes the usual lock "/tmp/Trevanto-<uid>.lock" when it can be used and
// always the one in the user's shared private directory as well; without a
// shared private directory, one in a fresh directory of this process's own,
// where later starts look for it. An earlier instance holding any of them
// means AnotherRunning. Paths live in static buffers (so the signal handler
// needs no formatting); the descriptors stay open, and the locks held, until
// release() or the end of the process.
Result acquire();

// The path of the first lock file held, valid after acquire().
const char* path();

// Removes the lock files we hold and forgets it, so a later call
// (a signal during teardown) cannot remove a newer instance's file. Safe to
// call from a signal handler.
void release();

}  // namespace InstanceLock
