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
#include "foundation/report.h"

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
    bool PPMEncode(BitWriter& out, const uint8_t* block, int n, int order);
    // Decodes n bytes into block[0..n) from `in`; the order comes from the
    // data. Prints the same "bytes allocated" line as the encoder. False
    // when the report has failed. Untrusted input: damaged data yields wrong
    // bytes for the container's checksum to reject; the decoder never leaves
    // its tables.
    bool PPMDecode(BitReader& in, uint8_t* block, int n);
    // The order of the last block coded or decoded.
    int Order() const { return order_; }

    // A node of the tree is split in two records. Its Stat sits in its
    // parent's child list and holds the symbol and its count; its Ctx is the
    // context one order higher, made of the parent's context and the
    // symbol, and holds the figures of its own child list. Index 0 of the
    // Ctx table is the root, which is nobody's successor, so 0 also stands
    // for "none".
    struct Stat {
        uint8_t Symbol;
        uint8_t Unused;
        uint16_t Count;      // 4096 at most, for the instant before a rescale
        uint32_t Successor;  // the node's own context; 0 for nodes at the model's order
    };
    struct Ctx {
        uint32_t Stats;     // first Stat of the child list in the arena
        uint16_t NumStats;  // children in the list, 0..256
        uint16_t Total;     // rescale gauge, at most kMaxTotal when stored
        uint16_t Sum;       // the children's counts added up
        uint16_t Distinct;  // children with a non-zero count: the escape count D
    };

private:
    // A child list is an array with room for a power of two of Stats; the
    // head of the list is its last element, so a new head is appended and
    // moving a child to the front shifts only the children in front of it.
    static constexpr int kSizeClasses = 9;  // room for 1, 2, 4, ..., 256 children

    template <typename Record>
    bool GrowTable(Record*& table, size_t& capacity, size_t needed);
    uint32_t AllocArray(int sizeClass);
    void FreeArray(uint32_t offset, int sizeClass);
    uint32_t NewContext();
    void NewNode(uint32_t ci, int symbol, uint32_t successor);
    bool StartModel(int n);
    void FreeModel();
    void PrintAllocated();
    void PrefetchLists(int top) const;
    void StartPosition();
    bool IsExcluded(int symbol) const { return excluded_[symbol] > positionStamp_; }
    bool ExcludeAll(const Ctx& x);
    int Rescale(Ctx& x);
    void RaiseSymbol(Stat* list, int head, int c);
    int FindInList(const Ctx& x, int c) const;
    void SettleRoot(int pos);
    void CountChild(int o, uint32_t ci, int k);
    int AddChild(int o, uint32_t ci, int c);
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

    Stat* arena_ = nullptr;
    size_t arenaUsed_ = 0;
    size_t arenaCapacity_ = 0;
    uint32_t freeArrays_[kSizeClasses] = {};  // released arrays by size class, chained through Successor
    Ctx* contexts_ = nullptr;
    size_t contextCount_ = 0;
    size_t contextCapacity_ = 0;
    uint64_t charged_ = 0;  // bytes of the two tables charged to the budget
    long long nodeCount_ = 0;

    uint32_t context_[kMaxOrder + 1] = {};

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
