// SPDX-License-Identifier: MIT
// The LZH method: an LZ77 parse coded with Huffman tables in blocks.
//
// Algorithm
//   The level chooses the parse (lzh_level.h): greedy at the default, as
//   the format has always been written, lazy or by cost above it.
//   Every code of the parse becomes one symbol of an 800-symbol alphabet
//   (a literal byte, or 256 + 32 * length slot + distance slot) followed by
//   the raw extra bits of its slots. A distance equal to the previous
//   string's is coded as the value 0; the previous distance starts at 1 in
//   every block. Up to the default level the codes are cut into Huffman
//   blocks of 1024 codes, which with -g are merged while that saves bits;
//   above it the blocks are chosen by cost (lzh_blocks). Each block
//   carries its table.
//
//   Huffman block:  1 | count - 1 (16 bits) | table | codes ...   end: 0
//
// Optimizations
//   The decoder copies strings eight bytes at a time when the distance
//   allows it; the Huffman decoding itself is table-driven.
#include "lzh/lzh.h"

#include <cstdlib>
#include <cstring>

#include "lzh/lzh_slots.h"

namespace {

int StringSymbol(int len, int codedDist)
{
    return kLiteralNb + kSlotNb * GetSlot(len - MinMatch) + GetSlot(codedDist);
}

// Reads the extra bits of a slot and returns the value it codes.
int GetSlotValue(BitReader& in, int slot)
{
    const SlotRow row = SlotOf(slot);
    return row.Bits > 0 ? row.Base + static_cast<int>(in.GetBits(row.Bits)) : row.Base;
}

// Copies a string of `len` bytes from `dist` back to block[pos..]. Damaged
// data may reach before the block (those bytes read as 0) or past its end
// (those bytes are dropped): the block then fails its checksum.
void CopyString(uint8_t* block, int n, int pos, int dist, int len)
{
    if (dist <= pos && pos + len <= n) {
        uint8_t* op = block + pos;
        const uint8_t* ip = op - dist;
        if (dist >= 8) {
            // At a distance of 8 or more, eight bytes at a time read only
            // bytes already written.
            uint8_t* const end = op + len;
            while (op + 8 <= end) {
                memcpy(op, ip, 8);
                op += 8;
                ip += 8;
            }
            while (op < end)
                *op++ = *ip++;
        } else {
            for (int k = 0; k < len; k++)
                op[k] = ip[k];
        }
        return;
    }
    for (int k = 0; k < len && pos + k < n; k++)
        block[pos + k] = pos + k >= dist ? block[pos + k - dist] : 0;
}

}  // namespace

LzhEncoder::LzhEncoder(Report& report) : report_(report), finder_(report), huf_(report), blocks_(huf_) {}

LzhEncoder::~LzhEncoder()
{
    FreeHufTable(&table_);
    free(lenArray_);
    free(distArray_);
}

// Room for n codes in each array; the arrays stay for the next block. The
// two empty arrays of an empty block are noted, as they always were.
bool LzhEncoder::ReserveCodes(int n)
{
    if (n == 0) {
        report_.Notice("Malloc(0)");
        report_.Notice("Malloc(0)");
    }
    if (codeCapacity_ >= static_cast<size_t>(n) && lenArray_ != nullptr)
        return true;
    free(lenArray_);
    free(distArray_);
    const size_t bytes = 2 * (static_cast<size_t>(n) > 0 ? static_cast<size_t>(n) : 1);
    lenArray_ = static_cast<uint16_t*>(malloc(bytes));
    distArray_ = static_cast<uint16_t*>(malloc(bytes));
    codeCapacity_ = static_cast<size_t>(n);
    if (lenArray_ == nullptr || distArray_ == nullptr) {
        codeCapacity_ = 0;
        return report_.Fail(Status::kNoMemory, "Malloc(%lld): malloc() = NULL", static_cast<long long>(bytes));
    }
    return true;
}

void LzhEncoder::PrintStatistics() const
{
    int literals = 0;
    int strings = 0;
    double lenSum = 0;
    double distSum = 0;
    for (int i = 0; i < codeNb_; i++) {
        if (lenArray_[i] == 1) {
            literals++;
        } else {
            strings++;
            lenSum += lenArray_[i];
            distSum += distArray_[i];
        }
    }
    const int codes = literals + strings;
    // With no codes or no strings the quotients are not finite; they are
    // printed as they come.
    report_.Print("%d codes, %d literals (%.2f%%) and %d strings (%.2f%%), len %.2f, dist %.2f\n", codes, literals,
                  100.0 * literals / codes, strings, 100.0 * strings / codes, lenSum / strings, distSum / strings);
}

// Applies the repeat rule to every string, in code order: distArray_ then
// holds the coded distance (0 = same as the previous string).
void LzhEncoder::CodeDistances()
{
    int lastDist = 1;
    for (int i = 0; i < codeNb_; i++) {
        if (lenArray_[i] == 1)
            continue;
        const int dist = distArray_[i];
        if (dist == lastDist)
            distArray_[i] = 0;
        else
            lastDist = dist;
    }
}

// With `price`, the blocks are priced as the format has always priced
// them (for merging, the verbose lines and the warnings of the pricing).
bool LzhEncoder::CutIntoBlocks(bool price)
{
    for (int start = 0; start < codeNb_; start += LzhFacts::kCodesPerFirstCut) {
        const int end = start + LzhFacts::kCodesPerFirstCut < codeNb_ ? start + LzhFacts::kCodesPerFirstCut : codeNb_;
        HufBlockNode* const node = blocks_.Append(start, end);
        if (node == nullptr)
            return false;
        for (int i = start; i < end; i++) {
            const int s = lenArray_[i] == 1 ? distArray_[i] : StringSymbol(lenArray_[i], distArray_[i]);
            node->Counts[s]++;
        }
    }
    if (price)
        blocks_.Price();
    return !report_.Failed();
}

void LzhEncoder::PutCode(BitWriter& out, int i)
{
    const int len = lenArray_[i];
    if (len == 1) {
        PutHufSymbol(out, &table_, distArray_[i]);
        return;
    }
    const int v = len - MinMatch;
    const int lenSlot = GetSlot(v);
    const int dist = distArray_[i];
    const int distSlot = GetSlot(dist);
    PutHufSymbol(out, &table_, kLiteralNb + kSlotNb * lenSlot + distSlot);
    const SlotRow lenRow = SlotOf(lenSlot);
    if (lenSlot < kMaxLengthSlot && lenRow.Bits > 0)
        out.PutBits(lenRow.Bits, static_cast<uint32_t>(v - lenRow.Base));
    const SlotRow distRow = SlotOf(distSlot);
    if (distRow.Bits > 0)
        out.PutBits(distRow.Bits, static_cast<uint32_t>(dist - distRow.Base));
}

void LzhEncoder::WriteBlocks(BitWriter& out)
{
    for (HufBlockNode* node = blocks_.First(); node != nullptr; node = node->Next) {
        blocks_.PutHeader(out, &table_, node);
        for (int i = node->Start; i < node->End; i++)
            PutCode(out, i);
    }
    out.PutBit(0);
}

int LzhEncoder::Parse(const uint8_t* block, int n, const LzhLevel& choice)
{
    switch (choice.Parse) {
    case LzhParseKind::kGreedy:
        return finder_.CollectStrings(block, n, lenArray_, distArray_, choice.Candidates, choice.InsertLimit);
    case LzhParseKind::kLazy:
        return finder_.CollectLazy(block, n, lenArray_, distArray_, choice.Lookahead, choice.Candidates);
    case LzhParseKind::kOptimal:
        break;
    }
    if (optimal_ == nullptr)
        optimal_ = std::make_unique<OptimalParser>(report_);
    return optimal_->Collect(finder_, block, n, lenArray_, distArray_, choice);
}

bool LzhEncoder::ChooseBlocks(const LzhLevel& choice)
{
    if (chooser_ == nullptr)
        chooser_ = std::make_unique<LzhBlockChooser>(report_);
    blocks_.Start(&table_, false);
    return chooser_->Choose(lenArray_, distArray_, codeNb_, choice, blocks_) && !report_.Failed();
}

bool LzhEncoder::Encode(BitWriter& out, const uint8_t* block, int n, bool mergeBlocks, int level)
{
    const LzhLevel& choice = LzhLevelOf(level);
    if (!ReserveCodes(n))
        return false;
    codeNb_ = Parse(block, n, choice);
    if (codeNb_ < 0)
        return false;
    if (report_.Verbose() >= 2)
        PrintStatistics();

    if (table_.Symbols == nullptr && !AllocHufTable(report_, &table_, kLzhSymbolNb, kHufMaxLen, 2))
        return false;
    CodeDistances();
    if (choice.CostBlocks) {
        if (!ChooseBlocks(choice))
            return false;
        WriteBlocks(out);
        blocks_.Free();
        return !report_.Failed();
    }
    blocks_.Start(&table_, mergeBlocks);
    // The fast levels skip the prices that nothing reads.
    const bool fast = choice.Candidates > 0;
    if (!CutIntoBlocks(!fast || mergeBlocks || report_.Verbose() >= 2))
        return false;
    if (report_.Verbose() >= 2)
        blocks_.Print(codeNb_);
    if (mergeBlocks) {
        blocks_.Merge(codeNb_);
        if (report_.Verbose() >= 2)
            blocks_.Print(codeNb_);
    }
    if (report_.Failed())
        return false;
    WriteBlocks(out);
    blocks_.Free();
    return !report_.Failed();
}

// ---- Decoding ----

LzhDecoder::LzhDecoder(Report& report) : report_(report), huf_(report) {}

LzhDecoder::~LzhDecoder()
{
    FreeHufTable(&table_);
}

int LzhDecoder::Decode(BitReader& in, uint8_t* block, int n)
{
    if (table_.Symbols == nullptr && !AllocHufTable(report_, &table_, kLzhSymbolNb, kHufMaxLen, 2))
        return -1;
    int pos = 0;  // never above n: bytes past the block are dropped
    int lastDist = 1;
    // After a failure the codes of the current Huffman block decode as
    // literals of zero bits, and the next header ends the list: the work
    // stays bounded without a test per code.
    for (int count; (count = GetHufBlockHeader(huf_, in, &table_)) != 0;) {
        report_.Progress(pos);
        for (int k = 0; k < count; k++) {
            const int s = huf_.GetSymbol(in);
            if (s < kLiteralNb) {
                if (pos < n)
                    block[pos++] = static_cast<uint8_t>(s);
                continue;
            }
            const int lenSlot = (s - kLiteralNb) / kSlotNb;
            const int len = lenSlot >= kMaxLengthSlot ? MaxMatch : MinMatch + GetSlotValue(in, lenSlot);
            const int coded = GetSlotValue(in, (s - kLiteralNb) % kSlotNb);
            if (coded != 0)
                lastDist = coded;
            CopyString(block, n, pos, lastDist, len);
            pos = n - pos < len ? n : pos + len;
        }
    }
    return report_.Failed() ? -1 : pos;
}
