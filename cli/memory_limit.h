// The memory the codec may take for its working arrays, PPM's model above
// all: a share of the machine's memory unless the user says otherwise.
#pragma once

#include <cstdint>

// The share of physical memory the codec may take by default: a half.
constexpr int kMemoryShareDivisor = 2;

// The limit in bytes: the environment variable SORVANNE_MEMORY_LIMIT in
// MiB when it is set to a number (0 for no limit), else half of the
// physical memory; 0 (no limit) when that cannot be found.
uint64_t DefaultMemoryLimit();
