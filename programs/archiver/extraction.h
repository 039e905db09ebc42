// SPDX-License-Identifier: MIT
// Writing an extracted member into the current folder: only under a safe
// stored name, never through a symbolic link, and never over an existing
// file unless the whole member is there to replace it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sorvanne.h"

// Writes the decoded, checked member `data` under its stored name, creating
// the missing folders of the name. A member that cannot be written is
// reported with an Error line naming it, and nothing of it is left; false
// then. `archiveFd` is the open archive, which no member may replace. A
// member that replaces a file waits to be flushed with others (see
// file_system/extract_target.h) and is in place after PlaceReplacements.
bool WriteMember(const sv_member& member, const uint8_t* data, size_t size, int archiveFd);

// Flushes the members waiting to replace files and puts them in place; an
// Error line for each that cannot be. Called before the run ends, fatal
// ends included.
void PlaceReplacements();
