// SPDX-License-Identifier: MIT
// Writing a file under a relative name that comes from untrusted data (an
// archive member's name) without ever leaving the current folder through a
// symbolic link, and without writing through whatever the name holds now.
//
// Call order: OpenTargetFolder, then WriteFileAt (or nothing), then close
// the folder's descriptor; PlacePending when the batch is full and at the
// end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "file_system/temp_files.h"

enum class TargetStatus {
    kReady,        // *dirfdOut is the folder, *leafOut the file's name in it
    kLinkInPath,   // a folder of the name is a symbolic link: not followed
    kNotAFolder,   // a folder of the name is some other file
    kFailed,       // a folder could not be opened or created: errno says why
};

// Opens the folders of `name` one by one from the current folder, with
// O_NOFOLLOW, creating the missing ones with 0777 less the umask. `name`
// must be relative, without ".." components (the caller refuses others);
// empty and "." components are passed over. A name that ends in '/' or "."
// names no file: kFailed with EISDIR. The name itself is not examined.
[[nodiscard]] TargetStatus OpenTargetFolder(const char* name, int* dirfdOut, const char** leafOut);

// Writes `size` bytes to a new temporary file in `dirfd` for `leaf`, so
// that a link, a hard link or a FIFO there is replaced, never written
// through, and an existing file is replaced only by a complete one. A new
// name is renamed into place at once: a crash can only lose it whole. When
// something is at the name (*replacing), the file must be on the disk
// before the rename, so that a crash cannot leave the name empty or half
// written: it waits, its writeback started, among the pending replacements
// that PlacePending flushes with one flush and renames in order. `label`
// names it in what PlacePending tells. On a failure nothing is left behind,
// and what is at the name stays as it was (a folder there is an error,
// EISDIR, before anything is written).
[[nodiscard]] PlaceResult WriteFileAt(int dirfd, const char* leaf, const void* data, size_t size,
                                      const std::string& label, bool* replacing);

// Whether the batch of pending replacements is full: time to place it.
bool PendingIsFull();

struct PendingFailure {
    std::string Label;
    PlaceResult Result;
};

// Flushes the pending replacements to the disk, one flush for each file
// system they are on (each file on its own only when that fails), then
// renames them into place in the order they were written. Those that fail
// are left out, what is at their names unchanged, and returned.
std::vector<PendingFailure> PlacePending();
