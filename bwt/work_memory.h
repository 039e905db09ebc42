// Working memory of the BWT method: the large per-block arrays.
//
// The method touches several arrays of N entries per block, all fresh. Where
// the system offers it, large ones are asked for in huge pages, which cost
// far fewer page faults than the same bytes in small pages. Shared by the
// modules of bwt/ only.
#pragma once

#include <cstddef>

// At least `bytes` bytes (1 for 0), uninitialised; null when the heap
// refuses, for the caller to report with its own message.
void* AllocWork(size_t bytes);
// Releases a block from AllocWork; null is ignored.
void FreeWork(void* block);
