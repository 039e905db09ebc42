// Where the cruncher's output goes. A named regular file (or a name with no
// file yet) is written through a temporary file in its folder and renamed
// into place only by FinishDestination, so a run that ends in a fatal error
// leaves an existing destination as it was and no partial file. Standard
// output, devices and FIFOs are written directly, as streams.
#pragma once

#include <cstddef>

// Opens the destination `path` (null: standard output). Fatal, naming it,
// when it cannot be written.
void OpenDestination(const char* path);

// The library's write callback for the destination: writes everything or
// reports a failure (non-zero), which the caller then makes fatal.
int WriteDestination(void* user, const void* data, size_t size);

// Closes the destination and puts the output in place. Fatal when it could
// not; the temporary file is then removed.
void FinishDestination();

// The fatal message for a failed write, naming the destination.
[[noreturn]] void DestinationFailed();
