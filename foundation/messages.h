// Messages and memory: the lowest layer of the codec library.
//
// Every module reports trouble through the three printers below and takes
// heap memory through Malloc, which never hands back a null pointer. Each
// printer formats the caller's text (cut at 255 characters) and writes it in
// its frame as one line on the standard error stream.
#pragma once

#include <cstddef>

// Prints "WARNING : <text>...\n" and returns.
void Warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints "ERROR : <text> !\n" and returns; the caller decides what follows.
void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How many Error lines this process has printed: a program that went on
// after one still ends with a failure status.
int ErrorCount();

// Prints "FATAL ERROR : <text> !!!\n" and ends the process with status 1
// through the ordinary exit path, so buffered output is flushed.
[[noreturn]] void FatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// For fuzz drivers only: after printing, FatalError calls `hook` in place of
// ending the process. The hook must not return (a driver jumps back to its
// loop); if it does, the process ends as usual. Null, the default, restores
// the ordinary exit.
void SetFatalHook(void (*hook)());

// Returns a block of at least `size` bytes, uninitialised. A size of 0 warns
// "Malloc(0)" and still yields a distinct block; a refusal of the heap (or a
// negative size) is fatal. `label` names the buffer at the call site only.
void* Malloc(int size, const char* label);

// Gives a block from Malloc back to the heap; a null pointer is ignored.
void Free(void* block);
