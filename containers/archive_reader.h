// ArchiveReader: the members of an archive (see framing/archive_format.h),
// walked and decoded through positioned reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/block_coder.h"
#include "foundation/report.h"
#include "framing/archive_format.h"

// Reads an archive through positioned reads.
class ArchiveReader {
public:
    // Places the `size` bytes at `offset` at `buffer`: the number placed,
    // fewer at the end of the file, -1 after an error.
    using ReadAt = long (*)(void* user, uint64_t offset, uint8_t* buffer, size_t size);

    // `report` takes failures and the decoding's warnings; a member is
    // decoded without verbose figures.
    ArchiveReader(Report& report, ReadAt readAt, void* user, uint64_t size);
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

    // Decodes the current member (or `member`, one met before) into
    // out[0..FileSize) and checks it. False, with the report failed, on
    // damage: "Unknown algorithm %d", the input ending inside the data,
    // "Bad CRC".
    bool Extract(uint8_t* out) { return Extract(current_, out); }
    bool Extract(const MemberHeader& member, uint8_t* out);
    const MemberHeader& Current() const { return current_; }

private:
    Walk ReadFailed();
    static long ReadData(void* user, uint8_t* buffer, size_t capacity);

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
};
