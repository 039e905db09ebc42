// The crunched stream: one input of any length cut into blocks of at most
// 2 MiB, each coded by one method and framed with its length, its delta
// distance and its checksum, all in one bit sequence behind a 4-byte header.
//
//   "SCr" method-digit | 1 N:25 data delta:3 crc:32 | 1 ... | 0 padding
//
// The writer takes the input in pieces of any size and passes the stream
// on to a sink as it goes; the reader takes the stream from a BitReader and
// hands out each block once it is decoded and checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/block_coder.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"

// The delta distance travels in 3 bits.
constexpr int kMaxStreamDelta = 7;

struct StreamSettings {
    BlockSettings Block;
    int Delta = 0;  // 0 none, 1..7, -1 choose from the first block (STORE ignores it)
};

// Frames and codes one block: the block flag, its length, the method data,
// the delta distance and the checksum, with the per-block verbose lines.
// `block` is filtered in place. `delta` is the setting, -1 resolved here on
// the block (and written back). False when the report has failed.
bool EncodeStreamBlock(BlockEncoder& coder, Report& report, BitWriter& out, uint8_t* block, int n,
                       const BlockSettings& settings, int* delta);

class StreamWriter {
public:
    // The stream goes to `sink`; messages and failures to `report`.
    StreamWriter(Report& report, const StreamSettings& settings, BitWriter::Sink sink, void* user);
    ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // Takes `size` more bytes of input; codes each block as it fills. False
    // when the report has failed (the sink, memory, bad settings).
    bool Write(const uint8_t* data, size_t size);
    // Codes what is left, ends the stream and passes everything on.
    bool Finish();

private:
    bool Start();
    bool CodeBlock();
    bool CheckSink();

    Report& report_;
    StreamSettings settings_;
    BitWriter out_;
    BlockEncoder coder_;
    uint8_t* block_ = nullptr;
    int filled_ = 0;
    bool started_ = false;
};

class StreamReader {
public:
    // Messages and failures go to `report`.
    explicit StreamReader(Report& report);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Reads the 4-byte header: "Not an SCr file" or "Unknown algorithm %d"
    // fail the report.
    bool ReadHeader(BitReader& in);
    int Method() const { return method_; }

    // The outcome of one step of DecodeBlock.
    enum class Step {
        kBlock,   // a block was decoded (it may have been damaged)
        kEnd,     // the end bit: the stream is complete
        kFailed,  // the report has failed
    };
    // Reads the next block (or the end bit). On kBlock, *data and *size are
    // its bytes, valid until the next call. A block whose checksum differs,
    // or whose data makes fewer bytes than its length, is reported with an
    // error line and handed out as it came out (a short one with the bytes
    // made only); it counts as damaged.
    Step DecodeBlock(BitReader& in, const uint8_t** data, size_t* size);

    // Blocks reported as damaged so far.
    uint64_t DamagedBlocks() const { return damaged_; }

private:
    bool Reserve(int n);

    Report& report_;
    BlockDecoder coder_;
    int method_ = -1;
    uint8_t* block_ = nullptr;
    size_t capacity_ = 0;
    uint64_t damaged_ = 0;
};
