// Checksum and delta filter: the block-level services every container
// applies around a method. Writers checksum the data as read, then filter;
// readers decode, unfilter, then check.
#pragma once

#include <cstdint>

// Adler-32 of `length` bytes (called CRC throughout the system); 1 when empty.
uint32_t ComputeCRC(const uint8_t* buffer, int length);

// The delta distance to use for a buffer; 0 (no filter) for every input.
int GuessDelta(const uint8_t* buffer, int length);

// In place, with d = Delta >= 1: byte i becomes byte i minus byte i - d
// (encode) or plus the already restored byte i - d (decode), modulo 256.
void DeltaEncode(uint8_t* buffer, int length);
void DeltaDecode(uint8_t* buffer, int length);
