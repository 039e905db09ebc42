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
// then. `archiveFd` is the open archive, which no member may replace.
bool WriteMember(const sv_member& member, const uint8_t* data, size_t size, int archiveFd);
