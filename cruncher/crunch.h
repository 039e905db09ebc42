// The crunched stream: the cruncher's file format, written and read block by
// block between Source and Destination (null = standard input / output).
#pragma once

extern const char* Source;
extern const char* Destination;

// Writes the crunched stream of Source to Destination with method Algo.
void Crunch();
// Restores the bytes of the crunched stream Source into Destination; the
// method and the delta distances come from the stream. Untrusted input.
void Decrunch();
