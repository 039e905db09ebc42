// SPDX-License-Identifier: MIT
// The public interface: C functions over the library's contexts. Each
// object owns one report (its messages, its failure, its memory budget) and
// the coders it needs; nothing is shared between objects. Here the types
// and statuses are converted, and the order of the calls is kept; the
// containers do the work. The archive's functions are in archive.cpp.
#include "sorvanne.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "api/context.h"
#include "block/block_coder.h"
#include "containers/caller_buffers.h"
#include "containers/stream_reader.h"
#include "containers/stream_writer.h"
#include "foundation/report.h"
#include "framing/stream_block.h"

#ifndef SORVANNE_VERSION
#define SORVANNE_VERSION "0.0.0"
#endif

// ---- Versions, statuses, settings ----

const char* sv_version(void)
{
    return SORVANNE_VERSION;
}

unsigned sv_version_number(void)
{
    return SV_VERSION_NUMBER;
}

const char* sv_status_name(sv_status status)
{
    static constexpr const char* kNames[] = {
        "SV_OK",           "SV_DAMAGED",      "SV_NO_MEMORY",   "SV_MEMORY_LIMIT", "SV_TOO_LARGE",
        "SV_BAD_ARGUMENT", "SV_READ_FAILED",  "SV_WRITE_FAILED", "SV_WRONG_STATE", "SV_STREAM_END",
    };
    const auto index = static_cast<size_t>(status);
    return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : nullptr;
}

void sv_settings_init_size(sv_settings* settings, size_t size)
{
    if (settings == nullptr || size < sizeof settings->size)
        return;
    sv_settings defaults{};
    defaults.method = SV_LZH;
    defaults.order = -1;
    defaults.memory_limit = SV_MEMORY_LIMIT_DEFAULT;
    defaults.threads = 1;
    defaults.level = SV_LEVEL_DEFAULT;
    // A struct of another size keeps it, which every function then refuses.
    memset(settings, 0, size);
    memcpy(settings, &defaults, size < sizeof defaults ? size : sizeof defaults);
    settings->size = size;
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

namespace {

bool BadPiece(const void* data, size_t size)
{
    return data == nullptr && size > 0;
}

bool BadBuffers(const sv_in_buffer* in, const sv_out_buffer* out)
{
    return in == nullptr || out == nullptr || in->pos > in->size || out->pos > out->size ||
        BadPiece(in->src, in->size) || BadPiece(out->dst, out->size);
}

// A step of the caller's buffers, run under the object's guard; their
// positions move on with what was taken and given.
template <typename Buffers>
BufferStep RunStep(Context& context, Buffers& buffers, sv_in_buffer* in, sv_out_buffer* out, bool end)
{
    size_t taken = in->pos;
    size_t given = out->pos;
    const StepBuffers b{static_cast<const uint8_t*>(in->src), in->size, &taken, static_cast<uint8_t*>(out->dst),
                        out->size, &given};
    // A heap that refuses inside the step leaves it to the next one to give
    // out what is held, and then the failure.
    BufferStep step = BufferStep::kMore;
    context.Guard([&] { step = buffers.Step(b, end); });
    in->pos = taken;
    out->pos = given;
    return step;
}

}  // namespace

// ---- Crunched stream: encoder ----

struct sv_encoder {
    sv_encoder(const sv_settings* s, sv_write_fn write, void* user)
        : context(s),
          target{write, user},
          stream{ToBlockSettings(context.settings), context.settings.delta, context.threads}
    {
        if (write != nullptr)
            writer = std::make_unique<StreamWriter>(context.report, stream, WriteToTarget, &target);
        else
            buffers = std::make_unique<CallerBufferWriter>(context.report, stream);
    }
    const StreamWriter& Writer() const { return writer != nullptr ? *writer : buffers->Writer(); }
    // The callback calls: wrong for an encoder of the caller's buffers, or
    // after the finish.
    bool Callable() const { return writer != nullptr && !ended; }

    Context context;
    WriteTarget target;
    const StreamSettings stream;
    std::unique_ptr<StreamWriter> writer;          // with a write function
    std::unique_ptr<CallerBufferWriter> buffers;   // without
    bool ended = false;      // finished, or the stream calls have ended
    bool endAsked = false;   // the stream calls were told the input ends
    sv_status last = SV_OK;  // what the stream calls ended with
};

sv_encoder* sv_encoder_new(const sv_settings* settings, sv_write_fn write, void* user)
{
    return NewObject<sv_encoder>(settings, write, user);
}

sv_status sv_encoder_write(sv_encoder* encoder, const void* data, size_t size)
{
    if (encoder == nullptr || BadPiece(data, size))
        return SV_BAD_ARGUMENT;
    if (!encoder->Callable())
        return SV_WRONG_STATE;
    return encoder->context.Guard([&] { encoder->writer->Write(static_cast<const uint8_t*>(data), size); });
}

sv_status sv_encoder_finish(sv_encoder* encoder)
{
    if (encoder == nullptr)
        return SV_BAD_ARGUMENT;
    if (!encoder->Callable())
        return SV_WRONG_STATE;
    encoder->ended = true;
    return encoder->context.Guard([&] { encoder->writer->Finish(); });
}

sv_status sv_encoder_stream(sv_encoder* encoder, sv_in_buffer* in, sv_out_buffer* out, int end)
{
    if (encoder == nullptr || BadBuffers(in, out))
        return SV_BAD_ARGUMENT;
    if (encoder->buffers == nullptr || (encoder->endAsked && end == 0))
        return SV_WRONG_STATE;
    if (encoder->ended)
        return in->pos < in->size ? SV_WRONG_STATE : encoder->last;
    encoder->endAsked = end != 0;
    const BufferStep step = RunStep(encoder->context, *encoder->buffers, in, out, end != 0);
    if (step == BufferStep::kMore)
        return SV_OK;
    encoder->ended = true;
    encoder->last = step == BufferStep::kEnded ? SV_STREAM_END : encoder->context.Status();
    return encoder->last;
}

uint64_t sv_encoder_done(const sv_encoder* encoder)
{
    return encoder != nullptr ? encoder->Writer().Coded() : 0;
}

const char* sv_encoder_error(const sv_encoder* encoder)
{
    return encoder != nullptr ? encoder->context.Error() : "";
}

sv_status sv_encoder_reset(sv_encoder* encoder)
{
    if (encoder == nullptr)
        return SV_BAD_ARGUMENT;
    encoder->context.Reset();
    if (encoder->writer != nullptr)
        encoder->writer->Restart();
    else
        encoder->buffers->Restart();
    encoder->ended = false;
    encoder->endAsked = false;
    encoder->last = SV_OK;
    return SV_OK;
}

void sv_encoder_free(sv_encoder* encoder)
{
    delete encoder;
}

// ---- Crunched stream: decoder ----

struct sv_decoder {
    // How the input comes: the first call of a decoder with a write
    // function decides between pushed and pulled.
    enum class Feed { kUndecided, kPushed, kPulled, kBuffers };

    sv_decoder(const sv_settings* s, sv_write_fn write, void* user) : context(s), target{write, user}
    {
        if (write != nullptr) {
            reader = std::make_unique<StreamReader>(context.report, context.threads, WriteToTarget, &target);
        } else {
            buffers = std::make_unique<CallerBufferReader>(context.report);
            feed = Feed::kBuffers;
        }
    }
    StreamReader& Reader() { return reader != nullptr ? *reader : buffers->Reader(); }
    const StreamReader& Reader() const { return reader != nullptr ? *reader : buffers->Reader(); }
    // Whether a call that feeds the input `way` may come now; it then
    // decides the way.
    bool Feeds(Feed way)
    {
        if (ended || (feed != Feed::kUndecided && feed != way))
            return false;
        feed = way;
        started = true;
        return true;
    }
    // The status of the call that ends the run: damaged blocks, once all
    // that was recovered is passed on, unless the run failed otherwise.
    sv_status Ending(sv_status status) const
    {
        return status == SV_OK && Reader().DamagedBlocks() > 0 ? SV_DAMAGED : status;
    }

    Context context;
    WriteTarget target;
    std::unique_ptr<StreamReader> reader;         // with a write function
    std::unique_ptr<CallerBufferReader> buffers;  // without
    Feed feed = Feed::kUndecided;
    bool started = false;   // input has come
    bool ended = false;     // the run has ended
    bool endAsked = false;  // the stream calls were told the input ends
    sv_status last = SV_OK; // what the stream calls ended with
};

sv_decoder* sv_decoder_new(const sv_settings* settings, sv_write_fn write, void* user)
{
    return NewObject<sv_decoder>(settings, write, user);
}

sv_status sv_decoder_read_header(sv_decoder* decoder, sv_read_fn read, void* user)
{
    if (decoder == nullptr || read == nullptr)
        return SV_BAD_ARGUMENT;
    if (!decoder->Feeds(sv_decoder::Feed::kPulled))
        return SV_WRONG_STATE;
    return decoder->context.Guard([&] { decoder->reader->ReadHeader(read, user); });
}

int sv_decoder_method(const sv_decoder* decoder)
{
    return decoder != nullptr ? decoder->Reader().Method() : -1;
}

sv_status sv_decoder_run(sv_decoder* decoder, sv_read_fn read, void* user)
{
    if (decoder == nullptr || read == nullptr)
        return SV_BAD_ARGUMENT;
    if (!decoder->Feeds(sv_decoder::Feed::kPulled))
        return SV_WRONG_STATE;
    decoder->ended = true;
    return decoder->Ending(decoder->context.Guard([&] { decoder->reader->Run(read, user); }));
}

sv_status sv_decoder_write(sv_decoder* decoder, const void* data, size_t size)
{
    if (decoder == nullptr || BadPiece(data, size))
        return SV_BAD_ARGUMENT;
    if (!decoder->Feeds(sv_decoder::Feed::kPushed))
        return SV_WRONG_STATE;
    return decoder->context.Guard(
        [&] { decoder->reader->Push(static_cast<const uint8_t*>(data), size, false); });
}

sv_status sv_decoder_finish(sv_decoder* decoder)
{
    if (decoder == nullptr)
        return SV_BAD_ARGUMENT;
    if (!decoder->Feeds(sv_decoder::Feed::kPushed))
        return SV_WRONG_STATE;
    decoder->ended = true;
    return decoder->Ending(decoder->context.Guard([&] { decoder->reader->Push(nullptr, 0, true); }));
}

sv_status sv_decoder_stream(sv_decoder* decoder, sv_in_buffer* in, sv_out_buffer* out, int end)
{
    if (decoder == nullptr || BadBuffers(in, out))
        return SV_BAD_ARGUMENT;
    if (decoder->buffers == nullptr || (decoder->endAsked && end == 0))
        return SV_WRONG_STATE;
    if (decoder->ended)
        return decoder->last;
    decoder->started = true;
    decoder->endAsked = end != 0;
    const BufferStep step = RunStep(decoder->context, *decoder->buffers, in, out, end != 0);
    if (step == BufferStep::kMore)
        return SV_OK;
    decoder->ended = true;
    decoder->last = step == BufferStep::kEnded ? decoder->Ending(SV_OK) : decoder->context.Status();
    if (decoder->last == SV_OK)
        decoder->last = SV_STREAM_END;
    return decoder->last;
}

uint64_t sv_decoder_done(const sv_decoder* decoder)
{
    return decoder != nullptr ? decoder->Reader().Done() : 0;
}

sv_status sv_decoder_set_concatenated(sv_decoder* decoder, int on)
{
    if (decoder == nullptr)
        return SV_BAD_ARGUMENT;
    if (decoder->started)
        return SV_WRONG_STATE;
    decoder->Reader().SetConcatenated(on != 0);
    return SV_OK;
}

uint64_t sv_decoder_trailing(const sv_decoder* decoder)
{
    return decoder != nullptr ? decoder->Reader().Trailing() : 0;
}

uint64_t sv_decoder_damaged_blocks(const sv_decoder* decoder)
{
    return decoder != nullptr ? decoder->Reader().DamagedBlocks() : 0;
}

const char* sv_decoder_error(const sv_decoder* decoder)
{
    return decoder != nullptr ? decoder->context.Error() : "";
}

sv_status sv_decoder_reset(sv_decoder* decoder)
{
    if (decoder == nullptr)
        return SV_BAD_ARGUMENT;
    decoder->context.Reset();
    if (decoder->reader != nullptr) {
        decoder->reader->Restart();
        decoder->feed = sv_decoder::Feed::kUndecided;
    } else {
        decoder->buffers->Restart();
    }
    decoder->started = false;
    decoder->ended = false;
    decoder->endAsked = false;
    decoder->last = SV_OK;
    return SV_OK;
}

void sv_decoder_free(sv_decoder* decoder)
{
    delete decoder;
}

// ---- Crunched stream: one shot ----

size_t sv_encode_bound(int method, size_t size)
{
    const uint64_t bound = MaxStreamBytes(method, size);
    return bound > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bound);
}

namespace {

// Runs the stream calls of `object` over the whole input at once. With the
// end given, a call goes as far as the room lets it: one that returns SV_OK
// and moves nothing has output that does not fit (SV_TOO_LARGE).
template <typename Object, typename Step>
sv_status OneShot(Object* object, Step step, const void* data, size_t size, void* out, size_t capacity,
                  size_t* written)
{
    sv_in_buffer in{data, size, 0};
    sv_out_buffer to{out, capacity, 0};
    sv_status status = SV_NO_MEMORY;
    for (size_t moved = 1; object != nullptr && moved > 0;) {
        const size_t before = in.pos + to.pos;
        status = step(object, &in, &to, 1);
        moved = status == SV_OK ? in.pos + to.pos - before : 0;
    }
    if (written != nullptr)
        *written = to.pos;
    if (status == SV_OK)
        return SV_TOO_LARGE;
    return status == SV_STREAM_END ? SV_OK : status;
}

}  // namespace

sv_status sv_encode_buffer(const sv_settings* settings, const void* data, size_t size, void* out, size_t capacity,
                           size_t* written)
{
    const std::unique_ptr<sv_encoder, sorvanne::Deleter> encoder(sv_encoder_new(settings, nullptr, nullptr));
    return OneShot(encoder.get(), sv_encoder_stream, data, size, out, capacity, written);
}

sv_status sv_decode_buffer(const sv_settings* settings, const void* data, size_t size, void* out, size_t capacity,
                           size_t* written)
{
    const std::unique_ptr<sv_decoder, sorvanne::Deleter> decoder(sv_decoder_new(settings, nullptr, nullptr));
    return OneShot(decoder.get(), sv_decoder_stream, data, size, out, capacity, written);
}
