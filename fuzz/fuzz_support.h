// What every fuzz target shares: running one input so that the library's
// fatal exit becomes a return, giving back what an abandoned decoder held,
// and moving the input and the output through files (the streams read and
// write files only).
//
// Call order: FuzzInit once; per input WriteInput, RunGuarded(body), then
// ReadOutput where the body wrote one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using FuzzBytes = std::vector<uint8_t>;

// Silences the library's standard output and error (FUZZ_VERBOSE=1 keeps
// them), hooks FatalError and the allocator, and makes the file names.
void FuzzInit();

// Per-process file names in a memory file system where there is one.
const char* InputPath();
const char* MiddlePath();
const char* OutputPath();

void WriteInput(const uint8_t* data, size_t size);
void WriteFileBytes(const char* path, const uint8_t* data, size_t size);
FuzzBytes ReadFileBytes(const char* path);

// Runs `body`; true when it returned, false when it ended in FatalError.
// After a fatal end the streams are closed, the codec's module tables are
// released and every block the body allocated and did not free is freed, so
// that the next input starts clean and nothing shows as a leak. A leak of a
// body that returned is left for the leak checker.
bool RunGuarded(void (*body)());

// Ends the process with a message: a finding of the fuzzer, not a fatal
// error of the library (abort, so that the fuzzer keeps the input).
[[noreturn]] void FuzzFailure(const char* what);
