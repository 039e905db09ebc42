// SPDX-License-Identifier: MIT
#include "block/block_coder.h"

#include <cstring>

#include "block/data_choices.h"
#include "bwt/bwt.h"
#include "lzh/lzh.h"
#include "ppm/ppm.h"

namespace {

// Routes each block to the coder of its method and answers what containers ask about a method's
// data. The free functions keep no state and switch on the method id alone. BlockEncoder and
// BlockDecoder build a method's coder at its first block and keep it for later ones, so a method
// that is never used costs no working memory. The names stand in the order of the method ids,
// which index them directly.
constexpr const char* kMethodNames[kMethodCount] = {"STORE", "LZH", "BWT", "PPM"};

}  // namespace

int MethodFromName(const char* name)
{
    // Null gets the method BlockSettings starts with; an unknown name gives -1, which MethodName
    // in turn answers with null.
    if (name == nullptr)
        return kLZH;
    for (int id = 0; id < kMethodCount; id++) {
        if (strcmp(name, kMethodNames[id]) == 0)
            return id;
    }
    return -1;
}

const char* MethodName(int id)
{
    return id >= 0 && id < kMethodCount ? kMethodNames[id] : nullptr;
}

bool CheckBlockSettings(Report& report, const BlockSettings& settings)
{
    if (MethodName(settings.Method) == nullptr)
        return report.Fail(Status::kBadArgument, "Unknown algorithm %d", settings.Method);
    if (settings.Level < kMinLevel || settings.Level > kMaxLevel)
        return report.Fail(Status::kBadArgument, "Level %d is out of range (%d to %d)", settings.Level, kMinLevel,
                           kMaxLevel);
    return true;
}

// What a container may know of a method's data is the method's to say; the
// functions below only ask the method at hand.

int MaxBlockLength(int algo)
{
    switch (algo) {
    case kLZH:
        return LzhFacts::kMaxBlock;
    case kBWT:
        return BwtFacts::kMaxBlock;
    case kPPM:
        return PpmFacts::kMaxBlock;
    default:
        // The largest int: STORE sets no limit of its own, and an unknown id is not rejected here.
        return 0x7FFFFFFF;
    }
}

uint64_t CoderShare(const BlockSettings& settings, int n, bool encoding)
{
    switch (settings.Method) {
    case kLZH:
        return LzhFacts::CoderShare(n, encoding, settings.Level);
    case kBWT:
        return BwtFacts::CoderShare(n, encoding);
    case kPPM:
        // The order may still be -1 here, so the share is taken for the highest one ChooseOrder
        // could pick: 3 at level 5, PpmModel::kMaxOrder from level 6 up.
        return PpmFacts::CoderShare(n, HighestOrder(settings));
    default:
        return 0;  // STORE has no tables
    }
}

bool MayStartFullBlock(int algo, uint64_t after, int order)
{
    switch (algo) {
    case kLZH:
        return LzhFacts::MayStart(after);
    case kBWT:
        return BwtFacts::MayStart(after);
    case kPPM:
        return PpmFacts::MayStart(after, order);
    default:
        // Stored bytes can be anything, so no pattern rules a start out.
        return true;
    }
}

uint64_t MaxDataBits(int algo, uint64_t n)
{
    switch (algo) {
    case kStore:
        // Up to 7 bits of padding, then the bytes: 31 bits at most for n = 3.
        return 7 + 8 * n;
    case kLZH:
        return LzhFacts::MaxDataBits(n);
    case kBWT:
        return BwtFacts::MaxDataBits(n);
    case kPPM:
        return PpmFacts::MaxDataBits(n);
    default:
        return 0;
    }
}

int DataOrder(int algo, uint64_t first)
{
    return algo == kPPM ? PpmFacts::OrderOf(first) : 3;
}

int EndZeroBits(int algo)
{
    return algo == kPPM ? PpmFacts::kEndZeroBits : 0;
}

bool ChangesBlock(int algo)
{
    return algo == kBWT && BwtFacts::kChangesBlock;
}

BlockEncoder::BlockEncoder(Report& report) : report_(report) {}
// Defaulted here because the header only forward-declares the coders, and unique_ptr needs their
// full types to delete them.
BlockEncoder::~BlockEncoder() = default;

bool BlockEncoder::EncodeBlock(BitWriter& out, uint8_t* block, int n, const BlockSettings& settings)
{
    switch (settings.Method) {
    case kStore:
        out.AlignToByte();
        out.PutBytes(block, static_cast<size_t>(n));
        return true;
    case kLZH:
        if (lzh_ == nullptr)
            lzh_ = std::make_unique<LzhEncoder>(report_);
        return lzh_->Encode(out, block, n, settings.MergeBlocks, settings.Level);
    case kBWT:
        if (bwt_ == nullptr)
            bwt_ = std::make_unique<BwtEncoder>(report_);
        return bwt_->Encode(out, block, n, settings.MergeBlocks, settings.Level);
    case kPPM: {
        if (ppm_ == nullptr)
            ppm_ = std::make_unique<PpmModel>(report_);
        // A small block's choice codes the whole block at the order chosen:
        // that coding is taken, but at -v 2, where the model's size line
        // comes from the coding itself.
        BitWriter coded;
        // Delta is 0 because the block arrives already filtered; filtering the sample again would
        // judge the orders on other data.
        const int order = ChooseOrder(report_, settings, block, static_cast<size_t>(n), 0, 1,
                                      report_.Verbose() < 2 ? &coded : nullptr);
        // ChooseOrder returns an order even when a trial coding failed, so only the report tells.
        if (report_.Failed())
            return false;
        // No bits means no ready coding: the order was set, the level is below 6, the block
        // outgrew the sample (300 KiB against 256 KiB), or verbosity is 2 or more.
        if (coded.BitCount() == 0) {
            const bool encoded = ppm_->Encode(out, block, n, order, settings.Level);
            lastOrder_ = ppm_->Order();
            return encoded;
        }
        out.AppendBits(coded);
        // The trial ran on a model of its own, so ppm_->Order() would not tell this block's order.
        lastOrder_ = order;
        return true;
    }
    default:
        return report_.Fail(Status::kBadArgument, "Unknown algorithm %d", settings.Method);
    }
}

int BlockEncoder::LastOrder() const
{
    // Blocks of other methods leave this alone, so it may date from an earlier block.
    return lastOrder_;
}

BlockDecoder::BlockDecoder(Report& report) : report_(report) {}
BlockDecoder::~BlockDecoder() = default;

int BlockDecoder::DecodeBlock(BitReader& in, int algo, uint8_t* block, int n, const DataEndNotice* notice)
{
    switch (algo) {
    case kStore: {
        in.AlignToByte();
        return static_cast<int>(in.GetBytes(block, static_cast<size_t>(n)));
    }
    case kLZH:
        if (lzh_ == nullptr)
            lzh_ = std::make_unique<LzhDecoder>(report_);
        return lzh_->Decode(in, block, n);
    case kBWT:
        if (bwt_ == nullptr)
            bwt_ = std::make_unique<BwtDecoder>(report_);
        return bwt_->Decode(in, block, n, notice);
    case kPPM:
        if (ppm_ == nullptr)
            ppm_ = std::make_unique<PpmModel>(report_);
        return ppm_->Decode(in, block, n);
    default:
        // An unknown id counts as damaged data here, but as a bad argument in EncodeBlock, where
        // it comes from the settings.
        report_.Fail(Status::kDamaged, "Unknown algorithm %d", algo);
        return -1;
    }
}

int BlockDecoder::LastOrder() const
{
    return ppm_ != nullptr ? ppm_->Order() : 3;
}
