// Writing an extracted member into the current folder: only under a safe
// stored name, never through a symbolic link, and never over an existing
// file unless the whole member is there to replace it.
#pragma once

#include <cstdint>

#include "archiver/archive.h"

// Writes the decoded, checked member `buffer` under its stored name,
// creating the missing folders of the name. A member that cannot be
// written is reported with an Error line naming it, and nothing of it is
// left; false then. `archiveFd` is the open archive, which no member may
// replace.
bool WriteMember(const FileInfo& info, const uint8_t* buffer, int archiveFd);
