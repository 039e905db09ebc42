// SPDX-License-Identifier: MIT
// The crunched stream written into, and read from, buffers that the caller
// owns: each step takes what input it can and fills what room there is,
// and returns when the room is full or the input used up. A step never
// codes or decodes more than one block before its output is taken: the
// output the caller had no room for is held (PendingOutput) and given out
// first by the next step, before any more input is taken. The bytes are
// those of StreamWriter and StreamReader, which do the work.
#pragma once

#include <cstddef>
#include <cstdint>

#include "containers/stream_reader.h"
#include "containers/stream_writer.h"
#include "foundation/report.h"

// Output made but not yet taken, in an area charged to the report's budget.
class PendingOutput {
public:
    explicit PendingOutput(Report& report) : report_(report) {}
    ~PendingOutput();
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    // A sink for a BitWriter or a reader: false, with the report failed,
    // when the budget or the heap refuses the room.
    static bool Sink(void* self, const uint8_t* data, size_t size);
    // Moves up to `room` bytes to `out`; the number moved.
    size_t Give(uint8_t* out, size_t room);
    bool Empty() const { return taken_ == held_; }
    void Clear() { taken_ = held_ = 0; }

private:
    bool Hold(const uint8_t* data, size_t size);

    Report& report_;
    uint8_t* area_ = nullptr;
    size_t capacity_ = 0;
    size_t held_ = 0;   // bytes in the area
    size_t taken_ = 0;  // of them, given out
};

// How a step ended.
enum class BufferStep {
    kMore,   // more input or more room will let it go on
    kEnded,  // the stream is complete and all of it given out
    kFailed  // the report has failed; what was made before is given out
};

// One step's buffers: `in` has inSize bytes, of which *taken were taken
// before; `out` has outSize bytes of room, of which *given were filled.
struct StepBuffers {
    const uint8_t* In;
    size_t InSize;
    size_t* Taken;
    uint8_t* Out;
    size_t OutSize;
    size_t* Given;
};

class CallerBufferWriter {
public:
    CallerBufferWriter(Report& report, const StreamSettings& settings);

    // Takes input and fills the room; `end` says that no input comes after
    // what `in` holds.
    BufferStep Step(const StepBuffers& buffers, bool end);
    const StreamWriter& Writer() const { return writer_; }
    void Restart();

private:
    Report& report_;
    PendingOutput pending_;
    StreamWriter writer_;
    bool finished_ = false;
};

class CallerBufferReader {
public:
    // Pushed input is decoded on the calling thread.
    explicit CallerBufferReader(Report& report);

    // Takes input and fills the room; `end` says that no input comes after
    // what `in` holds. Ended once the stream has ended (the last one, with
    // concatenated streams, once `end` has come) and all of its bytes were
    // given out; input after its end may have been taken then.
    BufferStep Step(const StepBuffers& buffers, bool end);
    StreamReader& Reader() { return reader_; }
    const StreamReader& Reader() const { return reader_; }
    void Restart();

private:
    // Input is pushed in pieces of at most this many bytes, so that the
    // input held reaches little past the block being decoded.
    static constexpr size_t kPiece = size_t{1} << 16;

    Report& report_;
    PendingOutput pending_;
    StreamReader reader_;
    bool endPushed_ = false;
};
