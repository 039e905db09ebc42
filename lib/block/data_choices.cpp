// SPDX-License-Identifier: MIT
#include "block/data_choices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "block/checksum.h"
#include "foundation/bit_writer.h"
#include "foundation/memory.h"
#include "ppm/ppm.h"

namespace {

// Samples are slices of the data spread evenly from its start to its end,
// so that a block that changes along its length (a file of several parts)
// is seen whole. A model learns across the joins as if they were not there;
// slices of 16 KiB make the joins rare enough not to matter.
constexpr size_t kSliceBytes = size_t{16} << 10;
// PPM's order: the higher orders pay off only on enough data, and on less
// than a few hundred KiB the sample leans to the lower ones. On the test
// files, the order chosen on 256 KiB of a block coded the whole block
// within 0.1% of the order best for it.
constexpr size_t kOrderSampleBytes = size_t{256} << 10;
// The delta filter works on the smallest scale: a few slices show whether
// samples of some width make up the data.
constexpr size_t kDeltaSampleBytes = size_t{64} << 10;
// Where the walk over the orders starts, and the order of the probe above it.
constexpr int kSearchStart = 4;
constexpr int kProbeOrder = 12;
// The distances the estimate ranks highest, coded for real with the
// method against no filter.
constexpr int kDeltaFinalists = 3;
// A distance is kept only when it codes the sample more than 1/256 smaller
// than no filter: a hair's gain on a sample is noise on the whole.
constexpr int64_t kDeltaMarginShift = 8;

// A sample of data[0..n) in an area charged to the report's budget: all of
// it when it is no longer than `most`, else most / kSliceBytes slices.
class Sample {
public:
    Sample(Report& report, const uint8_t* data, size_t n, size_t most) : report_(report)
    {
        size_ = n < most ? n : most;
        if (size_ == 0)
            return;
        bytes_ = static_cast<uint8_t*>(Allocate(report, size_, "Sample"));
        if (bytes_ == nullptr)
            return;
        if (size_ == n) {
            memcpy(bytes_, data, n);
            return;
        }
        const size_t slices = size_ / kSliceBytes;
        const size_t room = n - kSliceBytes;  // where the last slice starts
        for (size_t s = 0; s < slices; s++)
            memcpy(bytes_ + s * kSliceBytes, data + room / (slices - 1) * s, kSliceBytes);
    }
    ~Sample() { Release(report_, bytes_, size_); }
    Sample(const Sample&) = delete;
    Sample& operator=(const Sample&) = delete;

    uint8_t* Bytes() const { return bytes_; }
    int Size() const { return static_cast<int>(size_); }
    bool Usable() const { return bytes_ != nullptr; }

private:
    Report& report_;
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};

// A report that keeps what sample codings say to itself, with the parent's
// memory budget.
class QuietReport : public Report {
public:
    explicit QuietReport(const Report& parent) { SetBudget(parent.Budget()); }
};

bool Discard(void*, const uint8_t*, size_t)
{
    return true;
}

// The bits the coder makes of block[0..n) with `settings`; -1 when it
// failed (the memory limit), the failure cleared.
int64_t CodedBits(Report& quiet, BlockEncoder& coder, uint8_t* block, int n, const BlockSettings& settings)
{
    BitWriter out(Discard, nullptr);
    const bool coded = coder.EncodeBlock(out, block, n, settings);
    quiet.ClearFailure();
    return coded ? static_cast<int64_t>(out.BitCount()) : -1;
}

// Sum of c log2 c over the byte counts of the sample as filtered with
// distance d: the larger, the lower its order-0 entropy.
double CountsScore(const uint8_t* sample, int n, int d)
{
    int counts[256] = {};
    const int head = d < n ? d : n;
    for (int i = 0; i < head; i++)
        counts[sample[i]]++;
    for (int i = head; i < n; i++)
        counts[static_cast<uint8_t>(sample[i] - sample[i - d])]++;
    double score = 0;
    for (const int c : counts)
        score += c > 1 ? c * std::log2(static_cast<double>(c)) : 0;
    return score;
}

// The distances 1..most (at most 255) whose filtered sample has the lowest
// order-0 entropy, best first, kDeltaFinalists at most; returns how many.
int RankDistances(const uint8_t* sample, int n, int most, int* finalists)
{
    double scores[256];
    for (int d = 1; d <= most; d++)
        scores[d] = CountsScore(sample, n, d);
    int count = 0;
    for (; count < kDeltaFinalists && count < most; count++) {
        int pick = 0;
        for (int d = 1; d <= most; d++)
            if (scores[d] >= 0 && (pick == 0 || scores[d] > scores[pick]))
                pick = d;
        finalists[count] = pick;
        scores[pick] = -1;
    }
    return count;
}

// The settings a delta trial codes with: the level's order, at the default
// level's effort, whatever the level asks of the block itself.
BlockSettings TrialSettings(BlockSettings settings)
{
    if (settings.Order == -1)
        settings.Order = kPlainOrder;
    settings.Level = kDefaultLevel;
    return settings;
}

// The highest order whose coder share for n bytes fits the budget's limit.
int HighestFitting(const Report& parent, size_t n)
{
    const MemoryBudget* const budget = parent.Budget();
    const uint64_t limit = budget != nullptr ? budget->Limit() : 0;
    const int length = n < static_cast<size_t>(PpmFacts::kMaxBlock) ? static_cast<int>(n) : PpmFacts::kMaxBlock;
    int order = PpmModel::kMaxOrder;
    while (order > 0 && limit != 0 && PpmFacts::CoderShare(length, order) > limit)
        order--;
    return order;
}

// The bits of a sample coded by PPM at the orders a search asks for, each
// coded once. The orders a search is sure to want can be coded ahead, a few
// at once on threads of their own: the outcome is the same as one at a
// time, since each coding is on a model of its own, and one that meets the
// memory limit beside the others is coded again alone when it is asked for.
class OrderTrials {
public:
    // With `keep`, each coding is kept, for Take.
    OrderTrials(const Report& parent, const uint8_t* sample, int size, int threads, bool keep)
        : parent_(parent), quiet_(parent), sample_(sample), size_(size), threads_(threads < 1 ? 1 : threads),
          keep_(keep)
    {
        for (int64_t& b : bits_)
            b = kNotCoded;
    }

    int Threads() const { return threads_; }

    // The bits at `order`; -1 once a coding has failed (the memory limit,
    // the heap), which Failure then tells.
    int64_t Bits(int order)
    {
        if (bits_[order] == kNotCoded)
            bits_[order] = quiet_.Failed() ? -1 : Code(order, quiet_);
        return bits_[order];
    }
    const Report& Failure() const { return quiet_; }
    // The coding at an order coded with `keep`.
    BitWriter Take(int order) { return std::move(kept_[order]); }

    // Codes orders[0..count) not coded yet, the slowest (highest) first.
    void CodeAhead(int* orders, int count)
    {
        std::sort(orders, orders + count, [](int a, int b) { return a > b; });
        count = static_cast<int>(std::unique(orders, orders + count) - orders);
        std::atomic<int> next{0};
        const auto work = [&] {
            for (int i; (i = next.fetch_add(1)) < count;) {
                if (bits_[orders[i]] != kNotCoded)
                    continue;
                QuietReport quiet(parent_);
                const int64_t b = Code(orders[i], quiet);
                bits_[orders[i]] = b < 0 ? kNotCoded : b;
            }
        };
        std::vector<std::thread> helpers;
        for (int t = 1; t < threads_ && t < count; t++) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;  // no more threads: this one codes the rest
            }
        }
        work();
        for (std::thread& helper : helpers)
            helper.join();
    }

private:
    static constexpr int64_t kNotCoded = -2;

    int64_t Code(int order, Report& quiet)
    {
        PpmModel model(quiet);
        BitWriter discard(Discard, nullptr);
        BitWriter& out = keep_ ? kept_[order] : discard;
        out.Clear();  // what a coding that failed beside others left
        if (!model.Encode(out, sample_, size_, order, kDefaultLevel))
            return -1;
        return static_cast<int64_t>(out.BitCount());
    }

    const Report& parent_;
    QuietReport quiet_;  // the codings one at a time
    const uint8_t* sample_;
    const int size_;
    const int threads_;
    const bool keep_;
    int64_t bits_[PpmModel::kMaxOrder + 1];
    BitWriter kept_[PpmModel::kMaxOrder + 1];  // in memory
};

// Walks from order 4 up while the next order codes smaller, and, when none
// above 4 did, down from it the same way: the sizes mostly fall to one
// best order and rise after it, which most text finds at 4 or 5, in three
// codings. Where they do not, a table of fixed-size records can code best
// at the orders that span a record, well above the walk's end: a coding at
// order 12 looks there too when `probeHigh`. On several threads, the orders
// the walk most likely wants (the probe, the two above the start and the
// one below) are coded ahead together.
int SearchOrders(OrderTrials& trials, int highest, bool probeHigh)
{
    const int start = highest < kSearchStart ? highest : kSearchStart;
    const bool probe = probeHigh && kProbeOrder <= highest;
    if (trials.Threads() > 1) {
        int ahead[] = {start, start, start, start, start};
        if (start + 1 <= highest)
            ahead[1] = start + 1;
        if (start + 2 <= highest)
            ahead[2] = start + 2;
        if (start > 0)
            ahead[3] = start - 1;
        if (probe)
            ahead[4] = kProbeOrder;
        trials.CodeAhead(ahead, 5);
    }
    int best = -1;
    int64_t bestBits = 0;
    const auto better = [&](int o) {
        const int64_t b = trials.Bits(o);
        if (b < 0 || (best >= 0 && b >= bestBits))
            return false;
        best = o;
        bestBits = b;
        return true;
    };
    int from = start;
    while (!better(from) && from > 0)
        from--;
    if (best < 0)
        return 0;
    // Up while each next order codes smaller; down the same way when the
    // first step up did not.
    for (int o = from + 1; o <= highest && better(o); o++) { }
    if (best == from) {
        for (int o = from - 1; o >= 0 && better(o); o--) { }
    }
    if (probe && best < kProbeOrder)
        better(kProbeOrder);
    return best;
}

}  // namespace

int GuessDelta(Report& parent, const BlockSettings& settings, const uint8_t* data, size_t n, int most)
{
    if (settings.Level < kDeltaGuessLevel || settings.Method == kStore || n < 2 || most < 1)
        return 0;
    QuietReport quiet(parent);
    const Sample sample(quiet, data, n, kDeltaSampleBytes);
    if (!sample.Usable())
        return 0;
    const int size = sample.Size();
    if (most >= size)
        most = size - 1;
    if (most > 255)
        most = 255;
    int finalists[kDeltaFinalists];
    const int count = RankDistances(sample.Bytes(), size, most, finalists);
    const BlockSettings trial = TrialSettings(settings);
    BlockEncoder coder(quiet);
    Sample scratch(quiet, sample.Bytes(), static_cast<size_t>(size), static_cast<size_t>(size));
    if (!scratch.Usable())
        return 0;
    const int64_t plain = CodedBits(quiet, coder, scratch.Bytes(), size, trial);
    if (plain < 0)
        return 0;
    int best = 0;
    int64_t bestBits = plain - (plain >> kDeltaMarginShift);
    for (int i = 0; i < count; i++) {
        memcpy(scratch.Bytes(), sample.Bytes(), static_cast<size_t>(size));
        DeltaEncode(scratch.Bytes(), static_cast<size_t>(size), finalists[i]);
        const int64_t b = CodedBits(quiet, coder, scratch.Bytes(), size, trial);
        if (b >= 0 && b < bestBits) {
            best = finalists[i];
            bestBits = b;
        }
    }
    return best;
}

int HighestOrder(const BlockSettings& settings)
{
    if (settings.Order != -1)
        return settings.Order;
    return settings.Level < kOrderChoiceLevel ? kPlainOrder : PpmModel::kMaxOrder;
}

int ChooseOrder(Report& parent, const BlockSettings& settings, const uint8_t* data, size_t n, int delta, int threads,
                BitWriter* coded)
{
    if (settings.Order != -1)
        return settings.Order;
    if (settings.Method != kPPM || settings.Level < kOrderChoiceLevel || n == 0)
        return kPlainOrder;
    // A coding that fails is the parent's failure: an order that fits the
    // limit alone may not fit beside the coders of other threads, and a
    // failed member is coded again alone, where it chooses as on one thread.
    const Sample sample(parent, data, n, kOrderSampleBytes);
    if (!sample.Usable())
        return kPlainOrder;
    if (delta != 0)
        DeltaEncode(sample.Bytes(), static_cast<size_t>(sample.Size()), delta);
    // A sample of all the data, as the block is coded, is the block's coding.
    const bool whole = coded != nullptr && delta == 0 && static_cast<size_t>(sample.Size()) == n;
    OrderTrials trials(parent, sample.Bytes(), sample.Size(), threads, whole);
    const int chosen = SearchOrders(trials, HighestFitting(parent, n), settings.Level >= kMaxLevel);
    const Report& failure = trials.Failure();
    if (failure.Failed())
        parent.Fail(failure.GetStatus(), "%s", failure.FailureText());
    else if (whole)
        *coded = trials.Take(chosen);
    return chosen;
}
