// The crunched stream: the cruncher's file format, written and read block by
// block between Source and Destination (null = standard input / output).
#pragma once

extern const char* Source;
extern const char* Destination;

// Writes the crunched stream of Source to Destination with method Algo.
// Any failure to read or write is fatal, and a named destination is then
// left as it was (see destination.h).
void Crunch();
// Restores the bytes of the crunched stream Source into Destination; the
// method and the delta distances come from the stream. Untrusted input: a
// block that decodes with an error is reported with an Error line and
// written all the same (the run reaches its end and the output is put in
// place); the caller ends with a failure status after any Error line.
void Decrunch();
