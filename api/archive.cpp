// The public interface for archives: members coded on their own, and
// archives read and written through positioned reads and writes.
#include <cstring>
#include <new>
#include <vector>

#include "api/context.h"
#include "engine/block_coder.h"
#include "engine/checksum.h"
#include "formats/archive_format.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"
#include "sorvanne.h"

const char* sv_member_refusal(const sv_settings* settings, uint64_t size, size_t name_size)
{
    return MemberRefusal(size, name_size, ToBlockSettings(*settings), settings->delta);
}

size_t sv_header_encode(const sv_member* member, int provisional, uint8_t* out)
{
    return PutHeader(FromMember(*member), provisional != 0, out);
}

namespace {

sv_status MemberEncode(const sv_settings* settings, const void* data, size_t size, sv_write_fn write, void* user,
                       sv_member* member)
{
    Context context(*settings);
    Report& report = context.report;
    if (!CheckMember(report, *settings, size, 0))
        return context.Status();
    auto* const copy = static_cast<uint8_t*>(Allocate(report, size, "File"));
    if (copy == nullptr)
        return context.Status();
    if (size > 0)  // an empty file may come as a null pointer
        memcpy(copy, data, size);
    WriteTarget target{write, user};
    BitWriter out(WriteToTarget, &target);
    BlockEncoder coder(report);
    MemberHeader header;
    if (EncodeMember(coder, out, copy, size, ToBlockSettings(*settings), settings->delta, &header)) {
        out.Flush();
        header.ArcSize = static_cast<int64_t>(out.BitCount() / 8);
        if (out.Failed())
            report.Fail(out.OutOfMemory() ? Status::kNoMemory : Status::kWriteFailed, "write error on the output");
        else if (static_cast<uint64_t>(header.ArcSize) > kMaxMemberSize)
            report.Fail(Status::kTooLarge, "coded data too large");
    }
    Release(report, copy, size);
    if (member != nullptr && !report.Failed())
        ToMember(header, member);
    return context.Status();
}

}  // namespace

sv_status sv_member_encode(const sv_settings* settings, const void* data, size_t size, sv_write_fn write, void* user,
                           sv_member* member)
{
    try {
        return MemberEncode(settings, data, size, write, user, member);
    } catch (const std::bad_alloc&) {
        return SV_NO_MEMORY;
    }
}

// ---- Archive: reading ----

struct sv_archive_reader {
    sv_archive_reader(const sv_settings& s, sv_read_at_fn readAt, void* user, uint64_t size)
        : context(s), source{readAt, user}, reader(context.report, ReadAt, &source, size)
    {
    }
    struct Source {
        sv_read_at_fn readAt;
        void* user;
    };
    static long ReadAt(void* user, uint64_t offset, uint8_t* buffer, size_t size)
    {
        const auto* const source = static_cast<const Source*>(user);
        return source->readAt(source->user, offset, buffer, size);
    }

    void Extract(sv_write_fn write, void* user);

    Context context;
    Source source;
    ArchiveReader reader;
    MemberHeader current;
};

sv_archive_reader* sv_archive_open(const sv_settings* settings, sv_read_at_fn read_at, void* user, uint64_t size,
                                   sv_status* status)
{
    auto* const archive = new (std::nothrow) sv_archive_reader(*settings, read_at, user, size);
    if (archive == nullptr) {
        *status = SV_NO_MEMORY;
        return nullptr;
    }
    if (archive->context.Guard([&] { archive->reader.Open(); }) != SV_OK) {
        *status = archive->context.Status();
        delete archive;
        return nullptr;
    }
    *status = SV_OK;
    return archive;
}

sv_walk sv_archive_next(sv_archive_reader* reader, sv_member* member)
{
    ArchiveReader::Walk walk = ArchiveReader::Walk::kDamaged;
    reader->context.Guard([&] { walk = reader->reader.Next(&reader->current); });
    ToMember(reader->current, member);
    switch (walk) {
    case ArchiveReader::Walk::kMember:
        return SV_WALK_MEMBER;
    case ArchiveReader::Walk::kEnd:
        return SV_WALK_END;
    case ArchiveReader::Walk::kUnfinished:
        return SV_WALK_UNFINISHED;
    case ArchiveReader::Walk::kCutOff:
        return SV_WALK_CUT_OFF;
    case ArchiveReader::Walk::kDamaged:
        break;
    }
    return SV_WALK_DAMAGED;
}

sv_status sv_archive_extract(sv_archive_reader* reader, sv_write_fn write, void* user)
{
    reader->context.report.ClearFailure();
    return reader->context.Guard([&] { reader->Extract(write, user); });
}

void sv_archive_reader::Extract(sv_write_fn write, void* user)
{
    Report& report = context.report;
    const auto size = static_cast<size_t>(reader.Current().FileSize);
    // The system has always warned about the buffer of an empty member.
    auto* const buffer = static_cast<uint8_t*>(Allocate(report, size, "File"));
    if (buffer == nullptr)
        return;
    if (reader.Extract(buffer) && write != nullptr && write(user, buffer, size) != 0)
        report.Fail(Status::kWriteFailed, "write error on the output");
    Release(report, buffer, size);
}

const char* sv_archive_error(const sv_archive_reader* reader)
{
    return reader->context.Error();
}

void sv_archive_close(sv_archive_reader* reader)
{
    delete reader;
}

// ---- Archive: writing ----

struct sv_archive_writer {
    sv_archive_writer(const sv_settings& s, sv_write_at_fn writeAtFn, void* writeUser, uint64_t endAt)
        : context(s), writeAt(writeAtFn), user(writeUser), end(endAt), delta(s.delta), coder(context.report)
    {
    }
    bool WriteAt(uint64_t offset, const void* data, size_t size)
    {
        return size == 0 || writeAt(user, offset, data, size) == 0;
    }
    static bool DataSink(void* self, const uint8_t* data, size_t size)
    {
        auto* const writer = static_cast<sv_archive_writer*>(self);
        const bool written = writer->WriteAt(writer->dataAt, data, size);
        writer->dataAt += size;
        return written;
    }
    sv_status Add(MemberHeader& header, uint8_t* data, size_t size);
    sv_status AddFile(const char* name, size_t nameSize, sv_read_fn read, void* readUser, uint64_t size,
                      sv_member* member);

    Context context;
    sv_write_at_fn writeAt;
    void* user;
    uint64_t end;
    uint64_t dataAt = 0;
    int delta;
    BlockEncoder coder;
    MemberHeader current;  // the member last added, for its name
};

sv_archive_writer* sv_archive_writer_new(const sv_settings* settings, sv_write_at_fn write_at, void* user, uint64_t end)
{
    return new (std::nothrow) sv_archive_writer(*settings, write_at, user, end);
}

// A provisional header, the data, then the final header in place: a
// member cut off before the last step shows HeaderSize 0.
sv_status sv_archive_writer::Add(MemberHeader& header, uint8_t* data, size_t size)
{
    Report& report = context.report;
    if (end == 0) {
        if (!WriteAt(0, "SAr0", 4))
            return report.Fail(Status::kWriteFailed, "write error on the archive"), context.Status();
        end = 4;
    }
    // A distance chosen on the first member stands for every later one.
    if (delta == -1)
        delta = GuessDelta(data, size);
    std::vector<uint8_t> bytes(kHeaderFixedSize + header.Name.size());
    header.Offset = end;
    header.HeaderSize = static_cast<int>(bytes.size());
    header.FileSize = static_cast<int64_t>(size);
    header.Algo = context.settings.method;
    header.Delta = delta;
    PutHeader(header, true, bytes.data());
    if (!WriteAt(end, bytes.data(), bytes.size()))
        return report.Fail(Status::kWriteFailed, "write error on the archive"), context.Status();
    dataAt = end + bytes.size();
    BitWriter out(DataSink, this);
    if (!EncodeMember(coder, out, data, size, ToBlockSettings(context.settings), delta, &header))
        return context.Status();
    out.Flush();
    if (out.Failed())
        return report.Fail(out.OutOfMemory() ? Status::kNoMemory : Status::kWriteFailed, "write error on the archive"),
               context.Status();
    header.ArcSize = static_cast<int64_t>(out.BitCount() / 8);
    if (static_cast<uint64_t>(header.ArcSize) > kMaxMemberSize)
        return report.Fail(Status::kTooLarge, "coded data too large"), context.Status();
    PutHeader(header, false, bytes.data());
    if (!WriteAt(end, bytes.data(), bytes.size()))
        return report.Fail(Status::kWriteFailed, "write error on the archive"), context.Status();
    end = dataAt;
    return SV_OK;
}

sv_status sv_archive_add(sv_archive_writer* writer, const char* name, size_t name_size, sv_read_fn read,
                         void* read_user, uint64_t size, sv_member* member)
{
    writer->context.report.ClearFailure();
    sv_status status = SV_OK;
    const sv_status guarded =
        writer->context.Guard([&] { status = writer->AddFile(name, name_size, read, read_user, size, member); });
    return guarded != SV_OK ? guarded : status;
}

sv_status sv_archive_writer::AddFile(const char* name, size_t name_size, sv_read_fn read, void* read_user,
                                     uint64_t size, sv_member* member)
{
    sv_archive_writer* const writer = this;
    Report& report = writer->context.report;
    sv_settings settings = writer->context.settings;
    settings.delta = writer->delta;
    if (!CheckMember(report, settings, size, name_size))
        return writer->context.Status();
    const auto length = static_cast<size_t>(size);
    // The system has always warned about the buffer of an empty file.
    auto* const data = static_cast<uint8_t*>(Allocate(report, length, "File"));
    if (data == nullptr)
        return writer->context.Status();
    size_t got = 0;
    while (got < length) {
        const long n = read(read_user, data + got, length - got);
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    sv_status status;
    if (got < length) {
        report.Fail(Status::kReadFailed, "couldn't read file");
        status = writer->context.Status();
    } else {
        MemberHeader header;
        header.Name.assign(name, name_size);
        status = writer->Add(header, data, length);
        if (status == SV_OK && member != nullptr) {
            writer->current = header;
            ToMember(writer->current, member);
        }
    }
    Release(report, data, length);
    return status;
}

uint64_t sv_archive_end(const sv_archive_writer* writer)
{
    return writer->end;
}

const char* sv_archive_writer_error(const sv_archive_writer* writer)
{
    return writer->context.Error();
}

void sv_archive_writer_free(sv_archive_writer* writer)
{
    delete writer;
}
