// SPDX-License-Identifier: MIT
// Report: what a coder has to say, and how it failed.
//
// Every coder works for one Report, which it is given and does not own. The
// Report carries the verbosity, the sink that receives warnings, error lines
// and verbose text as they happen (the library prints nothing itself), the
// first failure of the run as a status with its text, and the memory budget
// that large working arrays are charged to (foundation/memory.h).
//
// A failure is sticky: after Fail, Failed() stays true and the text stays
// the first one given; the coder unwinds by returning, and the caller decides
// what to do with the status. Nothing in the library ends the process.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "foundation/status.h"

// The kinds of text a Report passes to its sink. Warning and Error texts
// come without their frame: the sink adds "WARNING : ...\n" or
// "ERROR : ... !\n". Verbose text is passed exactly as it is to be shown,
// line ends and backspaces included.
enum class MessageKind { kWarning, kError, kVerbose };

using MessageSink = void (*)(void* user, MessageKind kind, const char* text);

class MemoryBudget;  // foundation/memory.h

// Work done inside one block, for a progress line: a block may hold a whole
// file. The coder that works for a Report with a tally tells where it
// stands every kTallyStep bytes of its block, or the stage it is in where
// there are no bytes to count (BWT's sort); after each, `News` is called on
// the coder's thread. The owner reads the figures from any thread.
struct WorkTally {
    static constexpr int kTallyStep = 1 << 18;

    std::atomic<uint64_t> Done{0};            // bytes of the block worked through
    std::atomic<const char*> Stage{nullptr};  // a static text, or null
    void (*News)(void* user) = nullptr;
    void* User = nullptr;

    void Reset()
    {
        Done.store(0, std::memory_order_relaxed);
        Stage.store(nullptr, std::memory_order_relaxed);
    }
};

class Report {
public:
    // The longest text kept or passed on, as the system has always cut it.
    static constexpr int kTextSize = 256;

    Report() = default;
    Report(MessageSink sink, void* user, int verbose) : sink_(sink), user_(user), verbose_(verbose) {}
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    int Verbose() const { return verbose_; }
    void SetVerbose(int verbose) { verbose_ = verbose; }
    void SetSink(MessageSink sink, void* user)
    {
        sink_ = sink;
        user_ = user;
    }
    MemoryBudget* Budget() const { return budget_; }
    void SetBudget(MemoryBudget* budget) { budget_ = budget; }
    // The tally the coders tell their progress to; null (the default) for
    // none, when they tell nothing.
    void SetTally(WorkTally* tally)
    {
        tally_ = tally;
        told_ = 0;
    }
    bool Watched() const { return tally_ != nullptr; }
    // The coder stands at byte `pos` of its block: told to the tally when
    // it is kTallyStep on from the last place told (or back at a new block).
    void Progress(int pos)
    {
        if (tally_ != nullptr && static_cast<unsigned>(pos - told_) >= WorkTally::kTallyStep)
            TellProgress(pos);
    }
    // For a coder that works through its block in stretches: tells where it
    // stands, and returns where the stretch from `pos` ends (at most `end`).
    int StretchEnd(int pos, int end)
    {
        Progress(pos);
        return end - pos > WorkTally::kTallyStep ? pos + WorkTally::kTallyStep : end;
    }
    // The stage the coder enters, where bytes do not tell (a static text).
    void Stage(const char* name);

    void Warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A warning that reports no fault (an empty array, a Huffman table of
    // one symbol), passed on as a warning from verbose level 2 only.
    void Notice(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Verbose text, shown as it is (callers test Verbose() first).
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Records the first failure and returns false, for `return Fail(...)`.
    bool Fail(Status status, const char* format, ...) __attribute__((format(printf, 3, 4)));
    bool Failed() const { return status_ != Status::kOk; }
    Status GetStatus() const { return status_; }
    const char* FailureText() const { return failure_; }
    // Forgets the failure, for a caller that goes on with the next block.
    void ClearFailure();

private:
    void Send(MessageKind kind, const char* format, va_list args);
    void TellProgress(int pos);

    MessageSink sink_ = nullptr;
    void* user_ = nullptr;
    int verbose_ = 0;
    MemoryBudget* budget_ = nullptr;
    WorkTally* tally_ = nullptr;
    int told_ = 0;  // the place last told to the tally
    Status status_ = Status::kOk;
    char failure_[kTextSize] = "";
};

// Runs `work`, which fails `report` as it goes. The containers of the
// standard library report a heap that refuses by an exception, which then
// becomes the report's failure.
template <typename Work>
void GuardHeap(Report& report, Work&& work)
{
    try {
        work();
    } catch (const std::bad_alloc&) {
        report.Fail(Status::kNoMemory, "Not enough memory");
    }
}

// Messages held back, to be passed on later in the order they came, or
// dropped: the messages of work done ahead, on another thread or on input
// that may turn out incomplete. Point a Report's sink at Sink with the
// holder as its user.
class HeldMessages {
public:
    static void Sink(void* user, MessageKind kind, const char* text);
    void PassOn(Report& report) const;
    void Clear() { messages_.clear(); }

private:
    struct Message {
        MessageKind Kind;
        std::string Text;
    };
    std::vector<Message> messages_;
};
