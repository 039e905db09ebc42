// Where an archive may be changed (a, d): the end of its last complete
// member.
//
// Only a truly interrupted add is dropped: a last member whose header is
// still the provisional one that adding writes first (header length 0, and
// sizes and checksum 0 as far as the file goes); anything after such a
// header is its unfinished data. Any other damage, including a complete
// header whose data would run past the end of the file, stops the command
// before anything is changed.
#pragma once

#include <cstdint>

#include "archiver/archive_files.h"

// Walks the open archive (from its first member). Returns the offset just
// after the last complete member; when that is short of the file's size
// the rest is an unfinished add, and a warning has said that it will be
// dropped. Damage is fatal: "<command>: damaged header at byte N, archive
// "<path>" left unchanged".
uint64_t FindChangePoint(OpenedArchive* archive, const char* path, const char* command);

// Whether a reading walk (l, t, x) that ended with `walk`, stopped at
// `tail`, met damage: a header no writer makes, or a file that ends inside
// a header (the provisional header of an interrupted add aside). A member
// whose data is cut off is for the decoding to tell.
bool WalkMetDamage(const OpenedArchive& archive, sv_walk walk, uint64_t tail);
