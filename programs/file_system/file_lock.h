// SPDX-License-Identifier: MIT
// Advisory locks on whole files (flock), so that runs on one archive take
// turns: writers alone, readers together.
//
// A writer may replace the file by renaming a new one over its name. A run
// that waited for the old file then holds a lock on a file nobody reaches
// any more, so LockFile checks after each grant that the path still names
// the locked file, and locks the new one when it does not.
#pragma once

enum class LockMode {
    kShared,     // readers: any number at once
    kExclusive,  // a writer: alone
};

// Locks the regular file at `path` (links followed), waiting for the runs
// that hold it. `announce` is called with `path` once, before the first
// wait, so a waiting run can say why it does nothing. Returns the descriptor
// that holds the lock, or -1 when there is nothing to lock: no file there,
// one that cannot be opened, or one that is not a regular file (the caller
// goes on and reports such a path as it would without locks).
int LockFile(const char* path, LockMode mode, void (*announce)(const char* path));

// Releases a lock from LockFile; -1 is ignored.
void UnlockFile(int fd);

