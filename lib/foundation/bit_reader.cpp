// SPDX-License-Identifier: MIT
#include "foundation/bit_reader.h"

#include <cstdlib>

namespace {

// A source fills the buffer in pieces of this size, behind the bytes kept
// from the last piece for AlignToByte to give back.
constexpr size_t kPiece = 1 << 16;
constexpr size_t kKeep = 16;

}  // namespace

BitReader::BitReader(const uint8_t* data, size_t size, Report* report)
    : ip_(data), end_(data + size), buffer_(data), report_(report)
{
}

BitReader::BitReader(Source source, void* user, Report* report)
    : source_(source), user_(user), sourceDone_(false), report_(report)
{
    owned_ = static_cast<uint8_t*>(malloc(kKeep + kPiece));
    if (owned_ == nullptr) {
        sourceDone_ = true;
        sourceFailed_ = true;
        failedIn_ = "BitReader";
        if (report_ != nullptr)
            report_->Fail(Status::kNoMemory, "Malloc(%d): malloc() = NULL", static_cast<int>(kKeep + kPiece));
        return;
    }
    buffer_ = ip_ = end_ = owned_;
}

BitReader::~BitReader()
{
    free(owned_);
}

// Moves the bytes not yet loaded, and the last kKeep before them, to the
// front of the buffer and reads behind them. False when nothing came.
bool BitReader::Refill()
{
    if (sourceDone_)
        return false;
    const uint8_t* const keepFrom = ip_ - buffer_ > static_cast<ptrdiff_t>(kKeep) ? ip_ - kKeep : buffer_;
    const size_t kept = static_cast<size_t>(end_ - keepFrom);
    base_ += static_cast<uint64_t>(keepFrom - buffer_);
    memmove(owned_, keepFrom, kept);
    const size_t loadFrom = static_cast<size_t>(ip_ - keepFrom);
    buffer_ = owned_;
    ip_ = owned_ + loadFrom;
    end_ = owned_ + kept;
    const long got = source_(user_, owned_ + kept, kKeep + kPiece - kept);
    if (got < 0) {
        sourceDone_ = true;
        sourceFailed_ = true;
        if (failedIn_ == nullptr)
            failedIn_ = "read()";
        if (report_ != nullptr)
            report_->Fail(Status::kReadFailed, "read error on the input");
        return false;
    }
    if (got == 0) {
        sourceDone_ = true;
        return false;
    }
    end_ += got;
    return true;
}

void BitReader::FillSlow()
{
    while (end_ - ip_ < 8 && Refill()) {
    }
    if (end_ - ip_ >= 8) {
        Fill();
        return;
    }
    while (count_ <= 56 && ip_ < end_) {
        acc_ |= static_cast<uint64_t>(*ip_++) << (56 - count_);
        count_ += 8;
    }
}

void BitReader::Overrun(const char* function)
{
    if (failedIn_ == nullptr) {
        failedIn_ = function;
        if (report_ != nullptr)
            report_->Fail(Status::kDamaged, "%s: unexpected EOF in input stream", function);
    }
    // The missing bits are zeros: the bits below count_ are already zero
    // or stale copies of input that is no longer there.
    acc_ &= count_ > 0 ? ~uint64_t{0} << (64 - count_) : 0;
    count_ = 64;
}

void BitReader::AlignToByte()
{
    if (count_ >= 64) {
        // After an overrun nothing real is left in the buffer.
        acc_ = 0;
        count_ = 0;
        return;
    }
    ip_ -= count_ >> 3;
    acc_ = 0;
    count_ = 0;
}

int BitReader::GetByte()
{
    if (ip_ == end_ && !Refill()) {
        atEnd_ = true;
        return -1;
    }
    return *ip_++;
}

size_t BitReader::GetBytes(void* out, size_t size)
{
    auto* const op = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < size) {
        if (ip_ == end_ && !Refill())
            break;
        const size_t here = static_cast<size_t>(end_ - ip_) < size - done ? static_cast<size_t>(end_ - ip_) : size - done;
        memcpy(op + done, ip_, here);
        ip_ += here;
        done += here;
    }
    if (done < size)
        atEnd_ = true;
    return done;
}
