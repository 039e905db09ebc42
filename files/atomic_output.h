// Output files that appear whole or not at all: the bytes go to a new
// temporary file in the destination's folder, which is renamed over the
// destination only when the writer says the output is complete. Until then
// an existing destination keeps its bytes, and a failed run leaves no trace
// (see temp_files.h for the removal on abnormal ends).
//
// Call order: KindOfOutput; for a replaceable one OpenAtomicOutput, write
// through the descriptor, close it, then CommitAtomicOutput or
// DiscardAtomicOutput.
#pragma once

enum class OutputKind {
    kReplaceable,  // a regular file, or no file yet: written through a temporary file
    kStream,       // a device, a FIFO or a socket: written in place, as a stream
    kFolder,       // a folder: nothing can be written there
};

// What `path` names, following symbolic links.
OutputKind KindOfOutput(const char* path);

struct AtomicOutput {
    int DirFd;       // the destination's folder
    char Base[256];  // the destination's name in that folder
    char Temp[256];  // the temporary file's name in that folder
};

// Creates the temporary file for `path`. A symbolic link at `path` is
// followed, so the file it names is the one replaced. The new file has the
// permissions (and, where allowed, the owner) of an existing destination,
// else 0666 less the umask. Returns a descriptor open for writing, or -1
// with errno set and nothing created.
int OpenAtomicOutput(const char* path, AtomicOutput* output);

// Renames the temporary file over the destination. 0 on success, else
// errno with the temporary file removed and the destination unchanged.
[[nodiscard]] int CommitAtomicOutput(AtomicOutput* output);

// Removes the temporary file; the destination is unchanged.
void DiscardAtomicOutput(AtomicOutput* output);

// True when the descriptor's file is the file at `path` (links followed).
bool IsSameFile(int fd, const char* path);
