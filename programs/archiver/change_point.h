// SPDX-License-Identifier: MIT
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
// "<path>" left unchanged"; so is a read error.
uint64_t FindChangePoint(OpenedArchive* archive, const char* path, const char* command);

// After a reading walk (l, t, x) ended with `walk`, stopped at `tail`: when
// that was damage (a header no writer makes or whose checksum fails, or a
// file that ends inside a header other than the provisional one of an
// interrupted add), says where with an error line and searches on for the
// next intact header with a checksum. True when one was found: the walk
// goes on from there, and the line said how many bytes were skipped. A
// read error is fatal. A member whose data is cut off is for the decoding
// to tell.
bool GoOnPastDamage(OpenedArchive* archive, const char* path, sv_walk walk, uint64_t tail);
