// The public interface: C functions over the library's contexts. Each
// object owns one report (its messages, its failure, its memory budget) and
// the coders it needs; nothing is shared between objects.
#include "sorvanne.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/block_coder.h"
#include "engine/checksum.h"
#include "formats/archive_format.h"
#include "formats/decode_crew.h"
#include "formats/stream_format.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"
#include "foundation/worker_pool.h"

#ifndef SORVANNE_VERSION
#define SORVANNE_VERSION "0.0.0"
#endif

namespace {

void ForwardMessage(void* user, MessageKind kind, const char* text)
{
    const auto* const settings = static_cast<const sv_settings*>(user);
    if (settings->message == nullptr)
        return;
    const sv_message_kind shown = kind == MessageKind::kWarning ? SV_MESSAGE_WARNING
                                  : kind == MessageKind::kError ? SV_MESSAGE_ERROR
                                                                : SV_MESSAGE_VERBOSE;
    settings->message(settings->message_user, shown, text);
}

sv_status ToStatus(Status status)
{
    return static_cast<sv_status>(static_cast<int>(status));
}

BlockSettings ToBlockSettings(const sv_settings& s)
{
    return BlockSettings{s.method, s.order, s.merge_blocks != 0};
}

// What every object holds: its settings, its budget and its report.
struct Context {
    explicit Context(const sv_settings& s)
        : settings(s), budget(s.memory_limit), report(ForwardMessage, &settings, s.verbose)
    {
        report.SetBudget(&budget);
    }
    sv_status Status() const { return ToStatus(report.GetStatus()); }
    const char* Error() const { return report.FailureText(); }

    // Runs `work`, a library call that ends in the report's status. The
    // containers of the standard library report a heap that refuses by an
    // exception, which must not cross the C interface.
    template <typename Work>
    sv_status Guard(Work&& work)
    {
        try {
            work();
        } catch (const std::bad_alloc&) {
            report.Fail(::Status::kNoMemory, "Not enough memory");
        }
        return Status();
    }

    sv_settings settings;
    MemoryBudget budget;
    Report report;
};

// A caller's write function as a sink of the library.
struct WriteTarget {
    sv_write_fn write;
    void* user;
};

bool WriteToTarget(void* user, const uint8_t* data, size_t size)
{
    const auto* const target = static_cast<const WriteTarget*>(user);
    return target->write == nullptr || target->write(target->user, data, size) == 0;
}

struct ReadSource {
    sv_read_fn read;
    void* user;
};

long ReadFromSource(void* user, uint8_t* buffer, size_t capacity)
{
    const auto* const source = static_cast<const ReadSource*>(user);
    return source->read(source->user, buffer, capacity);
}

}  // namespace

// ---- Settings ----

const char* sv_version(void)
{
    return SORVANNE_VERSION;
}

void sv_settings_init(sv_settings* settings)
{
    *settings = sv_settings{};
    settings->method = SV_LZH;
    settings->order = 3;
    settings->threads = 0;
}

int sv_method_from_name(const char* name)
{
    if (name == nullptr)
        return -1;
    std::string upper(name);
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const int id = AlgoFromName(upper.c_str());
    return id;
}

const char* sv_method_name(int method)
{
    return AlgoName(method);
}

// ---- Crunched stream: encoder ----

struct sv_encoder {
    sv_encoder(const sv_settings& s, sv_write_fn write, void* user)
        : context(s),
          target{write, user},
          writer(context.report, StreamSettings{ToBlockSettings(s), s.delta, s.threads}, WriteToTarget, &target)
    {
    }
    Context context;
    WriteTarget target;
    StreamWriter writer;
};

sv_encoder* sv_encoder_new(const sv_settings* settings, sv_write_fn write, void* user)
{
    return new (std::nothrow) sv_encoder(*settings, write, user);
}

sv_status sv_encoder_write(sv_encoder* encoder, const void* data, size_t size)
{
    return encoder->context.Guard([&] { encoder->writer.Write(static_cast<const uint8_t*>(data), size); });
}

sv_status sv_encoder_finish(sv_encoder* encoder)
{
    return encoder->context.Guard([&] { encoder->writer.Finish(); });
}

const char* sv_encoder_error(const sv_encoder* encoder)
{
    return encoder->context.Error();
}

void sv_encoder_free(sv_encoder* encoder)
{
    delete encoder;
}

// ---- Crunched stream: decoder ----

struct sv_decoder {
    sv_decoder(const sv_settings& s, sv_write_fn write, void* user)
        : context(s), target{write, user}, reader(context.report)
    {
    }
    ~sv_decoder() { Forget(pending.size()); }

    bool Pass(const uint8_t* data, size_t size);
    static bool PassBlock(void* user, const uint8_t* data, size_t size);
    void ReadHeader(sv_read_fn read, void* user);
    void Run(sv_read_fn read, void* user);
    bool Take(const uint8_t* data, size_t size);
    void Forget(size_t bytes);
    sv_status Push(bool final);
    bool TryStep(bool final, bool* whole);

    Context context;
    WriteTarget target;
    StreamReader reader;
    // Push: the input not yet used, from the byte where the next step starts.
    std::vector<uint8_t> pending;
    int pendingBit = 0;  // bits of pending[0] already used
    bool headerRead = false;
    bool ended = false;
    size_t retryAt = 0;  // try again once this much input is at hand
};

bool sv_decoder::Pass(const uint8_t* data, size_t size)
{
    if (size == 0 || WriteToTarget(&target, data, size))
        return true;
    return context.report.Fail(Status::kWriteFailed, "write error on the output");
}

sv_decoder* sv_decoder_new(const sv_settings* settings, sv_write_fn write, void* user)
{
    return new (std::nothrow) sv_decoder(*settings, write, user);
}

sv_status sv_decoder_read_header(sv_decoder* decoder, sv_read_fn read, void* user)
{
    if (!decoder->headerRead && !decoder->context.report.Failed())
        decoder->ReadHeader(read, user);
    return decoder->context.Status();
}

void sv_decoder::ReadHeader(sv_read_fn read, void* user)
{
    // Exactly the four bytes: the stream's blocks stay with the source.
    uint8_t header[4];
    size_t got = 0;
    while (got < sizeof header) {
        const long n = read(user, header + got, sizeof header - got);
        if (n < 0) {
            context.report.Fail(Status::kReadFailed, "read error on the input");
            return;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    BitReader in(header, got, &context.report);
    headerRead = reader.ReadHeader(in);
}

int sv_decoder_method(const sv_decoder* decoder)
{
    return decoder->headerRead ? decoder->reader.Method() : -1;
}

sv_status sv_decoder_run(sv_decoder* decoder, sv_read_fn read, void* user)
{
    return decoder->context.Guard([&] { decoder->Run(read, user); });
}

void sv_decoder::Run(sv_read_fn read, void* user)
{
    if (context.report.Failed() || (!headerRead && (ReadHeader(read, user), !headerRead)))
        return;
    ReadSource source{read, user};
    if (ThreadsFor(context.settings.threads) > 1 && reader.Method() != kStore) {
        DecodeCrew crew(context.report, reader, context.settings.threads);
        crew.Run(ReadFromSource, &source, PassBlock, this);
        return;
    }
    BitReader in(ReadFromSource, &source, &context.report);
    const uint8_t* data = nullptr;
    size_t size = 0;
    while (reader.DecodeBlock(in, &data, &size) == StreamReader::Step::kBlock) {
        if (!Pass(data, size))
            break;
    }
}

bool sv_decoder::PassBlock(void* user, const uint8_t* data, size_t size)
{
    return static_cast<sv_decoder*>(user)->Pass(data, size);
}

// The input held for the step to come counts against the memory limit.
bool sv_decoder::Take(const uint8_t* data, size_t size)
{
    if (!context.budget.Take(size))
        return FailMemoryLimit(context.report, size);
    pending.insert(pending.end(), data, data + size);
    return true;
}

void sv_decoder::Forget(size_t bytes)
{
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(bytes));
    context.budget.Give(bytes);
}

// One step, the header or a block, on the input at hand; *whole is false
// when the input ran out inside it and more may come.
bool sv_decoder::TryStep(bool final, bool* whole)
{
    Report& report = context.report;
    // The header is read byte by byte, where the end is no failure.
    if (!headerRead && pending.size() < 4 && !final) {
        *whole = false;
        return true;
    }
    // Messages of a step tried on input that may be incomplete are held
    // back: they are passed on only when the step turns out whole, so that
    // a block tried twice shows them once.
    HeldMessages held;
    report.SetSink(HeldMessages::Sink, &held);
    BitReader in(pending.data(), pending.size(), &report);
    if (pendingBit > 0)
        in.GetBits(pendingBit);
    StreamReader::Step step = StreamReader::Step::kBlock;
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!headerRead)
        headerRead = reader.ReadHeader(in);
    else
        step = reader.DecodeBlock(in, &data, &size);
    report.SetSink(ForwardMessage, &context.settings);
    *whole = final || !in.Failed() || in.SourceFailed();
    if (!*whole) {
        report.ClearFailure();
        return true;
    }
    held.PassOn(report);
    if (report.Failed() || (step == StreamReader::Step::kBlock && !Pass(data, size)))
        return false;
    ended = step == StreamReader::Step::kEnd;
    const uint64_t used = in.BitPosition();
    Forget(static_cast<size_t>(used / 8));
    pendingBit = static_cast<int>(used % 8);
    return true;
}

// Decodes what the input at hand holds. A step whose data is not all here
// is dropped and tried again once twice as much input has come, so the
// work stays within twice a block's.
sv_status sv_decoder::Push(bool final)
{
    while (!ended && !context.report.Failed()) {
        if (!final && pending.size() < retryAt)
            break;
        bool whole = true;
        if (!TryStep(final, &whole))
            break;
        if (!whole) {
            retryAt = pending.size() * 2 + 1;
            break;
        }
        retryAt = 0;
    }
    return context.Status();
}

sv_status sv_decoder_write(sv_decoder* decoder, const void* data, size_t size)
{
    return decoder->context.Guard([&] {
        if (!decoder->ended && !decoder->context.report.Failed() &&
            decoder->Take(static_cast<const uint8_t*>(data), size))
            decoder->Push(false);
    });
}

sv_status sv_decoder_finish(sv_decoder* decoder)
{
    return decoder->context.Guard([&] { decoder->Push(true); });
}

uint64_t sv_decoder_damaged_blocks(const sv_decoder* decoder)
{
    return decoder->reader.DamagedBlocks();
}

const char* sv_decoder_error(const sv_decoder* decoder)
{
    return decoder->context.Error();
}

void sv_decoder_free(sv_decoder* decoder)
{
    delete decoder;
}

// ---- Archive members ----

namespace {

void ToMember(const MemberHeader& h, sv_member* member)
{
    member->offset = h.Offset;
    member->header_size = static_cast<uint32_t>(h.HeaderSize);
    member->arc_size = static_cast<uint32_t>(h.ArcSize);
    member->name = h.Name.data();
    member->name_size = static_cast<uint32_t>(h.Name.size());
    member->file_size = static_cast<uint32_t>(h.FileSize);
    member->method = h.Algo;
    member->delta = h.Delta;
    member->crc = h.FileCRC;
}

MemberHeader FromMember(const sv_member& m)
{
    MemberHeader h;
    h.Offset = m.offset;
    h.HeaderSize = static_cast<int>(m.header_size);
    h.ArcSize = m.arc_size;
    h.Name.assign(m.name != nullptr ? m.name : "", m.name_size);
    h.FileSize = m.file_size;
    h.Algo = m.method;
    h.Delta = m.delta;
    h.FileCRC = m.crc;
    return h;
}

// A member's refusal, as the status and text of `report`.
bool CheckMember(Report& report, const sv_settings& s, uint64_t size, size_t nameSize)
{
    if (AlgoName(s.method) == nullptr)
        return report.Fail(Status::kBadArgument, "Unknown algorithm %d", s.method);
    if (const char* const reason = MemberRefusal(size, nameSize, ToBlockSettings(s), s.delta))
        return report.Fail(size > kMaxMemberSize || s.method == SV_BWT ? Status::kTooLarge : Status::kBadArgument,
                           "%s", reason);
    if (s.delta < -1)
        return report.Fail(Status::kBadArgument, "delta distance %d", s.delta);
    return true;
}

}  // namespace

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
