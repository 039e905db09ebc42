// SPDX-License-Identifier: MIT
#include "containers/stream_decoder.h"

#include "crews/decode_crew.h"

// The chain is given PassBlock and this object rather than the caller's pass, so that a crew can
// be served before each block goes out.
StreamDecoder::StreamDecoder(Report& report, int method, uint64_t& damaged, int threads, Pass pass, void* user)
    : report_(report),
      method_(method),
      threads_(threads),
      pass_(pass),
      user_(user),
      chain_(report, method, damaged, PassBlock, this)
{
}

StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::Run(BitReader::Source source, void* user)
{
    if (threads_ > 1 && method_ != kStore) {
        crew_ = std::make_unique<DecodeCrew>(report_, method_, threads_);
        crew_->Run(chain_, source, user);
        // Taken while the crew still exists, as the crew holds the input read ahead.
        rest_ = crew_->HeldFrom(RestStart());
        crew_.reset();
    } else {
        InputWindow window([] {}, InputWindow::kSmallPiece);
        AloneSteps steps(report_, method_, window, source, user);
        chain_.Advance(steps);
        rest_ = window.HeldFrom(RestStart());
    }
    ended_ = true;
}

// The byte after the end bit's, or nowhere while it was not met.
uint64_t StreamDecoder::RestStart() const
{
    // An end bit of 17 gives byte 3, one of 16 gives byte 2; UINT64_MAX lies past all input, so
    // that nothing counts as rest.
    return EndBit() != 0 ? (EndBit() + 7) / 8 : UINT64_MAX;
}

std::vector<uint8_t> StreamDecoder::TakeRest()
{
    if (pushedInput_ != nullptr)
        return pushedInput_->HeldFrom(RestStart());
    return std::move(rest_);
}

void StreamDecoder::StartPushed()
{
    if (pushed_ != nullptr)
        return;
    pushedInput_ = std::make_unique<InputWindow>([] {}, InputWindow::kSmallPiece);
    pushed_ = std::make_unique<AloneSteps>(report_, method_, *pushedInput_, nullptr, nullptr);
}

void StreamDecoder::Push(const uint8_t* data, size_t size)
{
    if (ended_)
        return;
    StartPushed();
    // A refused piece ends the decoding, and later calls to Push or Finish then do nothing.
    if (size > 0 && !pushed_->Push(data, size)) {
        ended_ = true;
        return;
    }
    Advance(*pushed_);
}

void StreamDecoder::Finish()
{
    if (ended_)
        return;
    StartPushed();
    // Finish may be called again after a pause, but the input is ended only once.
    if (!inputEnded_)
        pushed_->EndInput();
    inputEnded_ = true;
    Advance(*pushed_);
    // No input can come any more, so a walk that still waits without being paused is over too; a
    // paused one needs another call.
    ended_ = !Paused();
}

void StreamDecoder::Advance(ChainSteps& steps)
{
    ended_ = chain_.Advance(steps) != BlockChain::Result::kWaiting;
}

// The work after the walk's place is handed out before a block is written,
// which takes a while.
bool StreamDecoder::PassBlock(void* user, const uint8_t* data, size_t size, uint64_t endBit)
{
    auto* const decoder = static_cast<StreamDecoder*>(user);
    // Null when this thread decodes alone, from a source or from pushed input.
    if (decoder->crew_ != nullptr)
        decoder->crew_->BeforePass();
    return decoder->pass_(decoder->user_, data, size, endBit);
}
