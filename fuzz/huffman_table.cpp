// SPDX-License-Identifier: MIT
// Fuzz target: a Huffman table received from any bits, and codes read with
// it.
//
// The first byte picks the table's shape among those the codecs use (29
// symbols up to 15 bits, 257 or 800 up to 25) and, apart from it, the
// method its lengths travel in (0, 1 or 2); the rest is the bits. Checked:
//   - ReceiveTable fails only with the report, for damaged input;
//   - CompCodes reports an error line exactly when the lengths received are
//     out of range or make no complete prefix code, and leaves them all in
//     range;
//   - the lengths, described again by SendTable, read back the same, in
//     exactly the bits TableCost prices;
//   - GetSymbol, on the bits after the table until they run out or fail,
//     agrees symbol for symbol with a plain canonical walk: the longest
//     codes numerically smallest, the first length whose code is not below
//     the first code of that length decides.
#include <vector>

#include "entropy/huffman.h"
#include "entropy/huffman_tables.h"
#include "fuzz_support.h"

namespace {

struct Shape {
    int symbolNb;
    int maxLen;
};
constexpr Shape kShapes[] = {{29, 15}, {257, 25}, {800, 25}};

constexpr int kMaxSymbolReads = 1 << 16;

// Bits of the input by position, zeros past its end, as the reader gives.
struct Bits {
    const uint8_t* data;
    size_t size;
    uint64_t Count() const { return static_cast<uint64_t>(size) * 8; }
    uint32_t Get(uint64_t at, int n) const
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++, at++) {
            const int bit = at < Count() ? (data[at / 8] >> (7 - at % 8)) & 1 : 0;
            v = v << 1 | static_cast<uint32_t>(bit);
        }
        return v;
    }
};

// The canonical code of a table's lengths, read one length at a time.
class CanonicalWalk {
public:
    explicit CanonicalWalk(const HufTable& table) : symbols_(kHufMaxLen + 1)
    {
        for (int i = 0; i < table.SymbolNb; i++) {
            const int len = table.Symbols[i].Len;
            if (len > 0)
                symbols_[len].push_back(i);
            if (len > lenMax_)
                lenMax_ = len;
        }
        int codeMin = 0;
        for (int len = lenMax_; len >= 1; len--) {
            first_[len] = codeMin;
            codeMin = (codeMin + static_cast<int>(symbols_[len].size())) / 2;
        }
    }

    // The symbol whose code starts at `at`, and its length; -1 for a bit
    // pattern that is no code.
    int Decode(const Bits& bits, uint64_t at, int* len) const
    {
        for (int L = 1; L <= lenMax_; L++) {
            const int c = static_cast<int>(bits.Get(at, L));
            if (c < first_[L])
                continue;
            const size_t index = static_cast<size_t>(c - first_[L]);
            if (index >= symbols_[L].size())
                return -1;
            *len = L;
            return symbols_[L][index];
        }
        return -1;
    }

private:
    std::vector<std::vector<int>> symbols_;
    int first_[kHufMaxLen + 1] = {};
    int lenMax_ = 0;
};

// The lengths make a complete prefix code: their Kraft sum is exactly one.
bool IsCompleteCode(const HufTable& table)
{
    uint64_t sum = 0;
    for (int i = 0; i < table.SymbolNb; i++) {
        if (table.Symbols[i].Len > 0)
            sum += uint64_t{1} << (kHufMaxLen - table.Symbols[i].Len);
    }
    return sum == uint64_t{1} << kHufMaxLen;
}

bool LengthsInRange(const HufTable& table)
{
    for (int i = 0; i < table.SymbolNb; i++) {
        if (table.Symbols[i].Len < 0 || table.Symbols[i].Len > table.MaxLen)
            return false;
    }
    return true;
}

HufTable NewTable(Report& report, const Shape& shape, int lenMethod)
{
    HufTable table{};
    if (!AllocHufTable(report, &table, shape.symbolNb, shape.maxLen, lenMethod))
        FuzzFailure("AllocHufTable refused");
    return table;
}

// Sends the lengths again from a context of its own (method 2 builds its
// length code where it runs) and reads them back.
void CheckDescription(const HufTable& table, const Shape& shape)
{
    LoggedReport report;
    HufContext huf(report);
    HufTable copy = NewTable(report, shape, table.LenMethod);
    for (int i = 0; i < table.SymbolNb; i++)
        copy.Symbols[i] = HufSymbol{0, table.Symbols[i].Len, 0, nullptr};
    BitWriter out;
    huf.SendTable(out, &copy);
    const uint64_t sent = out.BitCount();
    const int priced = huf.TableCost(&copy);
    if (static_cast<uint64_t>(priced) != sent)
        FuzzFailure("TableCost prices %d bits, SendTable wrote %llu", priced, static_cast<unsigned long long>(sent));
    out.AlignToByte();
    BitReader in(out.Data(), out.WholeBytes(), &report);
    if (!huf.ReceiveTable(in, &copy) || in.BitPosition() != sent)
        FuzzFailure("a description sent again does not read back (%s)", report.FailureText());
    for (int i = 0; i < table.SymbolNb; i++) {
        if (copy.Symbols[i].Len != table.Symbols[i].Len)
            FuzzFailure("symbol %d: length %d read back as %d", i, table.Symbols[i].Len, copy.Symbols[i].Len);
    }
    FreeHufTable(&copy);
}

void CheckSymbols(HufContext& huf, Report& report, BitReader& in, const HufTable& table, const Bits& bits)
{
    const CanonicalWalk walk(table);
    for (int k = 0; k < kMaxSymbolReads && !report.Failed(); k++) {
        const uint64_t at = in.BitPosition();
        if (at >= bits.Count())
            break;
        int len = 0;
        const int expected = walk.Decode(bits, at, &len);
        const bool fits = expected >= 0 && at + static_cast<uint64_t>(len) <= bits.Count();
        const int s = huf.GetSymbol(in);
        if (report.Failed() == fits)
            FuzzFailure("read %d at bit %llu: the walk says %s", k, static_cast<unsigned long long>(at),
                        fits ? "a code" : "no code");
        // The decoders go on with the symbol of a failed read until they
        // next look at the report, so it must be one of the table's.
        if (!fits) {
            if (s < 0 || s >= table.SymbolNb || report.GetStatus() != Status::kDamaged)
                FuzzFailure("a failed read gave symbol %d, status %d", s, static_cast<int>(report.GetStatus()));
            break;
        }
        if (s != expected || in.BitPosition() != at + static_cast<uint64_t>(len))
            FuzzFailure("read %d at bit %llu: symbol %d of %llu bits, the walk says %d of %d", k,
                        static_cast<unsigned long long>(at), s,
                        static_cast<unsigned long long>(in.BitPosition() - at), expected, len);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const Shape& shape = kShapes[data[0] % 3];
    const int lenMethod = data[0] / 3 % 3;
    const Bits bits{data + 1, size - 1};
    LoggedReport report;
    HufContext huf(report);
    HufTable table = NewTable(report, shape, lenMethod);
    BitReader in(bits.data, bits.size, &report);
    const bool received = huf.ReceiveTable(in, &table);
    if (received == report.Failed())
        FuzzFailure("ReceiveTable returned %d with the report %s", received, report.Failed() ? "failed" : "sound");
    if (!received) {
        if (report.GetStatus() != Status::kDamaged)
            FuzzFailure("ReceiveTable failed with status %d", static_cast<int>(report.GetStatus()));
        FreeHufTable(&table);
        return 0;
    }
    const bool sound = LengthsInRange(table) && IsCompleteCode(table);
    const size_t errorsBefore = report.ErrorLines();
    huf.CompCodes(&table);
    if (!LengthsInRange(table))
        FuzzFailure("CompCodes left a length out of range");
    if ((report.ErrorLines() == errorsBefore) != sound)
        FuzzFailure("CompCodes gave %zu error lines for a %s code", report.ErrorLines() - errorsBefore,
                    sound ? "complete" : "broken");
    CheckDescription(table, shape);
    huf.CompDecode(&table);
    CheckSymbols(huf, report, in, table, bits);
    FreeHufTable(&table);
    return 0;
}
