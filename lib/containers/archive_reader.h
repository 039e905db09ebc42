// SPDX-License-Identifier: MIT
// ArchiveReader: the members of an archive (see framing/archive_format.h),
// walked and decoded through positioned reads, one at a time or many,
// decoded on a member crew a few ahead of the one whose turn it is, with
// the same bytes, messages and outcomes as one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "block/block_coder.h"
#include "crews/member_crew.h"
#include "crews/member_turns.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"
#include "framing/archive_format.h"

// Decodes the `size` bytes at `data` as the coded data of `member` (its
// name and offsets are not used) and checks them; when they check, passes
// the file's bytes to `pass`. False, with the report failed, on damage (as
// ArchiveReader::Extract) or when `pass` refuses. The file's bytes are held
// in memory, within the memory limit.
bool DecodeLoneMember(Report& report, const MemberHeader& member, const void* data, size_t size, BitWriter::Sink pass,
                      void* user);

class ArchiveReader {
public:
    // Places the `size` bytes at `offset` at `buffer`: the number placed,
    // fewer at the end of the file, -1 after an error.
    using ReadAt = long (*)(void* user, uint64_t offset, void* buffer, size_t size);

    // What ExtractAll asks of its caller, always on the calling thread.
    class Picks {
    public:
        virtual ~Picks() = default;
        // Whether to decode `member`, the next one of the walk.
        virtual bool Pick(const MemberHeader& member) = 0;
        // The beginning of a picked member's turn; its messages and bytes
        // come after.
        virtual void Begin(const MemberHeader& member) = 0;
        // The end of its turn, with the report's status and failure text.
        // True stops the walk there.
        virtual bool End(const MemberHeader& member, const Report& report) = 0;
    };

    // `report` takes failures and the decoding's warnings; a member is
    // decoded without verbose figures. Members are decoded on up to
    // `threads` threads.
    ArchiveReader(Report& report, ReadAt readAt, void* user, uint64_t size, int threads = 1);
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    // False, with the report failed, when the file does not start with
    // "SAr" (kDamaged) or cannot be read (kReadFailed).
    bool Open();

    enum class Walk { kMember, kEnd, kUnfinished, kCutOff, kDamaged, kReadFailed };
    // Reads the header after the current member (the first one after Open)
    // into *header. kMember: a sound header (its data may run past the end
    // of the file). kUnfinished: HeaderSize 0. kCutOff: the file ends inside
    // the header (or before it, after data cut off). kDamaged: sizes no
    // writer makes, a STORE member whose coded size is not its size, a
    // HeaderCRC that is set and does not match. kReadFailed: a read error,
    // with the report failed. Anything but kMember ends the walk: later
    // calls return the same.
    Walk Next(MemberHeader* header);

    // After kDamaged, or kCutOff short of the end of the file: searches on
    // from the byte after that header for one whose HeaderCRC is set and
    // matches, and goes on from there (the next Next returns it).
    // *resumeAt is its offset, or the size of the file when there is none
    // (the walk then stays ended). False, with the report failed, after a
    // read error.
    bool SkipDamage(uint64_t* resumeAt);

    // Decodes `member`, one met before, and checks it; when it checks,
    // passes its bytes to `pass`. False, with the report failed, on damage:
    // "Unknown algorithm %d", the input ending inside the data, "Bad CRC".
    // The file's bytes are held in memory, within the memory limit.
    bool Extract(const MemberHeader& member, BitWriter::Sink pass, void* user);

    // Walks on from where the walk stands, as Next does; decodes and checks
    // the members `picks` picks, as Extract does, passing the bytes of
    // those that check on within their turn. Returns how the walk ended, or
    // kMember when a turn stopped it.
    Walk ExtractAll(Picks& picks, BitWriter::Sink pass, void* user);

    void SetProgress(ProgressFn fn, void* user) { progress_.Set(report_, fn, user); }

private:
    struct Job;

    Walk ReadFailed();
    static long ReadData(void* user, uint8_t* buffer, size_t capacity);
    bool Decode(const MemberHeader& member, uint8_t* out);
    void ExtractMember(const MemberHeader& member, BitWriter::Sink pass, void* user);
    void Fetch(Job& job, const MemberHeader& member);
    void Release(Job& job);
    void Turn(MemberCrew& crew, JobRing<Job>& ring, BitWriter::Sink pass, void* user);

    Report& report_;
    ReadAt readAt_;
    void* user_;
    uint64_t size_;
    uint64_t next_ = 4;  // where the next header starts
    bool ended_ = false;
    Walk end_ = Walk::kEnd;
    MemberHeader current_;
    uint64_t dataPos_ = 0;  // the decoder's read position
    BlockDecoder decoder_;
    const int threads_;
    ProgressHook progress_;
};
