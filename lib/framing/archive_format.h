// SPDX-License-Identifier: MIT
// The archive: the magic "SAr0", then members back to back, each a header
// followed by its coded data. There is no directory: a reader walks from
// header to header.
//
//   HeaderSize:2 ArcSize:4 NameSize:2 Name:n FileSize:4 Method:1 Delta:1 CRC:4 HeaderCRC:4
//
// A member is one block holding a whole file, its method data byte-aligned
// and padded. A writer puts a provisional header first (HeaderSize,
// ArcSize, CRC and HeaderCRC 0), then the data, then the final header in
// place, so a member cut off by a crash shows HeaderSize 0.
//
// HeaderCRC is the Adler-32 of the whole final header with its own field
// counted as 0. Readers check it when it is not 0 (headers written before
// it was set hold 0), and a reader past a damaged header searches for the
// next one whose HeaderCRC is set and matches: a provisional header, with
// HeaderSize and HeaderCRC 0, is never taken for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "block/block_coder.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"

// Length of a header without its name: 2+4+2 before it, 4+1+1+4+4 after.
constexpr int kHeaderFixedSize = 22;
// The whole header length travels in 16 bits.
constexpr int kMaxNameSize = 65535 - kHeaderFixedSize;
// Sizes are read back as signed 32-bit numbers.
constexpr uint64_t kMaxMemberSize = 0x7FFFFFFF;
// The header keeps the delta distance in one byte.
constexpr int kMaxMemberDelta = 255;

// One member header, fields in file order.
struct MemberHeader {
    uint64_t Offset = 0;  // where the header starts
    int HeaderSize = 0;   // kHeaderFixedSize + name length; 0 while being written
    int64_t ArcSize = 0;  // bytes of coded data after the header (as read: may be negative)
    std::string Name;     // the stored name, zero bytes included
    int64_t FileSize = 0; // bytes of the file (as read: may be negative)
    int Method = 0;
    int Delta = 0;
    uint32_t FileCRC = 0;
    uint32_t HeaderCRC = 0;
};

// The header's bytes, kHeaderFixedSize + Name.size() of them, at `out`,
// its HeaderCRC computed (header.HeaderCRC is not used). Provisional:
// HeaderSize, ArcSize, FileCRC and HeaderCRC written as 0.
size_t PutHeader(const MemberHeader& header, bool provisional, uint8_t* out);

// Why a file cannot be a member with this delta distance, as the refusal's
// text ("file too large" and so on), or null when it can.
const char* MemberRefusal(uint64_t size, size_t nameSize, int delta);

// Whether a file of `size` bytes, under a name of `nameSize` bytes, can be a
// member coded with `settings` (method and level) and the delta distance `delta` (-1: to be
// chosen); if not, fails the report with the refusal.
bool CheckMember(Report& report, const BlockSettings& settings, int delta, uint64_t size, size_t nameSize);

// The method a member of `size` bytes is coded with when `algo` is asked
// for: BWT's rotation index travels in 25 bits, so a larger file is coded
// with LZH, which takes any size the header can hold.
int MemberMethod(int algo, uint64_t size);

// Codes `size` bytes (filtered in place) as a member's data onto `out`,
// byte-aligned at the end, with the method MemberMethod chooses and the
// delta distance `delta` (chosen by the writer). Sets FileSize, Method, Delta
// and FileCRC of *header.
// False when the report has failed.
bool EncodeMember(BlockEncoder& coder, BitWriter& out, uint8_t* data, size_t size,
                  const BlockSettings& settings, int delta, MemberHeader* header);

// The bytes of a header that tell how long it is: its HeaderSize, ArcSize
// and name size.
constexpr size_t kHeaderStartSize = 8;

// Whether the header at `bytes` starts as a provisional header does: with a
// HeaderSize of 0, as far as the `got` bytes there go (at least 1).
bool StartsProvisional(const uint8_t* bytes, size_t got);

// From the kHeaderStartSize bytes at `bytes`: HeaderSize and ArcSize into
// *h, and the length of the whole header.
size_t ParseHeaderStart(const uint8_t* bytes, MemberHeader* h);

// The fields of the whole header at `bytes` (kHeaderFixedSize + its name
// size), into *h but for its offset. False when no writer makes it:
// impossible sizes, or a HeaderCRC that is set and does not match.
bool ParseHeader(uint8_t* bytes, size_t size, MemberHeader* h);

// Whether a final header (its checksum set) may start at `bytes`, of which
// `available` can be read: a quick test that most bytes fail, for a search
// past damage. *size is its length; ParseHeader then tells.
bool MayStartFinalHeader(const uint8_t* bytes, size_t available, size_t* size);

// Decodes a member's data from `in` into out[0..FileSize) and checks it,
// without verbose figures. False, with the report failed, on damage.
bool DecodeMember(BlockDecoder& decoder, Report& report, BitReader& in, const MemberHeader& member, uint8_t* out);
