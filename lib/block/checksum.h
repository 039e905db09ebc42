// SPDX-License-Identifier: MIT
// Checksum and delta filter: the block-level services every container
// applies around a method. Writers checksum the data as read, then filter;
// readers decode, unfilter, then check.
#pragma once

#include <cstddef>
#include <cstdint>

// Adler-32 of `length` bytes (called CRC throughout the system); 1 when empty.
uint32_t ComputeCRC(const uint8_t* buffer, size_t length);

// In place, with distance d >= 1: byte i becomes byte i minus byte i - d
// (encode) or plus the already restored byte i - d (decode), modulo 256.
// A distance of at least the length changes nothing.
void DeltaEncode(uint8_t* buffer, size_t length, int d);
void DeltaDecode(uint8_t* buffer, size_t length, int d);
