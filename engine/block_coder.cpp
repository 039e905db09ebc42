/*
 * Routes one block to the coder of its method and answers what callers need to know beforehand:
 * names, block limits, memory and how a block may begin. BlockEncoder and BlockDecoder make each
 * coder at its first use and keep it for later blocks, so a run pays only for the methods it
 * meets. Failures go to the shared report, and the result tells the caller to stop.
 */
#include "engine/block_coder.h"

#include <cstring>

#include "bwt/bwt.h"
#include "lzh/lzh.h"
#include "ppm/ppm.h"

namespace {

// Indexed by method id, so the order must follow the ids.
constexpr const char* kMethodNames[kMethodCount] = {"STORE", "LZH", "BWT", "PPM"};

}  // namespace

int AlgoFromName(const char* name)
{
    if (name == nullptr)
        return kLZH;
    for (int id = 0; id < kMethodCount; id++) {
        // The match is exact, case included: "BWT" is found, while "bwt" gives -1.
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

uint64_t CoderShare(const BlockSettings& settings, int n, bool encoding)
{
    // Widened before the products below: 24 bytes for each of 100,000,000 would overflow an int.
    const auto bytes = static_cast<uint64_t>(n);
    switch (settings.Algo) {
    case kBWT:
        // The rotation sort's arrays, or the inverse's, in huge pages.
        return encoding ? 24 * bytes + (8 << 20) : 6 * bytes + (8 << 20);
    case kPPM: {
        // The model grows by about a node per order and byte on random data.
        const int order = settings.Order < 0 ? 0 : settings.Order > 9 ? 9 : settings.Order;
        // Order 3 is charged 160 bytes per input byte, so a block of 1 MiB counts as 160 MiB; from
        // order 9 on the charge stays at 400.
        return 40 * bytes * static_cast<uint64_t>(order + 1);
    }
    default:
        return 0;  // LZH's tables are small and not charged; STORE has none
    }
}

// Tests the 64 bits in `after`, the block's first bit on top, against what a full block of the
// method can begin with. True means only that a block is possible here; false rules it out.
bool MayStartFullBlock(int algo, uint64_t after, int order)
{
    switch (algo) {
    case kLZH:
        return after >> 63 == 1;
    case kBWT:
        // The index is below 2^21, so its top 4 bits of 25 are zero; the
        // symbol list then starts with 41 zero bits (its layout fields).
        return after >> 60 == 0 && (after & ((uint64_t{1} << 39) - 1)) == 0;
    // The order fills the top 4 bits, so an order outside 0 to 15 matches nothing.
    case kPPM:
        return after >> 60 == static_cast<uint64_t>(order);
    default:
        return true;
    }
}

BlockEncoder::BlockEncoder(Report& report) : report_(report) {}
BlockEncoder::~BlockEncoder() = default;

bool BlockEncoder::EncodeBlock(BitWriter& out, uint8_t* block, int n, const BlockSettings& settings)
{
    switch (settings.Algo) {
    case kStore:
        // Stored bytes start on a byte boundary; the decoder aligns in the same way before it
        // copies them.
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

// The order held by the PPM model, or the default 3 as long as no PPM block has created one.
int BlockEncoder::LastOrder() const
{
    return ppm_ != nullptr ? ppm_->Order() : 3;
}

BlockDecoder::BlockDecoder(Report& report) : report_(report) {}
BlockDecoder::~BlockDecoder() = default;

// Returns the number of bytes made, or -1 after a failure; PPM gives either all n or -1.
int BlockDecoder::DecodeBlock(BitReader& in, int algo, uint8_t* block, int n, const DataEndNotice* notice)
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
        // The count alone does not show a failure, so the report decides; one that had failed
        // before this call gives -1 as well.
        return report_.Failed() ? -1 : made;
    }
    case kBWT: {
        if (bwt_ == nullptr)
            bwt_ = std::make_unique<BwtDecoder>(report_);
        return bwt_->BWTDecode(in, block, n, notice);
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
