// SPDX-License-Identifier: MIT
// Checksum and delta filter: the block-level services every container
// applies around a method. Writers checksum the data as read, then filter;
// readers decode, unfilter, then check.
#pragma once

#include <cstddef>
#include <cstdint>

// Adler-32 of `length` bytes (called CRC throughout the system); 1 when empty.
uint32_t ComputeCRC(const uint8_t* buffer, size_t length);

// The delta distance to use for a buffer; 0 (no filter) for every input.
int GuessDelta(const uint8_t* buffer, size_t length);

// The delta distance a writer uses from its first data on: the setting, or
// for -1 the guess on that data. A writer chooses once, where it first sees
// the data, and passes the value on.
inline int ChooseDelta(int setting, const uint8_t* first, size_t length)
{
    return setting == -1 ? GuessDelta(first, length) : setting;
}

// In place, with distance d >= 1: byte i becomes byte i minus byte i - d
// (encode) or plus the already restored byte i - d (decode), modulo 256.
// A distance of at least the length changes nothing.
void DeltaEncode(uint8_t* buffer, size_t length, int d);
void DeltaDecode(uint8_t* buffer, size_t length, int d);
