// SPDX-License-Identifier: MIT
// Where the cruncher's output goes. A named regular file (or a name with no
// file yet) is written through a temporary file in its folder and renamed
// into place only by FinishDestination, so a run that ends in a fatal error
// leaves an existing destination as it was and no partial file. Standard
// output, character devices and FIFOs are written directly, as streams.
#pragma once

#include <sys/stat.h>

#include <cstddef>

// Refuses, with status 1 and nothing written, a destination that exists
// and is not a stream (a file, a folder, a symbolic link even one that
// leads nowhere) unless `force`: the run would replace it.
void RefuseExistingDestination(const char* path, bool force);

// Opens the destination `path` (null: standard output). Fatal, naming it,
// when it cannot be written.
void OpenDestination(const char* path);

// Whether the destination is a terminal.
bool DestinationIsTerminal();

// The library's write callback for the destination: writes everything or
// reports a failure (non-zero), which the caller then makes fatal.
int WriteDestination(void* user, const void* data, size_t size);

// Closes the destination and puts the output in place, with the permission
// bits and times of `source` (the input file), or the umask's default when
// it is null. Fatal when it could not; the temporary file is then removed.
void FinishDestination(const struct stat* source);

// The fatal message for a failed write, naming the destination and the
// system's reason.
[[noreturn]] void DestinationFailed();
