// Arithmetic coder with 16-bit registers and deferred underflow bits.
//
// The coder owns no model: each event is an interval [low, high) of
// cumulative counts out of a total, which the caller computes identically on
// both sides. Bits go to OutStream and come from InStream, which stay in bit
// mode throughout. The state is one set of module globals, so exactly one
// coded run is encoded or decoded at a time.
//
// Encoding: AriStartEncode, one AriEncode per event, AriEndEncode.
// Decoding: AriStartDecode, then per event AriGetCount(total), the caller's
// search for the interval holding the count, AriDecode(low, high, total) with
// the same total; finally AriEndDecode. A coded run is self-delimiting: after
// AriEndDecode the input stands right behind the encoder's last bit.
//
// Callers pass 1 <= total <= 16383 and 0 <= low < high <= total.
#pragma once

// Full interval [0, AriTop) and its quarter points.
constexpr int AriTop = 0x10000;
constexpr int AriHalf = 0x8000;
constexpr int AriFirstQuarter = 0x4000;
constexpr int AriThirdQuarter = 0xC000;
// Largest total an event may use: the interval is always wider than 16384.
constexpr int AriMaxTotal = 0x3FFF;

// Full interval, nothing pending; writes nothing.
void AriStartEncode();
// Narrows the interval to [low, high) of total and writes every bit that
// becomes settled.
void AriEncode(int low, int high, int total);
// Writes the flush bits that settle the final interval, then sixteen 0 bits.
void AriEndEncode();

// Full interval; reads the first 16 bits of the run ahead.
void AriStartDecode();
// Where the bits read ahead lie, scaled to total: 0..total-1 on a well-formed
// run. Damaged input may give any value in 0..total (never below 0, never
// above total); the caller's search must stay inside its tables for it.
int AriGetCount(int total);
// The narrowing of AriEncode for the event found; reads one bit per shift.
void AriDecode(int low, int high, int total);
// Reads the bits that AriEndEncode wrote beyond the 16 read ahead.
void AriEndDecode();
