// SPDX-License-Identifier: MIT
// StreamWriter: the crunched stream, written. One input of any length is
// cut into blocks of at most 2 MiB, each coded by one method and framed
// with its length, its delta distance and its checksum, all in one bit
// sequence behind a 4-byte header.
//
//   "SCr" method-digit | 1 N:25 data delta:3 crc:32 | 1 ... | 0 padding
//
// The writer takes the input in pieces of any size and passes the stream
// on to a sink as it goes, and may share the blocks out among threads (see
// EncodeCrew), with the same stream, messages and outcome as one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "block/block_coder.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"
#include "framing/stream_block.h"

class EncodeCrew;

struct StreamSettings {
    BlockSettings Block;
    // 0 none, 1..7, -1 the level's guess on the first block (see
    // block/data_choices.h); STORE ignores it.
    int Delta = 0;
    int Threads = 1;
};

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
    // The input bytes of the blocks passed on so far: what a progress
    // line counts, read from the sink or between calls.
    uint64_t Coded() const;
    // The most input Write takes with one block coded at most: the room
    // left in the block being filled, or a whole block once it is full.
    size_t Room() const;
    // Back to the start, for the next stream with the same settings; the
    // coder keeps its tables.
    void Restart();

private:
    bool Start();
    bool ChooseOnFirstBlock();
    bool CodeBlock();
    bool StartCrew();

    Report& report_;
    const StreamSettings asked_;
    StreamSettings settings_;  // with the delta distance chosen
    BitWriter::Sink sink_;
    void* user_;
    BitWriter out_;
    BlockEncoder coder_;
    std::unique_ptr<EncodeCrew> crew_;
    uint8_t* block_ = nullptr;  // the block being filled: ours, or the crew's
    uint8_t* own_ = nullptr;    // ours, when one thread codes
    int filled_ = 0;
    uint64_t coded_ = 0;  // by this thread
    bool started_ = false;
    bool crewTried_ = false;
    bool chosen_ = false;  // the delta distance and the order, on the first block
};
