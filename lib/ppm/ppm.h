// SPDX-License-Identifier: MIT
// The PPM method: each byte coded with an order-N context model driving the
// arithmetic coder.
//
// The data of a block starts with the order in 4 bits; it holds no length
// and no end symbol (the container carries N). Every block starts from an
// empty model, so blocks decode independently. One PpmModel per coder
// context: it holds the tables of one block at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/arith.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/level.h"
#include "foundation/report.h"

// What a container may know of PPM data without decoding it.
struct PpmFacts {
    // Any block a container can describe.
    static constexpr int kMaxBlock = 0x7FFFFFFF;
    // The working memory of a coder for a block of n bytes at this order:
    // the model grows by about a node per order and byte on random data.
    static constexpr uint64_t CoderShare(int n, int order)
    {
        const int charged = order < 0 ? 0 : order > 9 ? 9 : order;
        return 40 * static_cast<uint64_t>(n) * static_cast<uint64_t>(charged + 1);
    }
    // The order a block's data names, from its first 64 bits (most
    // significant first).
    static constexpr int OrderOf(uint64_t first) { return static_cast<int>(first >> 60); }
    // Whether those bits can start the data of a block of this order.
    static constexpr bool MayStart(uint64_t first, int order) { return OrderOf(first) == order; }
    // The arithmetic code ends in sixteen zero bits.
    static constexpr int kEndZeroBits = 16;
    // The most bits the data of a block of n bytes takes, at any order and
    // whatever the data: the order's 4 bits, the flush and the end's zero
    // bits, and per byte at most 16 context steps and the uniform step. A
    // step narrows an interval of more than 2^14 codes; in a context, whose
    // total is at most 4,095 plus 256 distinct bytes, to 3 codes at least,
    // which 14 doublings take past a half; in the uniform step of at most
    // 256 values, to 64 at least, and 10 doublings. Real data takes a
    // small part of this.
    static constexpr uint64_t MaxDataBits(uint64_t n) { return 4 + n * (16 * 14 + 10) + 2 + kEndZeroBits; }
};

class PpmModel {
public:
    static constexpr int kMaxOrder = 15;

    // Verbose lines and failures go to `report`; the tables are charged to
    // its memory budget.
    explicit PpmModel(Report& report) : report_(report) {}
    ~PpmModel() { FreeModel(); }
    PpmModel(const PpmModel&) = delete;
    PpmModel& operator=(const PpmModel&) = delete;

    // Codes block[0..n) onto `out` (not byte-aligned) with the model order
    // `order`, clamped to 0..15 first. At verbosity 2 or more it prints
    // "<bytes> bytes allocated" for the model. False when the report has
    // failed (the memory limit, or the heap).
    bool Encode(BitWriter& out, const uint8_t* block, int n, int order, int level = kDefaultLevel);
    // Decodes n bytes into block[0..n) from `in`; the order comes from the
    // data. Prints the same "bytes allocated" line as the encoder. Returns
    // n, or -1 when the report has failed. Untrusted input: damaged data
    // yields wrong bytes for the container's checksum to reject; the decoder
    // never leaves its tables.
    int Decode(BitReader& in, uint8_t* block, int n);
    // The order of the last block coded or decoded.
    int Order() const { return order_; }

    // A node of the tree is split in two records. Its Stat sits in its
    // parent's child list and holds the symbol and its count; its context
    // one order higher, made of the parent's context and the symbol, is a
    // block of the arena: a Ctx with the figures of its child list, then
    // the list. A context is named by the place of its block in the arena;
    // place 0 is no block, so 0 stands for "none".
    struct Stat {
        uint8_t Symbol;
        uint8_t Unused;
        uint16_t Count;      // 4096 at most, for the instant before a rescale
        uint32_t Successor;  // the node's own context; 0 for nodes at the model's order
    };
    struct Ctx {
        uint16_t NumStats;  // children in the list, 0..256
        uint16_t Total;     // rescale gauge, at most kMaxTotal when stored
        uint16_t Sum;       // the children's counts added up
        uint16_t Distinct;  // children with a non-zero count: the escape count D
    };

private:
    // A block is a power of two of 8-byte units: the Ctx, then room for the
    // children. The head of the list is its last child, so a new head is
    // appended and moving a child to the front shifts only the children in
    // front of it. A full block moves to one twice as big, and the Stat that
    // leads to the context follows it.
    static constexpr int kSizeClasses = 9;  // blocks of 2, 4, ..., 512 units: room for 1, 3, ..., 511 children

    // A unit of a block: its Ctx, or a child. The unit of a released block's
    // Ctx carries the link of its free chain, through memcpy.
    union Unit {
        Ctx C;
        Stat S;
    };
    static_assert(sizeof(Unit) == sizeof(Stat), "a list is an array of units");
    Ctx& CtxOf(uint32_t ci) const { return arena_[ci].C; }
    Stat* ListOf(uint32_t ci) const { return &arena_[ci + 1].S; }

    template <typename Record>
    bool GrowTable(Record*& table, size_t& capacity, size_t needed);
    uint32_t AllocBlock(int sizeClass);
    void FreeBlock(uint32_t offset, int sizeClass);
    uint32_t NewContext();
    void MoveContext(int o, uint32_t to);
    void NewNode(int o, int symbol, uint32_t successor);
    bool StartModel(int n);
    void FreeModel();
    void PrintAllocated();
    void StartPosition();
    bool IsExcluded(int symbol) const { return excluded_[symbol] > positionStamp_; }
    bool ExcludeAll(uint32_t ci, const Ctx& x);
    int Rescale(uint32_t ci, Ctx& x);
    void RaiseSymbol(Stat* list, int head, int c);
    int FindInList(uint32_t ci, int n, int c) const;
    void SettleRoot(int pos);
    void CountChild(int o, uint32_t ci, int k);
    int AddChild(int o, int c);
    void UpdateModel(int c, int top);
    void NoteWhere(int o, int k);
    bool EncodeFirst(int o, int c);
    bool EncodeExcluding(int o, int c);
    void EncodeOrderMinusOne(int c);
    void EncodeByte(int pos, int c);
    template <typename Counted>
    int DecodeInList(int o, AriDecoder::CountProbe probe, int total, Counted counted);
    int DecodeFirst(int o);
    int DecodeExcluding(int o);
    int DecodeOrderMinusOne(int top);
    int DecodeByte(int pos);

    Report& report_;
    AriEncoder encoder_;
    AriDecoder decoder_;
    int order_ = 3;
    const uint8_t* block_ = nullptr;  // the bytes coded so far: the root settles from them

    Unit* arena_ = nullptr;
    size_t arenaUsed_ = 0;
    size_t arenaCapacity_ = 0;
    uint32_t freeBlocks_[kSizeClasses] = {};  // released blocks by size class, chained through their first unit
    uint64_t charged_ = 0;  // bytes of the arena charged to the budget
    long long nodeCount_ = 0;

    uint32_t context_[kMaxOrder + 1] = {};
    // parent_[o] is the context whose list holds the Stat that leads to
    // context_[o], under the byte before the position, lastByte_.
    uint32_t parent_[kMaxOrder + 1] = {};
    int lastByte_ = 0;

    // excluded_[b] > positionStamp_: b is excluded at the current position.
    uint32_t excluded_[256] = {};
    uint32_t stamp_ = 0;
    uint32_t positionStamp_ = 0;
    int excludedCount_ = 0;

    // What coding learnt about the current byte in each order's list. The
    // orders below the one that coded the byte were not walked, but hold it:
    // every byte counted in a context was counted in its shorter contexts too.
    enum : uint8_t {
        kPresent,  // in the list, place not known
        kFound,    // in the list at wherePos_
        kAbsent,   // not in the list
        kMaybe,    // not with a non-zero count; may be there with count 0
    };
    uint8_t where_[kMaxOrder + 1] = {};
    int wherePos_[kMaxOrder + 1] = {};

    // The decoder's running sums along one walk of a list.
    int runningSum_[256];

    // The root's list, lazily ordered. Every position counts its byte in the
    // root, but the root is walked only when all longer contexts escape,
    // which is rare from order 2 up. So from order 2 up the root's children
    // stay in place when counted, found through rootPlace_, and the list is
    // brought into move-to-front order only before a walk: the children
    // counted since the last walk go to the head by their last occurrence in
    // the block, the others keep their order behind them.
    bool lazyRoot_ = false;
    int16_t rootPlace_[256];  // the root's child for each byte value, or -1
    int rootSettledTo_ = 0;   // the root's list is in order for block_[0..rootSettledTo_)
    uint32_t rootSeen_[256];  // stamps of the values met by a settling scan
    uint32_t rootSeenStamp_ = 0;
    Stat rootScratch_[256];
};
