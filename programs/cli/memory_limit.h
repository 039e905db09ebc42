// SPDX-License-Identifier: MIT
// The memory the codec may take for its working arrays, PPM's model above
// all: a share of the machine's memory unless the user says otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "cli/command_line.h"

// The share of physical memory the codec may take by default: a half.
constexpr int kMemoryShareDivisor = 2;

// A size as -m and SORVANNE_MEMORY_LIMIT take it: a whole number of MiB,
// or of KiB, MiB or GiB with K, M or G after it (either case); 0 is no
// limit. False when the text is anything else, or too large.
[[nodiscard]] bool ReadMemorySize(const char* text, uint64_t* bytes);

// The limit when -m is not given: SORVANNE_MEMORY_LIMIT when it is set and
// not empty, else half of the physical memory (0, no limit, when that
// cannot be found). "" with *limit set, or the error naming the variable.
std::string DefaultMemoryLimit(ShowWord show, uint64_t* limit);
