// SPDX-License-Identifier: MIT
// StreamReader: crunched streams read back (see StreamWriter). It reads a
// stream's 4-byte header, then has a StreamDecoder decode the blocks after
// it and pass their bytes on in order. The input is pulled from a source,
// or pushed in pieces. Asked for concatenated streams, it takes what
// follows a stream's end for another stream when that starts with a
// header, and otherwise only counts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "containers/stream_decoder.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"

class StreamReader {
public:
    // Places up to `capacity` bytes at `buffer`: the number placed, 0 at the
    // end of the input, -1 after a read error.
    using ReadFn = long (*)(void* user, void* buffer, size_t capacity);

    // The bytes go to `pass` (when it refuses: "write error on the output"),
    // messages and failures to `report`. Blocks are decoded on up to
    // `threads` threads.
    StreamReader(Report& report, int threads, BitWriter::Sink pass, void* user);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    void SetConcatenated(bool on) { concatenated_ = on; }
    // Pushed input is decoded a block at a time: each Push stops after
    // the block it passes on (Paused), and the next Push, with or without
    // bytes, goes on from there.
    void PauseAfterEachBlock() { pausing_ = true; }
    bool Paused() const { return stream_ != nullptr && stream_->Paused(); }
    // Back to the start, for the next input; the settings stay.
    void Restart();

    // Reads the header, exactly its 4 bytes (the blocks stay with the
    // source), unless it was read or the report has failed: "Not an SCr
    // file" or "Unknown algorithm %d" fail the report.
    void ReadHeader(ReadFn read, void* user);
    // The method the header names, once it was read; else -1.
    int Method() const { return headerRead_ ? method_ : -1; }

    // Reads the header (unless it was read) and the blocks from `read`,
    // until the stream has ended (the last of them, when concatenated) or
    // the report has failed.
    void Run(ReadFn read, void* user);
    // Takes more of the input, and decodes what it holds; `final` says that
    // no more will come.
    void Push(const uint8_t* data, size_t size, bool final);

    // The input's bytes up to the end of the last block passed on.
    uint64_t Done() const { return done_; }
    // Bytes after the last stream that are no stream.
    uint64_t Trailing() const { return trailing_; }
    // Blocks reported as damaged so far.
    uint64_t DamagedBlocks() const { return damaged_; }
    // Nothing more is to come of pushed input: the stream has ended (but
    // with concatenated streams asked for, only the input's end tells), or
    // the report has failed.
    bool Over() const;

private:
    // The input after a stream's end, as the next one reads it: the bytes
    // read past the end, then the rest of the caller's source.
    struct Replay {
        ReadFn read;
        void* user;
        std::vector<uint8_t> held;
        size_t at = 0;
        static long Read(void* self, uint8_t* buffer, size_t capacity);
    };

    bool ParseHeader(size_t got);
    bool Pass(const uint8_t* data, size_t size);
    static bool PassBlock(void* user, const uint8_t* data, size_t size, uint64_t endBit);
    StreamDecoder& Stream();
    bool NextStream(Replay& input);
    bool TakeHeader(const uint8_t** data, size_t* size, bool final);
    bool Ended();

    // "SCr" and the method's digit.
    static constexpr size_t kHeaderBytes = 4;

    Report& report_;
    const int threads_;
    BitWriter::Sink pass_;
    void* user_;
    int method_ = -1;
    uint64_t damaged_ = 0;
    std::unique_ptr<StreamDecoder> stream_;  // once the header is read
    // Push: the header's bytes, until all of them have come.
    uint8_t header_[kHeaderBytes] = {};
    size_t headerHeld_ = 0;
    bool headerRead_ = false;
    uint64_t done_ = 0;
    // Concatenated streams: a stream may follow the end of the last one.
    bool concatenated_ = false;
    bool pausing_ = false;
    bool final_ = false;        // push: the input is complete
    bool between_ = false;      // push: a stream has ended; what follows is not known yet
    bool counting_ = false;     // what follows is no stream, only counted
    uint64_t streamStart_ = 0;  // where the current stream starts in the input
    uint64_t trailing_ = 0;
};
