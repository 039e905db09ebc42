// SPDX-License-Identifier: MIT
// StreamDecoder: the blocks of a crunched stream after its header, decoded
// and handed out in order, with the messages, damage and outcome that one
// thread gives (see BlockChain). The input is pulled from a source, and may
// then be decoded on several threads (see DecodeCrew), or pushed in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "crews/alone_steps.h"
#include "crews/block_chain.h"
#include "crews/input_window.h"
#include "foundation/bit_reader.h"
#include "foundation/report.h"

class DecodeCrew;

class StreamDecoder {
public:
    using Pass = BlockChain::Pass;

    // For a stream of `method`, after its header: its messages and failures
    // go to `report`, its damaged blocks are counted in `damaged`, its bytes
    // go to `pass`. It takes up to `threads` threads.
    StreamDecoder(Report& report, int method, uint64_t& damaged, int threads, Pass pass, void* user);
    ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Reads the blocks from `source`, which stands right after the header,
    // until the stream has ended or the report has failed.
    void Run(BitReader::Source source, void* user);
    // Takes more of the stream, and decodes what the input at hand holds;
    // Finish says that no more will come. Paused (below), either goes on
    // from the pause, Push with no bytes only that.
    void Push(const uint8_t* data, size_t size);
    void Finish();
    // Pushed input: the walk stops after each block it passes on, until
    // the next Push or Finish.
    void PauseAfterEachBlock() { chain_.PauseAfterEachBlock(); }
    bool Paused() const { return chain_.Paused(); }

    // The stream has ended, or the report has failed.
    bool Ended() const { return ended_; }
    // The bit after the stream's end bit, counted from the end of the
    // header, once it was met; else 0.
    uint64_t EndBit() const { return chain_.EndBit(); }
    // Once the end bit was met: the input that came after its byte (read
    // ahead, or pushed), which belongs to whatever follows the stream.
    std::vector<uint8_t> TakeRest();

private:
    static bool PassBlock(void* user, const uint8_t* data, size_t size, uint64_t endBit);
    void StartPushed();
    uint64_t RestStart() const;
    void Advance(ChainSteps& steps);

    Report& report_;
    const int method_;
    const int threads_;
    Pass pass_;
    void* user_;
    BlockChain chain_;
    std::unique_ptr<DecodeCrew> crew_;  // while a crew decodes
    std::unique_ptr<InputWindow> pushedInput_;
    std::unique_ptr<AloneSteps> pushed_;
    bool ended_ = false;
    bool inputEnded_ = false;    // Finish was called
    std::vector<uint8_t> rest_;  // read past the end, by Run
};
