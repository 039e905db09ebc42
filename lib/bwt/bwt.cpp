// SPDX-License-Identifier: MIT
// The BWT method: block sorting, move-to-front, zero-run coding and
// Huffman blocks, chained in both directions.
//
// Data of one block: the index of the block's own rotation in 25 bits, then
// the symbols' Huffman blocks in one of the layouts of symbol_blocks.h (the
// block list up to the default level, the cheaper of the two above it,
// symbol_plan.h). The block length travels in the container.

#include "bwt/bwt.h"

#include "bwt/mtf_rle.h"
#include "bwt/symbol_blocks.h"
#include "bwt/symbol_plan.h"

namespace {

bool CheckBlockLength(Report& report, int n, const char* function)
{
    if (n > BwtFacts::kMaxBlock)
        return report.Fail(Status::kTooLarge, "N (%d) > %d in %s", n, BwtFacts::kMaxBlock, function);
    return true;
}

void PrintIndex(Report& report, int index)
{
    if (report.Verbose() >= 2)
        report.Print("I = %d\n", index);
}

}  // namespace

BwtEncoder::BwtEncoder(Report& report)
    : report_(report), work_(report), sorter_(report, work_), huf_(report), blocks_(huf_)
{
}

bool BwtEncoder::Encode(BitWriter& out, uint8_t* block, int n, bool mergeBlocks, int level)
{
    if (!CheckBlockLength(report_, n, "BWTEncode()"))
        return false;
    if (n == 0) {
        // An empty block codes as an empty symbol list, which decodes to 0
        // bytes, rather than stopping the run half way through its output.
        PrintIndex(report_, 0);
        out.PutBits(25, 0);
        SendEmptyHufBlock(out);
        return true;
    }
    if (!sorter_.AllocSuffix(n))
        return false;
    report_.Stage("sorting");
    sorter_.SortRotations(block, n);
    report_.Stage("coding");
    auto* const last = static_cast<uint8_t*>(work_.AllocWork(static_cast<size_t>(n)));
    if (last == nullptr) {
        sorter_.FreeSuffix();
        return report_.Fail(Status::kNoMemory, "AllocLast(): Not enough memory");
    }
    const int index = sorter_.BuildLast(block, n, last);
    sorter_.FreeSuffix();
    PrintIndex(report_, index);
    out.PutBits(25, static_cast<uint32_t>(index));
    MoveToFront(last, n);
    auto* const symbols = static_cast<uint16_t*>(work_.AllocWork(static_cast<size_t>(n) * sizeof(uint16_t)));
    bool sent = false;
    if (symbols == nullptr) {
        report_.Fail(Status::kNoMemory, "AllocHufBlock(): malloc() = NULL");
    } else {
        const int count = CodeRLE(last, n, symbols);
        // Up to the default level the blocks are cut as they always were;
        // above it they are chosen by cost, whatever mergeBlocks says.
        sent = level <= kDefaultLevel ? SendHufBlock(out, blocks_, symbols, count, mergeBlocks)
                                      : SendPlannedHufBlock(out, huf_, symbols, count, level);
    }
    work_.FreeWork(symbols);
    work_.FreeWork(last);
    return sent;
}

BwtDecoder::BwtDecoder(Report& report) : report_(report), work_(report), sorter_(report, work_), huf_(report) {}

int BwtDecoder::Decode(BitReader& in, uint8_t* block, int n, const DataEndNotice* notice)
{
    if (!CheckBlockLength(report_, n, "BWTDecode()"))
        return -1;
    const int index = static_cast<int>(in.GetBits(25));
    if (report_.Failed())
        return -1;
    PrintIndex(report_, index);
    report_.Stage("decoding");
    auto* const last = static_cast<uint8_t*>(work_.AllocWork(static_cast<size_t>(n)));
    auto* const symbols = static_cast<uint16_t*>(work_.AllocWork(static_cast<size_t>(n) * sizeof(uint16_t)));
    int made = -1;
    uint32_t counts[256];
    if (last == nullptr) {
        report_.Fail(Status::kNoMemory, "AllocLast(): Not enough memory");
    } else if (symbols == nullptr) {
        report_.Fail(Status::kNoMemory, "AllocHufBlock(): malloc() = NULL");
    } else {
        const int count = ReceiveHufBlock(in, huf_, symbols, n, n);
        if (count >= 0 && notice != nullptr && !report_.Failed())
            notice->Notify(notice->User, in.BitPosition());
        if (count >= 0 && DecodeRLE(report_, symbols, count, last, n, counts)) {
            // Only damaged data names a rotation past the block: nothing can
            // be rebuilt from it.
            made = index < n ? n : 0;
        }
    }
    work_.FreeWork(symbols);
    if (made == n && n > 0) {
        if (sorter_.AllocArray(n)) {
            report_.Stage("unsorting");
            sorter_.CountLast(last, n, counts);
            sorter_.UnsortBlock(last, n, index, block);
            sorter_.FreeArray();
        } else {
            made = -1;
        }
    }
    work_.FreeWork(last);
    return made;
}
