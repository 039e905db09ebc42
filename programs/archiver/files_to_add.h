// SPDX-License-Identifier: MIT
// The files that a or c adds: those named on the command line, and with -r,
// in place of each folder named, the files under it (file_system/tree_walk.h).
#pragma once

#include <string>
#include <vector>

#include "archiver/commands.h"

struct FileToAdd {
    std::string Path;
    const char* SkipReason = nullptr;  // not added: the skip message says why
    bool SkipFails = true;             // such a skip fails the run
};

// Named files come as they are, in order: AddFile opens them and skips
// what it cannot store, and the run fails. What -r meets inside a folder
// and the format cannot hold (a symbolic link, a special file, the archive
// itself) comes with its skip message and does not fail the run; a folder
// that cannot be read does. `outputFd` is the archive being written, whose
// temporary file is left out without a word.
std::vector<FileToAdd> FilesToAdd(const ArchiverJob& job, int outputFd);
