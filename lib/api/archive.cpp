// SPDX-License-Identifier: MIT
// The public interface for archives: members coded on their own, and
// archives read and written through positioned reads and writes. The
// containers do the work; here the types and statuses are converted.
#include <cstdio>
#include <cstring>
#include <new>

#include "api/context.h"
#include "containers/archive_reader.h"
#include "containers/archive_writer.h"
#include "framing/archive_format.h"
#include "sorvanne.h"

// Turns each C call into a call on the library's containers: arguments are checked, settings and
// members converted, and the outcome read back from the report in a Context. Calls on a lone
// member build a Context for that one call, while an archive's reader or writer keeps one for its
// lifetime, so its error text can be asked for later. Reading goes from open to next, which
// remembers the member that extract then works on. The calls that handle many members wrap the
// caller's functions in small adapter classes and leave the loop to the container.
void sv_member_init_size(sv_member* member, size_t size)
{
    // A size too small to hold the size field leaves the struct untouched, since nothing could be
    // recorded in it.
    if (member == nullptr || size < sizeof member->size)
        return;
    // Clears the size the caller gave, not this library's sizeof, so a shorter struct is not
    // overrun. KnownMember later refuses a size that differs.
    memset(member, 0, size);
    member->size = size;
}

const char* sv_member_refusal(const sv_settings* settings, uint64_t size, size_t name_size)
{
    // Null settings pass and mean the defaults. Without this test TakeSettings would quietly judge
    // the member by the default delta when the size is unknown.
    if (!KnownSettings(settings))
        return "settings of an unknown size";
    return MemberRefusal(size, name_size, TakeSettings(settings).delta);
}

size_t sv_header_encode(const sv_member* member, int provisional, uint8_t* out)
{
    // Zero stands for a refusal here. No capacity is passed, so the caller must provide room at
    // out for the whole header.
    if (!KnownMember(member) || out == nullptr)
        return 0;
    return PutHeader(FromMember(*member), provisional != 0, out);
}

sv_status sv_member_encode(const sv_settings* settings, const void* data, size_t size, sv_write_fn write, void* user,
                           sv_member* member)
{
    if ((member != nullptr && !KnownMember(member)) || (data == nullptr && size > 0))
        return SV_BAD_ARGUMENT;
    Context context(settings);
    // A refused context holds default settings in place of the caller's, so coding must stop
    // before they are used.
    if (context.refused)
        return SV_BAD_ARGUMENT;
    const sv_settings& s = context.settings;
    WriteTarget target{write, user};
    MemberHeader header;
    // Stays false if the heap refuses during the work, so the caller's member is not filled from a
    // half-made header.
    bool encoded = false;
    const sv_status status = context.Guard([&] {
        encoded = EncodeLoneMember(context.report, ToBlockSettings(s), s.delta, data, size, WriteToTarget, &target,
                                   &header);
    });
    if (encoded && member != nullptr)
        ToMember(header, member);
    return status;
}

sv_status sv_member_decode(const sv_settings* settings, const sv_member* member, const void* data, size_t size,
                           sv_write_fn write, void* user, char* error, size_t error_size)
{
    // Bad arguments become failures of the report here instead of early returns, so that their
    // text reaches the error buffer below. Each test first asks whether the report has failed,
    // which keeps the earliest failure.
    Context context(settings);
    if (!KnownMember(member) && !context.report.Failed())
        context.report.Fail(Status::kBadArgument, "a member of an unknown size");
    if (data == nullptr && size > 0 && !context.report.Failed())
        context.report.Fail(Status::kBadArgument, "no data");
    WriteTarget target{write, user};
    if (!context.report.Failed()) {
        // Reading through member is sound only behind the test above, because an unknown or null
        // member has already failed the report. The copy leaves the caller's struct unchanged.
        sv_member fields = *member;
        fields.name = nullptr;  // not the decoder's business
        // The size must go with the pointer: FromMember puts an empty string in place of a null
        // name and would read name_size bytes from it.
        fields.name_size = 0;
        context.Guard([&] { DecodeLoneMember(context.report, FromMember(fields), data, size, WriteToTarget, &target); });
    }
    // Text that is too long is cut and still terminated: an error_size of 8 keeps seven
    // characters.
    if (error != nullptr && error_size > 0)
        snprintf(error, error_size, "%s", context.Error());
    return context.Status();
}

// ---- Archive: reading ----

namespace {

sv_walk ToWalk(ArchiveReader::Walk walk)
{
    switch (walk) {
    case ArchiveReader::Walk::kMember:
        return SV_WALK_MEMBER;
    case ArchiveReader::Walk::kEnd:
        return SV_WALK_END;
    case ArchiveReader::Walk::kUnfinished:
        return SV_WALK_UNFINISHED;
    case ArchiveReader::Walk::kCutOff:
        return SV_WALK_CUT_OFF;
    case ArchiveReader::Walk::kReadFailed:
        return SV_WALK_READ_FAILED;
    // Leaves the switch for the return below, so a value outside the listed ones also reads as
    // damaged.
    case ArchiveReader::Walk::kDamaged:
        break;
    }
    return SV_WALK_DAMAGED;
}

// The caller's functions of sv_archive_extract_all, given the library's
// types. The member shown at the beginning of a turn stays in place until
// its end: the caller may hold on to it meanwhile.
class CallerPicks : public ArchiveReader::Picks {
public:
    CallerPicks(sv_pick_fn pick, sv_extract_turn_fn turn, void* user) : pick_(pick), turn_(turn), user_(user) {}
    bool Pick(const MemberHeader& member) override
    {
        // This copy lasts only for the call, so pick must not keep the pointer.
        sv_member shown;
        ToMember(member, &shown);
        return pick_(user_, &shown) != 0;
    }
    void Begin(const MemberHeader& member) override
    {
        // Only the name's pointer is copied, so the name lasts as long as the walk's own header
        // does.
        ToMember(member, &turned_);
        turn_(user_, &turned_, SV_TURN_BEGIN, SV_OK, "");
    }
    bool End(const MemberHeader&, const Report& report) override
    {
        return turn_(user_, &turned_, SV_TURN_END, ToStatus(report.GetStatus()), report.FailureText()) != 0;
    }

private:
    sv_member turned_{};
    sv_pick_fn pick_;
    sv_extract_turn_fn turn_;
    void* user_;
};

}  // namespace

struct sv_archive_reader {
    sv_archive_reader(const sv_settings* s, sv_read_at_fn readAt, void* user, uint64_t size)
        : context(s), reader(context.report, readAt, user, size, context.threads)
    {
    }
    // Must stay declared before the reader, which is built from its report and thread count and
    // has to be destroyed first.
    Context context;
    ArchiveReader reader;
    // What sv_archive_extract works on. The name handed out by sv_archive_next points into it, and
    // so holds only until the next such call or the close.
    MemberHeader current;
    bool atMember = false;  // the walk's last result was a member
};

sv_archive_reader* sv_archive_open(const sv_settings* settings, sv_read_at_fn read_at, void* user, uint64_t size,
                                   sv_status* status)
{
    sv_status ignored;
    sv_status& result = status != nullptr ? *status : ignored;
    result = SV_BAD_ARGUMENT;
    // Unknown settings are turned away before an object exists, so an open reader's context is not
    // a refused one.
    if (read_at == nullptr || !KnownSettings(settings))
        return nullptr;
    auto* const archive = NewObject<sv_archive_reader>(settings, read_at, user, size);
    if (archive == nullptr) {
        result = SV_NO_MEMORY;
        return nullptr;
    }
    result = archive->context.Guard([&] { archive->reader.Open(); });
    if (result != SV_OK) {
        // The error text goes with the object; after a failed open the caller has only the status.
        delete archive;
        return nullptr;
    }
    return archive;
}

sv_status sv_archive_skip_damage(sv_archive_reader* reader, uint64_t* resume_at)
{
    if (reader == nullptr || resume_at == nullptr)
        return SV_BAD_ARGUMENT;
    // Cleared first, or the damage that led here would come back as this call's status.
    reader->context.report.ClearFailure();
    return reader->context.Guard([&] { reader->reader.SkipDamage(resume_at); });
}

sv_walk sv_archive_next(sv_archive_reader* reader, sv_member* member)
{
    if (reader == nullptr || !KnownMember(member))
        return SV_WALK_BAD_ARGUMENT;
    // The answer if the heap refuses before Next returns; the report then holds the actual
    // failure.
    ArchiveReader::Walk walk = ArchiveReader::Walk::kDamaged;
    reader->context.Guard([&] { walk = reader->reader.Next(&reader->current); });
    reader->atMember = walk == ArchiveReader::Walk::kMember;
    ToMember(reader->current, member);
    return ToWalk(walk);
}

sv_status sv_archive_extract(sv_archive_reader* reader, sv_write_fn write, void* user)
{
    if (reader == nullptr)
        return SV_BAD_ARGUMENT;
    // Extraction needs the last walk to have stopped at a member; before the first one, at the end
    // or after sv_archive_extract_all there is none.
    if (!reader->atMember)
        return SV_WRONG_STATE;
    // A null write is accepted: WriteToTarget counts it as success and the output is dropped.
    WriteTarget target{write, user};
    reader->reader.Extract(reader->current, WriteToTarget, &target);
    return reader->context.Status();
}

sv_walk sv_archive_extract_all(sv_archive_reader* reader, sv_pick_fn pick, sv_extract_turn_fn turn, sv_write_fn write,
                               void* user)
{
    if (reader == nullptr || pick == nullptr || turn == nullptr)
        return SV_WALK_BAD_ARGUMENT;
    // The same user pointer goes to write, pick and turn.
    WriteTarget target{write, user};
    CallerPicks picks(pick, turn, user);
    // The walk goes on past the member last returned by sv_archive_next.
    reader->atMember = false;
    return ToWalk(reader->reader.ExtractAll(picks, WriteToTarget, &target));
}

void sv_archive_reader_set_progress(sv_archive_reader* reader, sv_progress_fn fn, void* user)
{
    if (reader != nullptr)
        reader->reader.SetProgress(fn, user);
}

const char* sv_archive_error(const sv_archive_reader* reader)
{
    return reader != nullptr ? reader->context.Error() : "";
}

void sv_archive_close(sv_archive_reader* reader)
{
    delete reader;
}

// ---- Archive: writing ----

namespace {

// The caller's functions of sv_archive_add_all, given the library's types.
class CallerItems : public ArchiveWriter::Items {
public:
    CallerItems(sv_next_item_fn next, sv_add_turn_fn turn, void* user) : next_(next), turn_(turn), user_(user) {}
    bool Next(uint64_t index, ArchiveWriter::Item* item) override
    {
        // Zeroed, so fields the caller leaves unset arrive as null or 0.
        sv_add_item asked{};
        if (next_(user_, index, &asked) == 0)
            return false;
        *item = ArchiveWriter::Item{asked.name, asked.name_size, asked.size, asked.read, asked.read_user};
        return true;
    }
    void Begin(uint64_t index) override { turn_(user_, index, SV_TURN_BEGIN, SV_OK, "", nullptr); }
    bool End(uint64_t index, const Report& report, const MemberHeader* added) override
    {
        // Left unfilled when nothing was added; turn is then given null instead of its address.
        sv_member member;
        if (added != nullptr)
            ToMember(*added, &member);
        const sv_status status = ToStatus(report.GetStatus());
        return turn_(user_, index, SV_TURN_END, status, status == SV_OK ? "" : report.FailureText(),
                     added != nullptr ? &member : nullptr) != 0;
    }

private:
    sv_next_item_fn next_;
    sv_add_turn_fn turn_;
    void* user_;
};

}  // namespace

struct sv_archive_writer {
    sv_archive_writer(const sv_settings* s, sv_write_at_fn writeAt, void* user, uint64_t end)
        : context(s),
          writer(context.report, ToBlockSettings(context.settings), context.settings.delta, context.threads, writeAt,
                 user, end)
    {
    }
    Context context;
    ArchiveWriter writer;
};

sv_archive_writer* sv_archive_writer_new(const sv_settings* settings, sv_write_at_fn write_at, void* user, uint64_t end)
{
    if (write_at == nullptr)
        return nullptr;
    // Unlike sv_archive_open, this builds an object even for settings of an unknown size. Its
    // report already holds the refusal, which sv_archive_writer_error can show, and adding is
    // refused.
    return NewObject<sv_archive_writer>(settings, write_at, user, end);
}

sv_status sv_archive_add(sv_archive_writer* writer, const char* name, size_t name_size, sv_read_fn read,
                         void* read_user, uint64_t size, sv_member* member)
{
    if (writer == nullptr || read == nullptr || (name == nullptr && name_size > 0) ||
        (member != nullptr && !KnownMember(member)))
        return SV_BAD_ARGUMENT;
    // The refusal of the settings stays the writer's failure.
    if (writer->context.refused)
        return SV_BAD_ARGUMENT;
    // Added is read only after Add succeeds, so on failure the caller's member keeps what it held.
    if (writer->writer.Add(name, name_size, read, read_user, size) && member != nullptr)
        ToMember(writer->writer.Added(), member);
    return writer->context.Status();
}

sv_status sv_archive_add_all(sv_archive_writer* writer, sv_next_item_fn next, sv_add_turn_fn turn, void* user)
{
    if (writer == nullptr || next == nullptr || turn == nullptr || writer->context.refused)
        return SV_BAD_ARGUMENT;
    CallerItems items(next, turn, user);
    writer->writer.AddAll(items);
    // Says only that the call was accepted. How each item fared is told to turn at its end.
    return SV_OK;
}

void sv_archive_writer_set_progress(sv_archive_writer* writer, sv_progress_fn fn, void* user)
{
    if (writer != nullptr)
        writer->writer.SetProgress(fn, user);
}

uint64_t sv_archive_end(const sv_archive_writer* writer)
{
    return writer != nullptr ? writer->writer.End() : 0;
}

const char* sv_archive_writer_error(const sv_archive_writer* writer)
{
    return writer != nullptr ? writer->context.Error() : "";
}

void sv_archive_writer_free(sv_archive_writer* writer)
{
    delete writer;
}
