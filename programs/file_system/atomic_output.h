// SPDX-License-Identifier: MIT
// Output files that appear whole or not at all: the bytes go to a new
// temporary file in the destination's folder, which is renamed over the
// destination only when the writer says the output is complete. Until then
// an existing destination keeps its bytes, and a failed run leaves no trace
// (see temp_files.h for the removal on abnormal ends).
//
// Call order: KindOfOutput; for a replaceable one OpenAtomicOutput, write
// through the descriptor, then CommitAtomicOutput (which closes it), or
// close it and DiscardAtomicOutput.
#pragma once

#include <string>

#include "file_system/temp_files.h"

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
    bool Replaces;   // a file was there when it was opened
};

// Creates the temporary file for `path`. A symbolic link at `path` is
// followed, so the file it names is the one replaced. The new file has the
// permissions (and, where allowed, the owner) of an existing destination,
// else 0666 less the umask. Returns a descriptor open for writing, or -1
// with errno set and nothing created.
int OpenAtomicOutput(const char* path, AtomicOutput* output);

// Flushes the file written through `fd` to the disk, closes it, renames it
// over the destination and flushes the folder: after a crash the
// destination holds either its old bytes or all the new ones. On a failure
// before the rename the temporary file is removed and the destination
// unchanged (see PlaceTempAt).
[[nodiscard]] PlaceResult CommitAtomicOutput(AtomicOutput* output, int fd);

// Removes the temporary file; the destination is unchanged.
void DiscardAtomicOutput(AtomicOutput* output);

// For a message: what failed and why, as "flush file "<shown>" (<reason>)"
// ("write file", "rename the new file to", "flush the folder of").
std::string FailedStep(const PlaceResult& result, const std::string& shown);
// And the state that leaves the destination in: "<shown>" left unchanged,
// or not created when there was no file, or, when only the folder could
// not be flushed, replaced but perhaps not for good.
std::string StateAfter(const AtomicOutput& output, PlaceStep failed, const std::string& shown);

// True when the descriptor's file is the file at `path` (links followed).
bool IsSameFile(int fd, const char* path);
