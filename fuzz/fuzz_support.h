// SPDX-License-Identifier: MIT
// What the fuzz targets share: memory standing in for the files and
// streams behind the public interface's callbacks, the messages of a run
// (of the interface, or of a Report for the targets of single stages), the
// checksum of the formats, and the way a target reports a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/report.h"
#include "sorvanne.h"

using FuzzBytes = std::vector<uint8_t>;

// The whole file; empty when it cannot be read. For the replay program.
FuzzBytes ReadFileBytes(const char* path);

// Ends the process with a message: a finding of the fuzzer, which keeps the
// input because the end is an abort.
[[noreturn]] void FuzzFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

// sv_write_fn: appends to the FuzzBytes at `user`.
int AppendBytes(void* user, const void* data, size_t size);

// An input read front to back through sv_read_fn, at most `step` bytes a
// call, so that readers also meet short reads.
struct MemoryInput {
    const uint8_t* data;
    size_t size;
    size_t step;
    size_t at = 0;
};
long ReadMemory(void* user, void* buffer, size_t capacity);

// sv_read_at_fn over the FuzzBytes at `user`.
long ReadMemoryAt(void* user, uint64_t offset, void* buffer, size_t size);
// sv_write_at_fn into the FuzzBytes at `user`, which grows as needed.
int WriteMemoryAt(void* user, uint64_t offset, const void* data, size_t size);

struct Message {
    sv_message_kind kind;
    std::string text;
    bool operator==(const Message&) const = default;
};
using MessageLog = std::vector<Message>;

// Settings for one object of a target: messages go to `log`, one thread,
// so that a run is the same every time, and a memory limit that bounds
// what hostile lengths may take. It bounds time as well where a decoder
// works per claimed byte: a PPM model is charged for every byte of its
// block, so under this limit a claimed PPM block stops near 1 MiB.
sv_settings FuzzSettings(MessageLog* log);
constexpr uint64_t kFuzzMemoryLimit = uint64_t{24} << 20;

// What the public interface may answer to untrusted input.
bool IsInputStatus(sv_status status);

// Adler-32, the checksum of both formats, written out plainly.
uint32_t Adler32(const uint8_t* data, size_t size);

// A Report for the stage targets that keeps its messages in `Log`, with the
// kinds of the public interface.
class LoggedReport : public Report {
public:
    explicit LoggedReport(int verbose = 0) : Report(Keep, this, verbose) {}
    MessageLog Log;
    size_t ErrorLines() const;

private:
    static void Keep(void* user, MessageKind kind, const char* text);
};
