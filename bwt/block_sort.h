// Block sorting: the rotation sort that makes the last column and the index
// of the block's own rotation, and the inverse transform.
//
// Encoding: AllocSuffix, SortRotations, AllocLast, BuildLast, FreeSuffix.
// Decoding (Last refilled from the stream, RotationIndex set):
// AllocArray, CountLast, UnsortBlock, FreeArray, then FreeLast.
// Every function works on Block and N and takes no arguments. Shared with
// the move-to-front stage and the driver of the BWT method only.
#pragma once

#include <cstdint>

// Last[k] is the byte before the rotation in slot k of the sorted order; the
// later stages reuse the same N bytes in place.
extern uint8_t* Last;
// The slot whose rotation is the block itself (travels in 25 bits).
extern int RotationIndex;

// Allocates the sort array for the current N; fatal "AllocSuffix(): Not
// enough memory" on failure.
void AllocSuffix();
// Fills the sorted order of the N cyclic rotations of Block (bytes unsigned,
// no sentinel). Equal rotations of a block that repeats a shorter string end
// in the order that prefix doubling by H = 1, 2, 4, ... while H < 2N leaves.
void SortRotations();
// Releases the sort arrays; harmless when they are gone.
void FreeSuffix();

// Allocates Last (N bytes); fatal "AllocLast(): Not enough memory".
void AllocLast();
// Fills Last from the sorted order and sets RotationIndex.
void BuildLast();
void FreeLast();

// Allocates the inverse array (N entries); fatal "AllocArray(): Not enough
// memory".
void AllocArray();
// Counts the bytes of Last for the inverse transform.
void CountLast();
// Rebuilds Block[0..N) from Last and RotationIndex. Last may be anything;
// RotationIndex must be below N (the caller checks untrusted values).
void UnsortBlock();
void FreeArray();

// The sorted order itself (slot -> start of the rotation), valid between
// SortRotations and FreeSuffix; for tests and diagnostics.
const int32_t* SortedRotations();
