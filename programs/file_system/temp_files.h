// SPDX-License-Identifier: MIT
// Temporary files that must not outlive a failed run: each is created next
// to the file it will replace and is either renamed over it or removed.
//
// A run that ends before that (a fatal error, an interrupt, a signal that
// ends the process) removes every temporary file still pending: the exit
// path and the signal handlers call RemovePendingTemps. The registry holds
// a few fixed slots and no heap memory, so a signal handler may walk it.
#pragma once

#include <sys/types.h>

// How many temporary files may wait, complete, to be put in place together
// (see extract_target.h), beside the few a run writes at a time.
constexpr int kMaxPendingTemps = 128;

// Creates a new file named ".<base>.XXXXXX" (X random) in the folder
// `dirfd`, never over an existing name or through a link, with `mode` less
// the umask, and registers it. Returns its descriptor, or -1 with errno set;
// the chosen name is copied to `nameOut` (room for 256 bytes).
int CreateTempAt(int dirfd, const char* base, mode_t mode, char* nameOut);

// The steps of putting a complete temporary file in place, as a failure
// names the one that failed.
enum class PlaceStep {
    kNone,         // all done
    kWrite,        // writing it (closing it may report a write error)
    kFlush,        // flushing it to the disk
    kRename,       // renaming it over the destination
    kFlushFolder,  // flushing the folder after the rename: the file is in place
};

struct PlaceResult {
    PlaceStep Failed = PlaceStep::kNone;
    int Error = 0;  // the system's reason (errno)
};

// Puts the registered temporary file `name` in `dirfd`, open as `fd`, in
// place of `base` in the same folder, replacing whatever that name held (a
// file, a link, a FIFO): nothing is written through it. `fd` is closed.
// With `flushFile` the file is flushed to the disk before the rename, so
// that after a crash `base` holds either what it held or all the new bytes,
// never a mix or nothing; with `flushFolder` the folder is flushed after it,
// so that the rename itself is kept. A failure before the rename removes
// the temporary file and leaves `base` as it was.
[[nodiscard]] PlaceResult PlaceTempAt(int dirfd, int fd, const char* name, const char* base, bool flushFile,
                                      bool flushFolder);

// Removes the registered temporary file and forgets it.
void RemoveTempAt(int dirfd, const char* name);

// Removes every temporary file still registered: at exit, and from the
// handler of a signal that ends the run.
void RemovePendingTemps();
