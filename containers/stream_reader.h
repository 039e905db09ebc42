// StreamReader: the header of a crunched stream (see StreamWriter); the
// blocks after it are decoded and handed out by a StreamDecoder.
#pragma once

#include <cstdint>

#include "foundation/bit_reader.h"
#include "foundation/report.h"

class StreamReader {
public:
    // Messages and failures go to `report`.
    explicit StreamReader(Report& report) : report_(report) {}
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Reads the 4-byte header: "Not an SCr file" or "Unknown algorithm %d"
    // fail the report. The blocks after it are read by a StreamDecoder.
    bool ReadHeader(BitReader& in);
    int Method() const { return method_; }

    // Blocks reported as damaged so far, counted by whoever decodes them.
    uint64_t DamagedBlocks() const { return damaged_; }
    uint64_t& DamageCounter() { return damaged_; }

private:
    Report& report_;
    int method_ = -1;
    uint64_t damaged_ = 0;
};
