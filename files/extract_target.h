// Writing a file under a relative name that comes from untrusted data (an
// archive member's name) without ever leaving the current folder through a
// symbolic link, and without writing through whatever the name holds now.
//
// Call order: OpenTargetFolder, then WriteFileAt (or nothing), then close
// the folder's descriptor.
#pragma once

#include <cstddef>

#include "files/temp_files.h"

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

// Writes `size` bytes to a new temporary file in `dirfd` and renames it to
// `leaf`, so that a link, a hard link or a FIFO there is replaced, never
// written through, and an existing file is replaced only by a complete one.
// When something is there, the new file is flushed to the disk before the
// rename, so that a crash cannot leave the name empty or half written; a
// new name needs no flush, as a crash can only lose it whole. On a failure
// nothing is left behind, and *replacing says whether the name held
// something that stays as it was (a folder there is an error, EISDIR,
// before anything is written).
[[nodiscard]] PlaceResult WriteFileAt(int dirfd, const char* leaf, const void* data, size_t size, bool* replacing);
