// Where the cruncher's output goes. A named regular file (or a name with no
// file yet) is written through a temporary file in its folder and renamed
// into place only by FinishDestination, so a run that ends in a fatal error
// leaves an existing destination as it was and no partial file. Standard
// output, devices and FIFOs are written directly, as streams.
#pragma once

// Opens OutStream for `path` (null: standard output). Fatal, naming `path`,
// when it cannot be written.
void OpenDestination(const char* path);

// Flushes and closes OutStream, then puts the output in place. Fatal when
// any write failed; the temporary file is then removed.
void FinishDestination();

// Fatal when a write to OutStream has failed so far: the first failed write
// ends the run instead of the end of the input.
void CheckDestination();
