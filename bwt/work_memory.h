// Working memory of the BWT method: the large per-block arrays.
//
// The method touches several arrays of N entries per block. Where the system
// offers it, large ones are asked for in huge pages, which cost far fewer
// page faults than the same bytes in small pages, and they are kept for the
// next block. Shared by the modules of bwt/ only.
#pragma once

#include <cstddef>

// At least `bytes` bytes (1 for 0), uninitialised; null when the heap
// refuses, for the caller to report with its own message.
void* AllocWork(size_t bytes);
// Releases a block from AllocWork; null is ignored. Large blocks stay with
// the module for the next block of the run.
void FreeWork(void* block);
// Gives the kept blocks back to the heap, in use or not; for a caller that
// abandons a run.
void ReleaseWork();
