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
#include "containers/stream_decoder.h"
#include "containers/stream_reader.h"
#include "containers/stream_writer.h"
#include "engine/block_coder.h"
#include "foundation/bit_reader.h"
#include "foundation/bit_writer.h"
#include "foundation/report.h"

#ifndef SORVANNE_VERSION
// Exposes the settings, the method names and the stream encoder and decoder as C functions. An
// encoder or decoder handle holds a Context, a WriteTarget and the library object that uses both,
// so output leaves through the caller's write function and failures collect in the report. An
// encoder takes data in pieces and is then finished. A decoder either pulls its input through a
// read function or has it pushed in pieces, followed by a finish.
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
    // Fields not set here stay zero from the line above: no message function, no delta.
    settings->method = SV_LZH;
    settings->order = 3;
    // ThreadsFor turns this into the actual number when a Context is built.
    settings->threads = 0;
}

int sv_method_from_name(const char* name)
{
    if (name == nullptr)
        return -1;
    std::string upper(name);
    // Works on a copy, so "lzh" is looked up as "LZH". The cast to unsigned char matters: toupper
    // is undefined for negative values, which a plain char above 127 may be.
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const int id = AlgoFromName(upper.c_str());
    return id;
}

const char* sv_method_name(int method)
{
    // Null for a number that names no method.
    return AlgoName(method);
}

// ---- Crunched stream: encoder ----

struct sv_encoder {
    sv_encoder(const sv_settings& s, sv_write_fn write, void* user)
        : context(s),
          target{write, user},
          writer(context.report, StreamSettings{ToBlockSettings(s), s.delta, context.threads}, WriteToTarget, &target)
    {
    }
    // The order of these three fields counts: the writer is built from the report and the address
    // of the target, so both must exist before it and outlast it. For the same reason the handle
    // must not be copied or moved.
    Context context;
    WriteTarget target;
    StreamWriter writer;
};

sv_encoder* sv_encoder_new(const sv_settings* settings, sv_write_fn write, void* user)
{
    // Null is the only sign of a failed allocation, as there is no handle yet to ask for an error.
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

    // The input after a stream's end, as the next one reads it: the bytes
    // read past the end, then the rest of the caller's source.
    struct Replay {
        sv_read_fn read;
        void* user;
        std::vector<uint8_t> held;
        size_t at = 0;
        static long Read(void* self, uint8_t* buffer, size_t capacity);
    };

    bool Pass(const uint8_t* data, size_t size);
    static bool PassBlock(void* user, const uint8_t* data, size_t size, uint64_t endBit);
    void ReadHeader(sv_read_fn read, void* user);
    StreamDecoder& Stream();
    void Run(sv_read_fn read, void* user);
    bool NextStream(Replay& input);
    void Push(const uint8_t* data, size_t size, bool final);
    bool TakeHeader(const uint8_t** data, size_t* size, bool final);
    bool Ended();

    Context context;
    WriteTarget target;
    StreamReader reader;
    std::unique_ptr<StreamDecoder> stream;  // once the header is read
    // Push: the header's bytes, until all of them have come.
    uint8_t header[kHeaderBytes] = {};
    size_t headerHeld = 0;
    bool headerRead = false;
    uint64_t done = 0;  // the input's bytes up to the end of the last block passed
    // Concatenated streams: a stream may follow the end of the last one.
    bool concatenated = false;
    bool between = false;      // push: a stream has ended; what follows is not known yet
    bool counting = false;     // what follows is no stream, only counted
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
    if (input->at == input->held.size())
        return input->read(input->user, buffer, capacity);
    const size_t left = input->held.size() - input->at;
    const size_t n = left < capacity ? left : capacity;
    memcpy(buffer, input->held.data() + input->at, n);
    input->at += n;
    return static_cast<long>(n);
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

StreamDecoder& sv_decoder::Stream()
{
    if (stream == nullptr)
        stream = std::make_unique<StreamDecoder>(context.report, reader.Method(), reader.DamageCounter(),
                                                 context.threads, PassBlock, this);
    return *stream;
}

sv_status sv_decoder_run(sv_decoder* decoder, sv_read_fn read, void* user)
{
    return decoder->context.Guard([&] { decoder->Run(read, user); });
}

void sv_decoder::Run(sv_read_fn read, void* user)
{
    if (context.report.Failed() || (!headerRead && (ReadHeader(read, user), !headerRead)))
        return;
    Replay input{read, user, {}, 0};
    for (;;) {
        Stream().Run(Replay::Read, &input);
        if (!Ended() || !concatenated)
            return;
        // What the stream read past its end comes first, then the source.
        std::vector<uint8_t> rest = stream->TakeRest();
        rest.insert(rest.end(), input.held.begin() + static_cast<std::ptrdiff_t>(input.at), input.held.end());
        input.held = std::move(rest);
        input.at = 0;
        stream.reset();
        if (!NextStream(input))
            return;
    }
}

// After a stream's end: true when another stream follows, its header read;
// otherwise what follows is counted as trailing bytes, to the end.
bool sv_decoder::NextStream(Replay& input)
{
    size_t got = 0;
    long n = 0;
    while (got < sizeof header && (n = Replay::Read(&input, header + got, sizeof header - got)) > 0)
        got += static_cast<size_t>(n);
    if (got == sizeof header && IsStreamHeader(header)) {
        BitReader in(header, got, &context.report);
        return reader.ReadHeader(in);
    }
    trailing = got;
    uint8_t skipped[1 << 16];
    while (n > 0 && (n = Replay::Read(&input, skipped, sizeof skipped)) > 0)
        trailing += static_cast<uint64_t>(n);
    if (n < 0)
        context.report.Fail(Status::kReadFailed, "read error on the input");
    return false;
}

// Bits count from the end of the header.
bool sv_decoder::PassBlock(void* user, const uint8_t* data, size_t size, uint64_t endBit)
{
    auto* const decoder = static_cast<sv_decoder*>(user);
    decoder->done = decoder->streamStart + kHeaderBytes + (endBit + 7) / 8;
    return decoder->Pass(data, size);
}

// Whether the stream ended well at its end bit; its padding counts too, and
// the next stream would start after it.
bool sv_decoder::Ended()
{
    if (stream->EndBit() == 0)
        return false;
    done = streamStart + kHeaderBytes + (stream->EndBit() + 7) / 8;
    streamStart = done;
    return !context.report.Failed();
}

// The header is read byte by byte, where the end is no failure. True once
// it was read; *data and *size are then what follows it. Between
// concatenated streams, bytes that do not start a stream are only counted.
bool sv_decoder::TakeHeader(const uint8_t** data, size_t* size, bool final)
{
    const size_t take = sizeof header - headerHeld < *size ? sizeof header - headerHeld : *size;
    if (take > 0)
        memcpy(header + headerHeld, *data, take);
    headerHeld += take;
    *data += take;
    *size -= take;
    if (headerHeld < sizeof header && !final)
        return false;
    if (between && (headerHeld < sizeof header || !IsStreamHeader(header))) {
        counting = true;
        trailing = headerHeld + *size;
        return false;
    }
    between = false;
    BitReader in(header, headerHeld, &context.report);
    headerRead = reader.ReadHeader(in);
    return headerRead;
}

void sv_decoder::Push(const uint8_t* data, size_t size, bool final)
{
    std::vector<uint8_t> rest;
    for (;;) {
        if (counting) {
            trailing += size;
            return;
        }
        if (context.report.Failed() || (stream != nullptr && stream->Ended()))
            return;
        if (!headerRead && !TakeHeader(&data, &size, final))
            return;
        if (size > 0)
            Stream().Push(data, size);
        if (final)
            Stream().Finish();
        if (!Stream().Ended() || !Ended() || !concatenated)
            return;
        // The next stream takes what this one was given past its end.
        rest = stream->TakeRest();
        stream.reset();
        headerRead = false;
        headerHeld = 0;
        between = true;
        data = rest.data();
        size = rest.size();
    }
}

sv_status sv_decoder_write(sv_decoder* decoder, const void* data, size_t size)
{
    return decoder->context.Guard([&] { decoder->Push(static_cast<const uint8_t*>(data), size, false); });
}

sv_status sv_decoder_finish(sv_decoder* decoder)
{
    return decoder->context.Guard([&] { decoder->Push(nullptr, 0, true); });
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
    // The text lives in the handle's report, so read or copy it before sv_decoder_free.
    return decoder->context.Error();
}

void sv_decoder_free(sv_decoder* decoder)
{
    delete decoder;
}
