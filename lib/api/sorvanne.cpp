// SPDX-License-Identifier: MIT
// The public interface: C functions over the library's contexts. Each
// object owns one report (its messages, its failure, its memory budget) and
// the coders it needs; nothing is shared between objects. The archive's
// functions are in archive.cpp.
#include "sorvanne.h"

#include <cctype>
#include <new>
#include <string>

#include "api/context.h"
#include "block/block_coder.h"
#include "containers/stream_reader.h"
#include "containers/stream_writer.h"
#include "foundation/report.h"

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
    settings->order = -1;
    settings->threads = 0;
    settings->level = SV_LEVEL_DEFAULT;
}

int sv_method_from_name(const char* name)
{
    if (name == nullptr)
        return -1;
    std::string upper(name);
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    const int id = MethodFromName(upper.c_str());
    return id;
}

const char* sv_method_name(int method)
{
    return MethodName(method);
}

// ---- Crunched stream: encoder ----

struct sv_encoder {
    sv_encoder(const sv_settings& s, sv_write_fn write, void* user)
        : context(s),
          target{write, user},
          writer(context.report, StreamSettings{ToBlockSettings(s), s.delta, context.threads}, WriteToTarget, &target)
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

struct sv_decoder {
    sv_decoder(const sv_settings& s, sv_write_fn write, void* user)
        : context(s), target{write, user}, reader(context.report, context.threads, WriteToTarget, &target)
    {
    }
    Context context;
    WriteTarget target;
    StreamReader reader;
};

sv_decoder* sv_decoder_new(const sv_settings* settings, sv_write_fn write, void* user)
{
    return new (std::nothrow) sv_decoder(*settings, write, user);
}

sv_status sv_decoder_read_header(sv_decoder* decoder, sv_read_fn read, void* user)
{
    decoder->reader.ReadHeader(read, user);
    return decoder->context.Status();
}

int sv_decoder_method(const sv_decoder* decoder)
{
    return decoder->reader.Method();
}

sv_status sv_decoder_run(sv_decoder* decoder, sv_read_fn read, void* user)
{
    return decoder->context.Guard([&] { decoder->reader.Run(read, user); });
}

sv_status sv_decoder_write(sv_decoder* decoder, const void* data, size_t size)
{
    return decoder->context.Guard([&] { decoder->reader.Push(static_cast<const uint8_t*>(data), size, false); });
}

sv_status sv_decoder_finish(sv_decoder* decoder)
{
    return decoder->context.Guard([&] { decoder->reader.Push(nullptr, 0, true); });
}

uint64_t sv_decoder_done(const sv_decoder* decoder)
{
    return decoder->reader.Done();
}

void sv_decoder_set_concatenated(sv_decoder* decoder, int on)
{
    decoder->reader.SetConcatenated(on != 0);
}

uint64_t sv_decoder_trailing(const sv_decoder* decoder)
{
    return decoder->reader.Trailing();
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
