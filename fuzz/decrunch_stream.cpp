// SPDX-License-Identifier: MIT
// Fuzz target: decoding a crunched stream of any bytes.
//
// The input is the stream. It is decoded three times through the public
// interface: pulled (sv_decoder_run, with short reads), pushed
// (sv_decoder_write in small pieces, then sv_decoder_finish) and through
// the caller's buffers (sv_decoder_stream, small pieces in and small room
// out). All ways must show the caller the same thing: the status and its
// text, the bytes written, the messages (verbose lines included) and the
// count of damaged blocks. The status must be one that untrusted input may
// end with, and damaged blocks alone end the run with SV_DAMAGED and no
// text.
//
// The last byte of the input sets the piece and read sizes: in a stream it
// is mostly padding after the end bit, so the seeds' meaning stays intact.
// The memory limit bounds what a stream claiming huge blocks may take; a
// stream over it ends with SV_MEMORY_LIMIT, pushed decoding perhaps a block
// earlier than pulled decoding.
#include <algorithm>

#include "fuzz_support.h"

namespace {

struct Outcome {
    sv_status status;
    std::string error;
    FuzzBytes out;
    MessageLog messages;
    uint64_t damaged;
};

sv_decoder* NewDecoder(Outcome& o, uint64_t memoryLimit, bool buffers = false)
{
    sv_settings s = FuzzSettings(&o.messages);
    s.memory_limit = memoryLimit;
    s.verbose = 2;
    sv_decoder* const d = sv_decoder_new(&s, buffers ? nullptr : AppendBytes, &o.out);
    if (d == nullptr)
        FuzzFailure("sv_decoder_new refused");
    return d;
}

void Finish(Outcome& o, sv_decoder* d, sv_status status)
{
    o.status = status;
    o.error = sv_decoder_error(d);
    o.damaged = sv_decoder_damaged_blocks(d);
    sv_decoder_free(d);
}

Outcome Pull(const uint8_t* data, size_t size, size_t readSize, uint64_t memoryLimit)
{
    Outcome o;
    sv_decoder* const d = NewDecoder(o, memoryLimit);
    MemoryInput input{data, size, readSize};
    Finish(o, d, sv_decoder_run(d, ReadMemory, &input));
    return o;
}

// Writes go on while they succeed; finish is called in every case, as a
// caller that does not look at the write statuses would.
Outcome Push(const uint8_t* data, size_t size, size_t pieceSize, uint64_t memoryLimit)
{
    Outcome o;
    sv_decoder* const d = NewDecoder(o, memoryLimit);
    sv_status status = SV_OK;
    for (size_t at = 0; at < size && status == SV_OK; at += pieceSize)
        status = sv_decoder_write(d, data + at, size - at < pieceSize ? size - at : pieceSize);
    const sv_status finished = sv_decoder_finish(d);
    if (finished != status && status != SV_OK)
        FuzzFailure("finish changed the status of a failed write from %d to %d", status, finished);
    Finish(o, d, finished);
    return o;
}

// The input in pieces of `pieceSize` bytes, the output into `roomSize`
// bytes of room at a time; the end is given with the last piece. The
// pending output of a run that ended counts against the limit too.
Outcome Stream(const uint8_t* data, size_t size, size_t pieceSize, size_t roomSize, uint64_t memoryLimit)
{
    Outcome o;
    sv_decoder* const d = NewDecoder(o, memoryLimit, true);
    uint8_t room[64];
    sv_in_buffer in{data, 0, 0};
    sv_status status = SV_OK;
    while (status == SV_OK) {
        if (in.pos == in.size && in.size < size)
            in.size = size - in.size < pieceSize ? size : in.size + pieceSize;
        sv_out_buffer out{room, roomSize, 0};
        status = sv_decoder_stream(d, &in, &out, in.size == size);
        o.out.insert(o.out.end(), room, room + out.pos);
    }
    Finish(o, d, status == SV_STREAM_END ? SV_OK : status);
    return o;
}

void CheckOutcome(const Outcome& o, const char* way)
{
    if (!IsInputStatus(o.status))
        FuzzFailure("%s decoding ended with status %d (%s)", way, o.status, o.error.c_str());
    const bool blocksOnly = o.status == SV_DAMAGED && o.error.empty();
    if ((o.status == SV_OK || blocksOnly) != o.error.empty())
        FuzzFailure("%s decoding: status %d with the text \"%s\"", way, o.status, o.error.c_str());
    if ((o.status == SV_OK && o.damaged > 0) || (blocksOnly && o.damaged == 0))
        FuzzFailure("%s decoding: status %d after %llu damaged blocks", way, o.status,
                    static_cast<unsigned long long>(o.damaged));
    uint64_t errorLines = 0;
    for (const Message& m : o.messages)
        errorLines += m.kind == SV_MESSAGE_ERROR;
    if (errorLines < o.damaged)
        FuzzFailure("%s decoding counts %llu damaged blocks but gave %llu error lines", way,
                    static_cast<unsigned long long>(o.damaged), static_cast<unsigned long long>(errorLines));
}

void CheckSame(const Outcome& pull, const Outcome& push)
{
    if (pull.status != push.status || pull.error != push.error)
        FuzzFailure("pulled: status %d \"%s\"; pushed: status %d \"%s\"", pull.status, pull.error.c_str(),
                    push.status, push.error.c_str());
    if (pull.out != push.out)
        FuzzFailure("pulled and pushed decoding wrote different bytes (%zu and %zu)", pull.out.size(),
                    push.out.size());
    if (pull.messages != push.messages)
        FuzzFailure("pulled and pushed decoding gave different messages (%zu and %zu)", pull.messages.size(),
                    push.messages.size());
    if (pull.damaged != push.damaged)
        FuzzFailure("pulled and pushed decoding counted different damaged blocks");
}

template <typename T>
bool IsPrefix(const std::vector<T>& part, const std::vector<T>& whole)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// Both over the limit: pushing, which holds input as well, may stop at an
// earlier block, never at a later one.
void CheckPushStoppedNoLater(const Outcome& pull, const Outcome& push)
{
    if (!IsPrefix(push.out, pull.out) || !IsPrefix(push.messages, pull.messages) || push.damaged > pull.damaged)
        FuzzFailure("over the memory limit, pushed decoding went further than pulled decoding");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    const size_t pieceSize = 1 + (last & 15);
    const size_t readSize = 1 + (last >> 4) * 37;
    const Outcome pull = Pull(data, size, readSize, kFuzzMemoryLimit);
    CheckOutcome(pull, "pulled");
    Outcome push = Push(data, size, pieceSize, kFuzzMemoryLimit);
    // Pushed input waiting for its step is charged to the limit as well, so
    // a block that just fits when pulled may not fit when pushed; with room
    // for the whole input on top, it must.
    if (push.status == SV_MEMORY_LIMIT && pull.status != SV_MEMORY_LIMIT)
        push = Push(data, size, pieceSize, kFuzzMemoryLimit + size);
    CheckOutcome(push, "pushed");
    if (push.status == SV_MEMORY_LIMIT && pull.status == SV_MEMORY_LIMIT)
        CheckPushStoppedNoLater(pull, push);
    else
        CheckSame(pull, push);
    // The caller's buffers hold what they have no room for, on top of what
    // pushing holds: with room for a block more, the outcome is pushing's.
    const size_t roomSize = 1 + (last >> 2) % 64;
    const Outcome streamed = Stream(data, size, pieceSize, roomSize, kFuzzMemoryLimit + size + (2 << 20));
    CheckOutcome(streamed, "streamed");
    if (push.status != SV_MEMORY_LIMIT && streamed.status != SV_MEMORY_LIMIT)
        CheckSame(push, streamed);
    return 0;
}
