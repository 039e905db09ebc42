// SPDX-License-Identifier: MIT
// The block coders: one block of bytes coded with one of the four methods,
// and back. A BlockEncoder or BlockDecoder is the context of one thread: it
// keeps each method's working memory from one block to the next, and its
// blocks share nothing with another coder's.
//
// The block's bits start wherever the writer stands (not byte-aligned), and
// the decoder reads exactly the bits its encoder wrote; the length, the
// delta distance and the checksum travel in the container around them.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/level.h"
#include "foundation/report.h"

// Method ids as stored in files.
enum : int { kStore = 0, kLZH = 1, kBWT = 2, kPPM = 3 };
constexpr int kMethodCount = 4;

// The most bytes a block of the crunched stream holds.
constexpr int MaxBlockSize = 2097152;

// The longest block a method can code: the BWT rotation index travels in
// 25 bits; the others take any block the containers can describe.
int MaxBlockLength(int algo);

// The id of a method name (exact, case-sensitive), 1 for null, -1 if none.
int MethodFromName(const char* name);
// The name of a method id, null outside 0..3.
const char* MethodName(int id);

// How a block is coded. Order is PPM's context order, -1 for the level's
// choice (see block/data_choices.h); MergeBlocks lets the LZH and BWT
// coders merge neighbouring Huffman blocks while that saves bits.
struct BlockSettings {
    int Method = kLZH;
    int Order = 3;
    bool MergeBlocks = false;
    int Level = kDefaultLevel;
};

// Checks the method and the level; false with the report failed
// (kBadArgument) when either is out of range.
bool CheckBlockSettings(Report& report, const BlockSettings& settings);

// The working memory one coder may take for a block of n bytes with these
// settings, so that threads can share a memory limit: what data that asks
// the most of the method (random bytes; PPM at its highest orders) was seen
// to take, with room to spare. A share, not a bound: a coder that outgrows
// it meets the limit, and its block is coded again with the memory of all.
uint64_t CoderShare(const BlockSettings& settings, int n, bool encoding);

// Whether `after`, the 64 bits that follow the length of a block of
// MaxBlockSize bytes (most significant first), can start the data of method
// `algo` (of PPM order `order`) as an encoder writes it. A reader that looks
// for blocks in the middle of a stream uses it to pass over most places
// that only look like a block's start.
bool MayStartFullBlock(int algo, uint64_t after, int order);

// The most bits the method data of a block of n bytes takes with method
// `algo`, whatever the data and the settings; 0 for an unknown method.
// STORE pads to a byte boundary first.
uint64_t MaxDataBits(int algo, uint64_t n);

// The order that a block's data names, from its first 64 bits: PPM's; 3
// for the other methods, which name none.
int DataOrder(int algo, uint64_t first);

// How many zero bits a method's data always ends in; 0 when it ends in too
// few to tell a block's end by.
int EndZeroBits(int algo);

// Whether the method's encoder changes the block while it codes it, so that
// a block that others read must be copied first.
bool ChangesBlock(int algo);

class LzhEncoder;
class LzhDecoder;
class BwtEncoder;
class BwtDecoder;
class PpmModel;

class BlockEncoder {
public:
    // Verbose lines, warnings and failures go to `report`.
    explicit BlockEncoder(Report& report);
    ~BlockEncoder();
    BlockEncoder(const BlockEncoder&) = delete;
    BlockEncoder& operator=(const BlockEncoder&) = delete;

    // Codes block[0..n) (already delta-filtered) with settings.Method onto
    // `out`; a PPM order of -1 is chosen on the block itself (ChooseOrder).
    // STORE pads the current byte with zero bits and writes the bytes as
    // they are. BWT turns the block in place and back. False when the
    // report has failed (memory, a block too long for the method).
    bool EncodeBlock(BitWriter& out, uint8_t* block, int n, const BlockSettings& settings);

    // The order PPM used for the last block, after clamping to 0..15; 3
    // before any.
    int LastOrder() const;

private:
    Report& report_;
    std::unique_ptr<LzhEncoder> lzh_;
    std::unique_ptr<BwtEncoder> bwt_;
    std::unique_ptr<PpmModel> ppm_;
    int lastOrder_ = 3;
};

class BlockDecoder {
public:
    explicit BlockDecoder(Report& report);
    ~BlockDecoder();
    BlockDecoder(const BlockDecoder&) = delete;
    BlockDecoder& operator=(const BlockDecoder&) = delete;

    // Decodes one block of method `algo` and length n from `in` into
    // block[0..n). Returns the number of bytes the data made: n for sound
    // data, fewer when the method's data ends early (STORE data cut off, LZH
    // codes that stop short, a BWT index past the block); the bytes after
    // them are left as they were. -1 when the report has failed: input cut
    // short inside the method's data, data no encoder makes, memory. Every
    // method's decoder answers so. `notice` learns where the data ends from
    // a method that knows it well before its work is done (BWT).
    // Untrusted input; the work is bounded by n and the input.
    int DecodeBlock(BitReader& in, int algo, uint8_t* block, int n, const DataEndNotice* notice = nullptr);

    // The order read from the last PPM block.
    int LastOrder() const;

private:
    Report& report_;
    std::unique_ptr<LzhDecoder> lzh_;
    std::unique_ptr<BwtDecoder> bwt_;
    std::unique_ptr<PpmModel> ppm_;
};
