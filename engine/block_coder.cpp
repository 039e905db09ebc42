#include "engine/block_coder.h"

#include <cstring>

#include "bwt/bwt.h"
#include "lzh/lzh.h"
#include "ppm/ppm.h"

namespace {

constexpr const char* kMethodNames[kMethodCount] = {"STORE", "LZH", "BWT", "PPM"};

}  // namespace

int AlgoFromName(const char* name)
{
    if (name == nullptr)
        return kLZH;
    for (int id = 0; id < kMethodCount; id++) {
        if (strcmp(name, kMethodNames[id]) == 0)
            return id;
    }
    return -1;
}

const char* AlgoName(int id)
{
    return id >= 0 && id < kMethodCount ? kMethodNames[id] : nullptr;
}

int MaxBlockLength(int algo)
{
    return algo == kBWT ? kMaxBWTBlock : 0x7FFFFFFF;
}

BlockEncoder::BlockEncoder(Report& report) : report_(report) {}
BlockEncoder::~BlockEncoder() = default;

bool BlockEncoder::EncodeBlock(BitWriter& out, uint8_t* block, int n, const BlockSettings& settings)
{
    switch (settings.Algo) {
    case kStore:
        out.AlignToByte();
        out.PutBytes(block, static_cast<size_t>(n));
        return true;
    case kLZH:
        if (lzh_ == nullptr)
            lzh_ = std::make_unique<LzhEncoder>(report_);
        return lzh_->LZHEncode(out, block, n, settings.MergeBlocks);
    case kBWT:
        if (bwt_ == nullptr)
            bwt_ = std::make_unique<BwtEncoder>(report_);
        return bwt_->BWTEncode(out, block, n, settings.MergeBlocks);
    case kPPM:
        if (ppm_ == nullptr)
            ppm_ = std::make_unique<PpmModel>(report_);
        return ppm_->PPMEncode(out, block, n, settings.Order);
    default:
        return report_.Fail(Status::kBadArgument, "Unknown algorithm %d", settings.Algo);
    }
}

int BlockEncoder::LastOrder() const
{
    return ppm_ != nullptr ? ppm_->Order() : 3;
}

BlockDecoder::BlockDecoder(Report& report) : report_(report) {}
BlockDecoder::~BlockDecoder() = default;

int BlockDecoder::DecodeBlock(BitReader& in, int algo, uint8_t* block, int n)
{
    switch (algo) {
    case kStore: {
        in.AlignToByte();
        return static_cast<int>(in.GetBytes(block, static_cast<size_t>(n)));
    }
    case kLZH: {
        if (lzh_ == nullptr)
            lzh_ = std::make_unique<LzhDecoder>(report_);
        const int made = lzh_->LZHDecode(in, block, n);
        return report_.Failed() ? -1 : made;
    }
    case kBWT: {
        if (bwt_ == nullptr)
            bwt_ = std::make_unique<BwtDecoder>(report_);
        return bwt_->BWTDecode(in, block, n);
    }
    case kPPM:
        if (ppm_ == nullptr)
            ppm_ = std::make_unique<PpmModel>(report_);
        return ppm_->PPMDecode(in, block, n) ? n : -1;
    default:
        report_.Fail(Status::kDamaged, "Unknown algorithm %d", algo);
        return -1;
    }
}

int BlockDecoder::LastOrder() const
{
    return ppm_ != nullptr ? ppm_->Order() : 3;
}
