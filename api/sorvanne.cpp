// The public interface: C functions over the library's contexts. Each
// object owns one report (its messages, its failure, its memory budget) and
// the coders it needs; nothing is shared between objects. The archive's
// functions are in archive.cpp.
#include "sorvanne.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/context.h"
#include "engine/block_coder.h"
#include "formats/decode_crew.h"
#include "formats/stream_format.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"
#include "foundation/worker_pool.h"

#ifndef SORVANNE_VERSION
#define SORVANNE_VERSION "0.0.0"
#endif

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

uint64_t sv_encoder_done(const sv_encoder* encoder)
{
    return encoder->writer.Coded();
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

// "SCr" and the method's digit.
constexpr size_t kHeaderBytes = 4;

struct sv_decoder {
    sv_decoder(const sv_settings& s, sv_write_fn write, void* user)
        : context(s), target{write, user}, reader(context.report)
    {
    }
    ~sv_decoder() { Forget(pending.size()); }

    // The input after a stream's end, as the next one reads it: the bytes
    // read past the end, then the rest of the caller's source.
    struct Replay {
        sv_read_fn read;
        void* user;
        std::vector<uint8_t> held;
        size_t at = 0;
        uint64_t given = 0;  // bytes handed out since the count was reset
        static long Read(void* self, uint8_t* buffer, size_t capacity);
    };

    bool Pass(const uint8_t* data, size_t size);
    static bool PassBlock(void* user, const uint8_t* data, size_t size, uint64_t endBit);
    void ReadHeader(sv_read_fn read, void* user);
    void Run(sv_read_fn read, void* user);
    void RunStream(Replay& input);
    bool NextStream(Replay& input);
    bool Take(const uint8_t* data, size_t size);
    void Forget(size_t bytes);
    sv_status Push(bool final);
    bool TryStep(bool final, bool* whole);
    bool TryNextStream(bool final, bool* whole);

    Context context;
    WriteTarget target;
    StreamReader reader;
    // Push: the input not yet used, from the byte where the next step starts.
    std::vector<uint8_t> pending;
    int pendingBit = 0;  // bits of pending[0] already used
    bool headerRead = false;
    bool ended = false;
    size_t retryAt = 0;      // try again once this much input is at hand
    uint64_t forgotten = 0;  // pushed input used up and dropped
    uint64_t done = 0;       // the input's bytes up to the end of the last block passed
    // Concatenated streams: a stream may follow the end of the last one.
    bool concatenated = false;
    bool between = false;      // push: a stream has ended; what follows is not known yet
    bool counting = false;     // push: what follows is no stream, only counted
    uint64_t streamStart = 0;  // where the current stream starts in the input
    uint64_t trailing = 0;     // bytes after the last stream that are no stream
};

namespace {

// What a stream starts with: "SCr" and a method's digit.
bool IsStreamHeader(const uint8_t* bytes)
{
    return bytes[0] == 'S' && bytes[1] == 'C' && bytes[2] == 'r' && bytes[3] >= '0' && bytes[3] <= '3';
}

}  // namespace

long sv_decoder::Replay::Read(void* self, uint8_t* buffer, size_t capacity)
{
    auto* const input = static_cast<Replay*>(self);
    long got;
    if (input->at < input->held.size()) {
        const size_t left = input->held.size() - input->at;
        const size_t n = left < capacity ? left : capacity;
        memcpy(buffer, input->held.data() + input->at, n);
        input->at += n;
        got = static_cast<long>(n);
    } else {
        got = input->read(input->user, buffer, capacity);
    }
    if (got > 0)
        input->given += static_cast<uint64_t>(got);
    return got;
}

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
    uint8_t header[kHeaderBytes];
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
    Replay input{read, user, {}, 0, 0};
    do
        RunStream(input);
    while (!context.report.Failed() && concatenated && NextStream(input));
}

// Decodes one stream, its header read, from `input`, and leaves in `input`
// what was read past its end.
void sv_decoder::RunStream(Replay& input)
{
    input.given = 0;
    std::vector<uint8_t> rest;
    if (ThreadsFor(context.settings.threads) > 1 && reader.Method() != kStore) {
        DecodeCrew crew(context.report, reader, context.settings.threads);
        crew.Run(Replay::Read, &input, PassBlock, this);
        rest = crew.TakeRest();
    } else {
        BitReader in(Replay::Read, &input, &context.report);
        const uint8_t* data = nullptr;
        size_t size = 0;
        StreamReader::Step step;
        while ((step = reader.DecodeBlock(in, &data, &size)) == StreamReader::Step::kBlock) {
            done = streamStart + kHeaderBytes + (in.BitPosition() + 7) / 8;
            if (!Pass(data, size))
                return;
        }
        if (step != StreamReader::Step::kEnd)
            return;
        in.AlignToByte();
        rest.assign(in.BufferedData(), in.BufferedData() + in.BufferedBytes());
    }
    if (context.report.Failed())
        return;
    streamStart += kHeaderBytes + input.given - rest.size();
    done = streamStart;
    // The held bytes not handed out yet follow those read past the end.
    rest.insert(rest.end(), input.held.begin() + static_cast<std::ptrdiff_t>(input.at), input.held.end());
    input.held = std::move(rest);
    input.at = 0;
}

// After a stream's end: true when another stream follows, its header read;
// otherwise what follows is counted as trailing bytes, to the end.
bool sv_decoder::NextStream(Replay& input)
{
    uint8_t header[kHeaderBytes];
    size_t got = 0;
    long n;
    while (got < sizeof header && (n = Replay::Read(&input, header + got, sizeof header - got)) > 0)
        got += static_cast<size_t>(n);
    if (got == sizeof header && IsStreamHeader(header)) {
        BitReader in(header, got, &context.report);
        return reader.ReadHeader(in);
    }
    trailing = got;
    uint8_t skipped[1 << 16];
    while ((n = Replay::Read(&input, skipped, sizeof skipped)) > 0)
        trailing += static_cast<uint64_t>(n);
    if (n < 0)
        context.report.Fail(Status::kReadFailed, "read error on the input");
    return false;
}

// The crew counts its bits from the end of the header.
bool sv_decoder::PassBlock(void* user, const uint8_t* data, size_t size, uint64_t endBit)
{
    auto* const decoder = static_cast<sv_decoder*>(user);
    decoder->done = decoder->streamStart + kHeaderBytes + (endBit + 7) / 8;
    return decoder->Pass(data, size);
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
    forgotten += bytes;
}

// One step, the header or a block, on the input at hand; *whole is false
// when the input ran out inside it and more may come.
bool sv_decoder::TryStep(bool final, bool* whole)
{
    Report& report = context.report;
    if (between)
        return TryNextStream(final, whole);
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
    done = forgotten + (in.BitPosition() + 7) / 8;
    if (report.Failed() || (step == StreamReader::Step::kBlock && !Pass(data, size)))
        return false;
    ended = step == StreamReader::Step::kEnd;
    const uint64_t used = in.BitPosition();
    Forget(static_cast<size_t>(used / 8));
    pendingBit = static_cast<int>(used % 8);
    if (ended && concatenated) {
        // The end bit's padding, then whatever follows.
        if (pendingBit > 0)
            Forget(1);
        pendingBit = 0;
        ended = false;
        between = true;
    }
    return true;
}

// After a stream's end: the header of the next one, or bytes that are only
// counted, to the end.
bool sv_decoder::TryNextStream(bool final, bool* whole)
{
    if (pending.size() < kHeaderBytes && !final) {
        *whole = false;
        return true;
    }
    between = false;
    if (pending.size() >= kHeaderBytes && IsStreamHeader(pending.data())) {
        headerRead = false;
        return true;
    }
    trailing += pending.size();
    Forget(pending.size());
    counting = true;
    ended = true;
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
        if (decoder->counting)
            decoder->trailing += size;
        else if (!decoder->ended && !decoder->context.report.Failed() &&
                 decoder->Take(static_cast<const uint8_t*>(data), size))
            decoder->Push(false);
    });
}

sv_status sv_decoder_finish(sv_decoder* decoder)
{
    return decoder->context.Guard([&] { decoder->Push(true); });
}

uint64_t sv_decoder_done(const sv_decoder* decoder)
{
    return decoder->done;
}

void sv_decoder_set_concatenated(sv_decoder* decoder, int on)
{
    decoder->concatenated = on != 0;
}

uint64_t sv_decoder_trailing(const sv_decoder* decoder)
{
    return decoder->trailing;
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
