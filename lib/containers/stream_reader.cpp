// SPDX-License-Identifier: MIT
#include "containers/stream_reader.h"

#include <cstring>

#include "foundation/bit_reader.h"

namespace {

// What a stream starts with: "SCr" and a method's digit.
bool IsStreamHeader(const uint8_t* bytes)
{
    return bytes[0] == 'S' && bytes[1] == 'C' && bytes[2] == 'r' && bytes[3] >= '0' && bytes[3] <= '3';
}

}  // namespace

StreamReader::StreamReader(Report& report, int threads, BitWriter::Sink pass, void* user)
    : report_(report), threads_(threads), pass_(pass), user_(user)
{
}

StreamReader::~StreamReader() = default;

long StreamReader::Replay::Read(void* self, uint8_t* buffer, size_t capacity)
{
    auto* const input = static_cast<Replay*>(self);
    if (input->at == input->held.size())
        return input->read(input->user, buffer, capacity);
    const size_t left = input->held.size() - input->at;
    const size_t n = left < capacity ? left : capacity;
    memcpy(buffer, input->held.data() + input->at, n);
    input->at += n;
    return static_cast<long>(n);
}

// The `got` bytes of the header held: "Not an SCr file" or "Unknown
// algorithm %d" fail the report.
bool StreamReader::ParseHeader(size_t got)
{
    BitReader in(header_, got, &report_);
    if (in.GetByte() != 'S' || in.GetByte() != 'C' || in.GetByte() != 'r')
        return report_.Fail(Status::kDamaged, "Not an SCr file");
    method_ = in.GetByte() - '0';
    if (method_ < 0 || method_ > 3)
        return report_.Fail(Status::kDamaged, "Unknown algorithm %d", method_);
    return true;
}

bool StreamReader::Pass(const uint8_t* data, size_t size)
{
    if (size == 0 || pass_(user_, data, size))
        return true;
    return report_.Fail(Status::kWriteFailed, "write error on the output");
}

void StreamReader::ReadHeader(ReadFn read, void* user)
{
    if (headerRead_ || report_.Failed())
        return;
    // Exactly the four bytes: the stream's blocks stay with the source.
    size_t got = 0;
    while (got < sizeof header_) {
        const long n = read(user, header_ + got, sizeof header_ - got);
        if (n < 0) {
            report_.Fail(Status::kReadFailed, "read error on the input");
            return;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    headerRead_ = ParseHeader(got);
}

StreamDecoder& StreamReader::Stream()
{
    if (stream_ == nullptr) {
        stream_ = std::make_unique<StreamDecoder>(report_, method_, damaged_, threads_, PassBlock, this);
        if (pausing_)
            stream_->PauseAfterEachBlock();
    }
    return *stream_;
}

void StreamReader::Restart()
{
    stream_.reset();
    method_ = -1;
    damaged_ = 0;
    headerHeld_ = 0;
    headerRead_ = false;
    done_ = 0;
    between_ = false;
    counting_ = false;
    streamStart_ = 0;
    trailing_ = 0;
    final_ = false;
}

bool StreamReader::Over() const
{
    if (report_.Failed())
        return true;
    if (final_)
        return !Paused();
    return !concatenated_ && stream_ != nullptr && stream_->Ended();
}

void StreamReader::Run(ReadFn read, void* user)
{
    ReadHeader(read, user);
    if (report_.Failed() || !headerRead_)
        return;
    Replay input{read, user, {}, 0};
    for (;;) {
        Stream().Run(Replay::Read, &input);
        if (!Ended() || !concatenated_)
            return;
        // What the stream read past its end comes first, then the source.
        std::vector<uint8_t> rest = stream_->TakeRest();
        rest.insert(rest.end(), input.held.begin() + static_cast<std::ptrdiff_t>(input.at), input.held.end());
        input.held = std::move(rest);
        input.at = 0;
        stream_.reset();
        if (!NextStream(input))
            return;
    }
}

// After a stream's end: true when another stream follows, its header read;
// otherwise what follows is counted as trailing bytes, to the end.
bool StreamReader::NextStream(Replay& input)
{
    size_t got = 0;
    long n = 0;
    while (got < sizeof header_ && (n = Replay::Read(&input, header_ + got, sizeof header_ - got)) > 0)
        got += static_cast<size_t>(n);
    if (got == sizeof header_ && IsStreamHeader(header_))
        return ParseHeader(got);
    trailing_ = got;
    uint8_t skipped[1 << 16];
    while (n > 0 && (n = Replay::Read(&input, skipped, sizeof skipped)) > 0)
        trailing_ += static_cast<uint64_t>(n);
    if (n < 0)
        report_.Fail(Status::kReadFailed, "read error on the input");
    return false;
}

// Bits count from the end of the header.
bool StreamReader::PassBlock(void* user, const uint8_t* data, size_t size, uint64_t endBit)
{
    auto* const reader = static_cast<StreamReader*>(user);
    reader->done_ = reader->streamStart_ + kHeaderBytes + (endBit + 7) / 8;
    return reader->Pass(data, size);
}

// Whether the stream ended well at its end bit; its padding counts too, and
// the next stream would start after it.
bool StreamReader::Ended()
{
    if (stream_->EndBit() == 0)
        return false;
    done_ = streamStart_ + kHeaderBytes + (stream_->EndBit() + 7) / 8;
    streamStart_ = done_;
    return !report_.Failed();
}

// The header is read byte by byte, where the end is no failure. True once
// it was read; *data and *size are then what follows it. Between
// concatenated streams, bytes that do not start a stream are only counted.
bool StreamReader::TakeHeader(const uint8_t** data, size_t* size, bool final)
{
    const size_t take = sizeof header_ - headerHeld_ < *size ? sizeof header_ - headerHeld_ : *size;
    if (take > 0)
        memcpy(header_ + headerHeld_, *data, take);
    headerHeld_ += take;
    *data += take;
    *size -= take;
    if (headerHeld_ < sizeof header_ && !final)
        return false;
    if (between_ && (headerHeld_ < sizeof header_ || !IsStreamHeader(header_))) {
        counting_ = true;
        trailing_ = headerHeld_ + *size;
        return false;
    }
    between_ = false;
    headerRead_ = ParseHeader(headerHeld_);
    return headerRead_;
}

void StreamReader::Push(const uint8_t* data, size_t size, bool final)
{
    final_ = final_ || final;
    std::vector<uint8_t> rest;
    for (;;) {
        if (counting_) {
            trailing_ += size;
            return;
        }
        if (report_.Failed() || (stream_ != nullptr && stream_->Ended()))
            return;
        if (!headerRead_ && !TakeHeader(&data, &size, final))
            return;
        if (size > 0 || Stream().Paused())
            Stream().Push(data, size);
        if (final && !Stream().Paused())
            Stream().Finish();
        if (!Stream().Ended() || !Ended() || !concatenated_)
            return;
        // The next stream takes what this one was given past its end.
        rest = stream_->TakeRest();
        stream_.reset();
        headerRead_ = false;
        headerHeld_ = 0;
        between_ = true;
        data = rest.data();
        size = rest.size();
    }
}
