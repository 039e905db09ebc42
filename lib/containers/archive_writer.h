// SPDX-License-Identifier: MIT
// ArchiveWriter: members appended to an archive through positioned writes
// (see framing/archive_format.h). A new archive gets its magic with the
// first member; each member gets a provisional header, its data, then its
// final header in place, so that a member cut off by a crash shows
// HeaderSize 0. Files are added one at a time, or many, coded on the
// writer's member crew a few ahead of the one whose turn it is, with the
// same archive, messages and outcomes as one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "block/block_coder.h"
#include "crews/member_crew.h"
#include "crews/member_turns.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"
#include "framing/archive_format.h"

// Codes `size` bytes at `data` (left as they are) as a member's data of its
// own, through `sink`, with `settings` and the delta distance `delta` (-1:
// chosen on the data). Sets ArcSize, FileSize, Method, Delta and FileCRC of
// *header. False, with the report failed, when the file cannot be a member,
// the sink refuses, or the coded data is too large for the header.
bool EncodeLoneMember(Report& report, const BlockSettings& settings, int delta, const void* data, size_t size,
                      BitWriter::Sink sink, void* user, MemberHeader* header);

class ArchiveWriter {
public:
    // Writes `size` bytes at `offset`; 0 on success.
    using WriteAt = int (*)(void* user, uint64_t offset, const void* data, size_t size);
    // Places up to `capacity` bytes of a file at `buffer`: the number placed,
    // 0 at its end, -1 after a read error.
    using ReadFile = long (*)(void* user, void* buffer, size_t capacity);

    // A file to add, as Add takes it; a null Read passes it over: its turn
    // comes, but nothing is read or added.
    struct Item {
        const char* Name = nullptr;
        size_t NameSize = 0;
        uint64_t Size = 0;
        ReadFile Read = nullptr;
        void* ReadUser = nullptr;
    };

    // What AddAll asks of its caller, always on the calling thread.
    class Items {
    public:
        virtual ~Items() = default;
        // The item numbered `index` (0, 1, ...); false when there are no
        // more. Its name lives until the end of its turn.
        virtual bool Next(uint64_t index, Item* item) = 0;
        // The beginning of an item's turn; its messages come after.
        virtual void Begin(uint64_t index) = 0;
        // The end of its turn, with the report's status and failure text,
        // and the member when it was added (null otherwise). True stops the
        // adding there.
        virtual bool End(uint64_t index, const Report& report, const MemberHeader* added) = 0;
    };

    // Members coded with `settings` and the delta distance `delta` (-1:
    // chosen on the first member's data, for all), on up to `threads`
    // threads, written through `writeAt` from `end` on (0: a new archive).
    // Messages and failures go to `report`.
    ArchiveWriter(Report& report, const BlockSettings& settings, int delta, int threads, WriteAt writeAt, void* user,
                  uint64_t end);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Adds a member named name[0..nameSize) holding the bytes `read` gives
    // up to the end of the file, however many `size` (what the file held
    // when it was measured) said. False, with the report failed, when it
    // could not be added; the archive's end then stays where it was.
    bool Add(const char* name, size_t nameSize, ReadFile read, void* readUser, uint64_t size);
    // Adds the items `items` gives, in order, as Add would one after another.
    void AddAll(Items& items);

    // The member last added.
    const MemberHeader& Added() const { return added_; }
    // Where the next member goes.
    uint64_t End() const { return end_; }
    void SetProgress(ProgressFn fn, void* user) { progress_.Set(report_, fn, user); }

private:
    struct Job;

    bool PutAt(uint64_t offset, const void* data, size_t size);
    static bool DataSink(void* self, const uint8_t* data, size_t size);
    void ChooseDelta(const uint8_t* data, size_t size);
    bool StartMember(MemberHeader& header, size_t size, std::vector<uint8_t>& bytes);
    bool EndMember(MemberHeader& header, std::vector<uint8_t>& bytes);
    bool AddData(MemberHeader& header, uint8_t* data, size_t size);
    bool AddFile(const char* name, size_t nameSize, ReadFile read, void* readUser, uint64_t size);
    void Prepare(Job& job);
    void Turn(Job& job, uint64_t heldAhead);
    bool WriteCoded(Job& job);
    void Release(Job& job);

    Report& report_;
    const BlockSettings settings_;
    int delta_;
    const int threads_;
    WriteAt writeAt_;
    void* user_;
    uint64_t end_;
    uint64_t dataAt_ = 0;
    BlockEncoder coder_;
    std::unique_ptr<MemberCrew> crew_;  // while AddAll codes ahead
    MemberHeader added_;
    ProgressHook progress_;
};
