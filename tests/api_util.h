// SPDX-License-Identifier: MIT
// The public interface in tests: settings whose messages are collected as
// the programs show them, crunching from memory, decoding pulled or pushed,
// and the comparison of two decodings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "sorvanne.h"
#include "test_util.h"

// Messages as the programs frame them.
inline void CollectMessage(void* user, sv_message_kind kind, const char* text)
{
    std::string& out = *static_cast<std::string*>(user);
    if (kind == SV_MESSAGE_WARNING)
        out += std::string("WARNING : ") + text + "...\n";
    else if (kind == SV_MESSAGE_ERROR)
        out += std::string("ERROR : ") + text + " !\n";
    else
        out += text;
}

inline int AppendBytes(void* user, const void* data, size_t size)
{
    auto* const out = static_cast<Bytes*>(user);
    const auto* const bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return 0;
}

inline sv_settings Settings(int method, const std::string* messages = nullptr, int verbose = 0)
{
    sv_settings s;
    sv_settings_init(&s);
    s.method = method;
    s.verbose = verbose;
    // No limit: on several threads, a limit has its own line at -v 2.
    s.memory_limit = 0;
    s.message = CollectMessage;
    s.message_user = const_cast<std::string*>(messages);
    if (messages == nullptr)
        s.message = nullptr;
    return s;
}

// Crunches `input` given in pieces of `piece` bytes (0: all at once).
inline Bytes Crunch(const Bytes& input, const sv_settings& s, size_t piece = 0)
{
    Bytes out;
    sorvanne::Encoder e(sv_encoder_new(&s, AppendBytes, &out));
    const size_t step = piece == 0 ? input.size() + 1 : piece;
    for (size_t at = 0; at < input.size(); at += step)
        EXPECT_EQ(sv_encoder_write(e.get(), input.data() + at, std::min(step, input.size() - at)), SV_OK);
    EXPECT_EQ(sv_encoder_finish(e.get()), SV_OK) << sv_encoder_error(e.get());
    return out;
}

struct Decoded {
    sv_status status;
    Bytes out;
    std::string messages;
    uint64_t damaged;
    std::string error;
};

// Bytes in memory, handed over `piece` at a time at most.
struct MemorySource {
    const Bytes* data;
    size_t at = 0;
    size_t piece = SIZE_MAX;
};

inline long ReadPiece(void* user, void* buffer, size_t capacity)
{
    auto* const source = static_cast<MemorySource*>(user);
    const size_t n = std::min({capacity, source->piece, source->data->size() - source->at});
    if (n > 0)
        memcpy(buffer, source->data->data() + source->at, n);
    source->at += n;
    return static_cast<long>(n);
}

// An archive in memory, through positioned writes and reads.
inline int WriteAt(void* user, uint64_t offset, const void* data, size_t size)
{
    auto* const file = static_cast<Bytes*>(user);
    if (file->size() < offset + size)
        file->resize(offset + size);
    if (size > 0)
        memcpy(file->data() + offset, data, size);
    return 0;
}

inline long ReadAt(void* user, uint64_t offset, void* buffer, size_t size)
{
    const auto* const file = static_cast<const Bytes*>(user);
    if (offset >= file->size())
        return 0;
    const size_t n = std::min<size_t>(size, file->size() - offset);
    if (n > 0)
        memcpy(buffer, file->data() + offset, n);
    return static_cast<long>(n);
}

// Decodes by pulling pieces of `piece` bytes, on `threads` threads (0: one
// per core).
inline Decoded Pull(const Bytes& stream, size_t piece = 1 << 20, int verbose = 0, int threads = 0)
{
    Decoded d;
    sv_settings s = Settings(SV_LZH, &d.messages, verbose);
    s.threads = threads;
    sorvanne::Decoder dec(sv_decoder_new(&s, AppendBytes, &d.out));
    MemorySource source{&stream, 0, piece};
    d.status = sv_decoder_run(dec.get(), ReadPiece, &source);
    d.damaged = sv_decoder_damaged_blocks(dec.get());
    d.error = sv_decoder_error(dec.get());
    return d;
}

// Decodes by pushing pieces of `piece` bytes.
inline Decoded Push(const Bytes& stream, size_t piece, int verbose = 0)
{
    Decoded d;
    const sv_settings s = Settings(SV_LZH, &d.messages, verbose);
    sorvanne::Decoder dec(sv_decoder_new(&s, AppendBytes, &d.out));
    d.status = SV_OK;
    for (size_t at = 0; at < stream.size() && d.status == SV_OK; at += piece)
        d.status = sv_decoder_write(dec.get(), stream.data() + at, std::min(piece, stream.size() - at));
    if (d.status == SV_OK)
        d.status = sv_decoder_finish(dec.get());
    d.damaged = sv_decoder_damaged_blocks(dec.get());
    d.error = sv_decoder_error(dec.get());
    return d;
}

// The messages without the line that a decoder on several threads adds at
// -v 2 on the work it did.
inline std::string WithoutCrewCounts(const std::string& messages)
{
    const size_t at = messages.find("Threads = ");
    if (at == std::string::npos)
        return messages;
    return messages.substr(0, at) + messages.substr(messages.find('\n', at) + 1);
}

inline void ExpectSameDecoding(const Decoded& a, const Decoded& b, const std::string& what)
{
    EXPECT_EQ(a.status, b.status) << what;
    EXPECT_EQ(a.out, b.out) << what;
    EXPECT_EQ(WithoutCrewCounts(a.messages), WithoutCrewCounts(b.messages)) << what;
    EXPECT_EQ(a.damaged, b.damaged) << what;
    EXPECT_EQ(a.error, b.error) << what;
}
