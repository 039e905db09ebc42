// Temporary files that must not outlive a failed run: each is created next
// to the file it will replace and is either renamed over it or removed.
//
// A run that ends before that (a fatal error, an interrupt, a signal that
// ends the process) removes every temporary file still pending: the exit
// path and the signal handlers call RemovePendingTemps. The registry holds
// a few fixed slots and no heap memory, so a signal handler may walk it.
#pragma once

#include <sys/types.h>

// Creates a new file named ".<base>.XXXXXX" (X random) in the folder
// `dirfd`, never over an existing name or through a link, with `mode` less
// the umask, and registers it. Returns its descriptor, or -1 with errno set;
// the chosen name is copied to `nameOut` (room for 256 bytes).
int CreateTempAt(int dirfd, const char* base, mode_t mode, char* nameOut);

// Renames the registered temporary file `name` in `dirfd` to `base` in the
// same folder, replacing whatever that name held (a file, a link, a FIFO):
// nothing is written through it. 0 on success, else errno, with the
// temporary file removed.
[[nodiscard]] int RenameTempAt(int dirfd, const char* name, const char* base);

// Removes the registered temporary file and forgets it.
void RemoveTempAt(int dirfd, const char* name);

// Removes every temporary file still registered: at exit, and from the
// handler of a signal that ends the run.
void RemovePendingTemps();
