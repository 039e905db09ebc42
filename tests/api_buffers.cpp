// SPDX-License-Identifier: MIT
// The public interface through the caller's buffers: the stream calls give
// the callbacks' bytes with any room and any cut of the input, hold no more
// than about a block, and end as the callbacks do; the one-shot calls and
// the bound on a stream's size.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api_util.h"
#include "hostile_util.h"
#include "sorvanne.h"
#include "test_util.h"

namespace {

constexpr size_t kBlock = 2097152;

struct Streamed {
    sv_status status;
    Bytes out;
    std::string error;
    uint64_t damaged = 0;
    // Whenever a call took input: the input taken so far and the output
    // given so far, after the call.
    std::vector<std::pair<size_t, size_t>> taking;
};

// Runs `step` (sv_encoder_stream or sv_decoder_stream) over `input` in
// pieces of `piece` bytes, with `room` bytes of output room per call.
template <typename Object, typename Step>
Streamed RunStream(Object* object, Step step, const Bytes& input, size_t piece, size_t room)
{
    Streamed s;
    Bytes buffer(room);
    sv_in_buffer in{input.data(), 0, 0};
    s.status = SV_OK;
    while (s.status == SV_OK) {
        if (in.pos == in.size)
            in.size = std::min(input.size(), in.size + piece);
        sv_out_buffer out{buffer.data(), room, 0};
        const size_t before = in.pos;
        s.status = step(object, &in, &out, in.size == input.size());
        s.out.insert(s.out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(out.pos));
        if (in.pos != before)
            s.taking.emplace_back(in.pos, s.out.size());
    }
    return s;
}

Streamed EncodeStream(const Bytes& input, const sv_settings& settings, size_t piece, size_t room)
{
    sorvanne::Encoder e(sv_encoder_new(&settings, nullptr, nullptr));
    Streamed s = RunStream(e.get(), sv_encoder_stream, input, piece, room);
    s.error = sv_encoder_error(e.get());
    return s;
}

Streamed DecodeStream(const Bytes& stream, size_t piece, size_t room, bool concatenated = false)
{
    const sv_settings settings = Settings(SV_LZH);
    sorvanne::Decoder d(sv_decoder_new(&settings, nullptr, nullptr));
    if (concatenated) {
        EXPECT_EQ(sv_decoder_set_concatenated(d.get(), 1), SV_OK);
    }
    Streamed s = RunStream(d.get(), sv_decoder_stream, stream, piece, room);
    s.error = sv_decoder_error(d.get());
    s.damaged = sv_decoder_damaged_blocks(d.get());
    return s;
}

// The buffer calls write what the callbacks write, and read it back, with
// room for one byte at a time or a megabyte, the input in any pieces, on
// one thread or several.
TEST(ApiBuffers, TheBytesAreTheCallbacksWithAnyRoom)
{
    const Bytes large = RepeatedData(2 * kBlock + 333);
    const Bytes small = ReadDataFile("grammar.lsp");
    struct Case {
        int method;
        const Bytes* input;
        int threads;
    };
    for (const Case& c : {Case{SV_STORE, &large, 1}, Case{SV_LZH, &large, 1}, Case{SV_LZH, &large, 3},
                          Case{SV_BWT, &small, 1}, Case{SV_PPM, &small, 1}}) {
        sv_settings s = Settings(c.method);
        s.threads = c.threads;
        s.delta = c.method == SV_STORE ? 0 : -1;
        const Bytes expected = Crunch(*c.input, s);
        const std::string what = std::string(sv_method_name(c.method)) + " on " + std::to_string(c.threads);
        for (const auto& [piece, room] : std::vector<std::pair<size_t, size_t>>{{1 << 20, 1}, {65536 + 7, 1 << 20}}) {
            const Streamed encoded = EncodeStream(*c.input, s, piece, room);
            EXPECT_EQ(encoded.status, SV_STREAM_END) << what << ": " << encoded.error;
            EXPECT_TRUE(encoded.out == expected) << what << ", room " << room;
            const Streamed decoded = DecodeStream(expected, piece, room);
            EXPECT_EQ(decoded.status, SV_STREAM_END) << what << ": " << decoded.error;
            EXPECT_TRUE(decoded.out == *c.input) << what << ", room " << room;
        }
    }
    // Byte by byte in, byte by byte out.
    const Bytes stream = Crunch(small, Settings(SV_PPM));
    EXPECT_EQ(EncodeStream(small, Settings(SV_PPM), 1, 1).out, stream);
    EXPECT_EQ(DecodeStream(stream, 1, 1).out, small);
}

// Input is taken only once the output made from what came before has
// been given out: STORE's output, the size of its input, shows how far
// ahead the input may run. Coding, at most the block being filled and the
// block being coded; decoding, the input of the block being decoded,
// taken as pushed input is, in steps that double (twice the block at
// most, and a piece).
TEST(ApiBuffers, NoMoreThanAboutABlockIsHeld)
{
    const Bytes input = RandomBytes(5 * kBlock, 7);
    const sv_settings s = Settings(SV_STORE);
    const Streamed encoded = EncodeStream(input, s, input.size(), 4096);
    ASSERT_EQ(encoded.status, SV_STREAM_END);
    for (const auto& [taken, given] : encoded.taking)
        EXPECT_LE(taken, given + 2 * kBlock) << "taken " << taken << ", given " << given;
    const Streamed decoded = DecodeStream(encoded.out, encoded.out.size(), 4096);
    ASSERT_EQ(decoded.status, SV_STREAM_END);
    ASSERT_TRUE(decoded.out == input);
    for (const auto& [taken, given] : decoded.taking)
        EXPECT_LE(taken, given + 2 * kBlock + 65536) << "taken " << taken << ", given " << given;

    // Eight blocks of zeros take a few hundred bytes: decoded within a
    // limit that holds the output of one block, and not of all of them.
    const Bytes zeros(8 * kBlock, 0);
    const Bytes tiny = Crunch(zeros, Settings(SV_LZH));
    ASSERT_LT(tiny.size(), 65536u);
    sv_settings limited = Settings(SV_LZH);
    limited.memory_limit = 4 * kBlock;
    sorvanne::Decoder d(sv_decoder_new(&limited, nullptr, nullptr));
    const Streamed within = RunStream(d.get(), sv_decoder_stream, tiny, tiny.size(), 1 << 16);
    EXPECT_EQ(within.status, SV_STREAM_END) << sv_decoder_error(d.get());
    EXPECT_TRUE(within.out == zeros);
}

// The end of the stream calls: SV_STREAM_END again for a call that asks
// nothing more; input after the end, an end taken back, or buffers whose
// positions lie outside them are refused.
TEST(ApiBuffers, TheEndAndTheBuffersAreKept)
{
    const Bytes input = ToBytes("some input");
    sorvanne::Encoder e(sv_encoder_new(nullptr, nullptr, nullptr));
    uint8_t room[64];
    sv_in_buffer in{input.data(), input.size(), 0};
    sv_out_buffer out{room, sizeof room, 0};
    EXPECT_EQ(sv_encoder_stream(e.get(), &in, &out, 0), SV_OK);
    EXPECT_EQ(in.pos, input.size());
    EXPECT_EQ(out.pos, 0u) << "the block is not full yet";
    EXPECT_EQ(sv_encoder_stream(e.get(), &in, &out, 1), SV_STREAM_END);
    const size_t length = out.pos;
    EXPECT_EQ(sv_encoder_stream(e.get(), &in, &out, 1), SV_STREAM_END);
    EXPECT_EQ(out.pos, length);
    EXPECT_EQ(sv_encoder_stream(e.get(), &in, &out, 0), SV_WRONG_STATE);
    sv_in_buffer more{input.data(), input.size(), 0};
    EXPECT_EQ(sv_encoder_stream(e.get(), &more, &out, 1), SV_WRONG_STATE);
    EXPECT_EQ(more.pos, 0u);
    EXPECT_EQ(Bytes(room, room + length), Crunch(input, Settings(SV_LZH)));

    sorvanne::Decoder d(sv_decoder_new(nullptr, nullptr, nullptr));
    sv_in_buffer stream{room, length, 0};
    uint8_t back[64];
    sv_out_buffer restored{back, sizeof back, 0};
    EXPECT_EQ(sv_decoder_stream(d.get(), &stream, &restored, 0), SV_STREAM_END) << "the end bit tells";
    EXPECT_EQ(Bytes(back, back + restored.pos), input);
    EXPECT_EQ(sv_decoder_stream(d.get(), &stream, &restored, 0), SV_STREAM_END);

    sorvanne::Encoder other(sv_encoder_new(nullptr, nullptr, nullptr));
    sv_in_buffer past{input.data(), 2, 3};
    sv_out_buffer fine{room, sizeof room, 0};
    EXPECT_EQ(sv_encoder_stream(other.get(), &past, &fine, 0), SV_BAD_ARGUMENT);
    sv_in_buffer nothing{nullptr, 5, 0};
    EXPECT_EQ(sv_encoder_stream(other.get(), &nothing, &fine, 0), SV_BAD_ARGUMENT);
    EXPECT_EQ(sv_encoder_stream(other.get(), nullptr, &fine, 0), SV_BAD_ARGUMENT);
    sv_in_buffer none{nullptr, 0, 0};
    sv_out_buffer full{nullptr, 0, 0};
    EXPECT_EQ(sv_encoder_stream(other.get(), &none, &full, 1), SV_OK) << "no room for the header";
}

// Damage ends the stream calls as it ends the callbacks: a damaged block
// passes on what was recovered and ends in SV_DAMAGED without a text, a
// stream cut short ends in SV_DAMAGED with its text once the end is given.
TEST(ApiBuffers, DamageEndsInSvDamaged)
{
    const Bytes input = ReadDataFile("grammar.lsp");
    Bytes stream = Crunch(input, Settings(SV_STORE));
    stream[2579] ^= 1 << 2;
    for (const size_t room : {size_t{1}, size_t{1} << 20}) {
        const Streamed d = DecodeStream(stream, 1000, room);
        EXPECT_EQ(d.status, SV_DAMAGED) << room;
        EXPECT_EQ(d.error, "");
        EXPECT_EQ(d.damaged, 1u);
        EXPECT_EQ(d.out.size(), input.size()) << "the block is passed on";
        EXPECT_EQ(d.out, Pull(stream).out);
    }
    const Bytes cut(stream.begin(), stream.begin() + 3000);
    const Streamed c = DecodeStream(cut, 1000, 100);
    EXPECT_EQ(c.status, SV_DAMAGED);
    EXPECT_EQ(c.error, Pull(cut).error);
    EXPECT_NE(c.error, "");
}

// Concatenated streams come out one after another; the input's end tells
// that the last one has come.
TEST(ApiBuffers, ConcatenatedStreams)
{
    const Bytes a = ReadDataFile("fields.c");
    const Bytes b = ReadDataFile("xargs.1");
    Bytes both = Crunch(a, Settings(SV_BWT));
    const Bytes second = Crunch(b, Settings(SV_PPM));
    both.insert(both.end(), second.begin(), second.end());
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    for (const size_t piece : {size_t{1}, size_t{4093}, both.size()}) {
        const Streamed d = DecodeStream(both, piece, 777, true);
        EXPECT_EQ(d.status, SV_STREAM_END) << d.error;
        EXPECT_EQ(d.out, expected) << piece;
        EXPECT_EQ(DecodeStream(both, piece, 777).out, a) << "without asking, the first stream only";
    }
}

TEST(ApiOneShot, BuffersOfTheRightSizeAndTooSmall)
{
    const Bytes input = ReadDataFile("cp.html");
    for (const int method : {SV_STORE, SV_LZH, SV_BWT, SV_PPM}) {
        const sv_settings s = Settings(method);
        const Bytes expected = Crunch(input, s);
        Bytes out(sv_encode_bound(method, input.size()));
        size_t written = 0;
        ASSERT_EQ(sv_encode_buffer(&s, input.data(), input.size(), out.data(), out.size(), &written), SV_OK);
        out.resize(written);
        EXPECT_EQ(out, expected) << method;
        EXPECT_EQ(sv_encode_buffer(&s, input.data(), input.size(), out.data(), written - 1, &written), SV_TOO_LARGE);
        EXPECT_EQ(written, expected.size() - 1) << "filled as far as it goes";

        Bytes back(input.size());
        EXPECT_EQ(sv_decode_buffer(nullptr, expected.data(), expected.size(), back.data(), back.size(), &written), SV_OK);
        EXPECT_EQ(written, input.size());
        EXPECT_EQ(back, input) << method;
        EXPECT_EQ(sv_decode_buffer(nullptr, expected.data(), expected.size(), back.data(), back.size() - 1, nullptr),
                  SV_TOO_LARGE);
    }
    // The empty input, and a stream followed by other bytes.
    uint8_t out[16];
    size_t written = 99;
    EXPECT_EQ(sv_encode_buffer(nullptr, nullptr, 0, out, sizeof out, &written), SV_OK);
    EXPECT_EQ(Bytes(out, out + written), (Bytes{'S', 'C', 'r', '1', 0x00}));
    const uint8_t trailing[] = {'S', 'C', 'r', '1', 0x00, 'x', 'y'};
    EXPECT_EQ(sv_decode_buffer(nullptr, trailing, sizeof trailing, out, 0, &written), SV_OK);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(sv_decode_buffer(nullptr, "garbage", 7, out, sizeof out, &written), SV_DAMAGED);
}

// The bound holds for the data that takes the most (random bytes), for
// data that was coded already and for text, with every method at every
// level, order and filter, from the empty input to several blocks.
TEST(ApiBound, HoldsForEveryMethodAndSetting)
{
    const Bytes text = RepeatedData(100'000);
    const Bytes random = RandomBytes(100'000, 99);
    const Bytes coded = Crunch(RepeatedData(300'000), Settings(SV_BWT));
    for (const int method : {SV_STORE, SV_LZH, SV_BWT, SV_PPM}) {
        for (int level = SV_LEVEL_MIN; level <= SV_LEVEL_MAX; level++) {
            for (const Bytes* data : {&text, &random, &coded}) {
                std::vector<size_t> sizes = {0, 1, 300, 20'000};
                if (level == SV_LEVEL_MIN || level == SV_LEVEL_DEFAULT || level == SV_LEVEL_MAX)
                    sizes.push_back(100'000);
                for (const size_t size : sizes) {
                    sv_settings s = Settings(method);
                    s.level = level;
                    s.order = method == SV_PPM ? (level % 3 == 0 ? 15 : level) : 3;
                    s.merge_blocks = level % 2;
                    s.delta = level == 9 ? -1 : 0;
                    const Bytes part(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(size));
                    EXPECT_LE(Crunch(part, s).size(), sv_encode_bound(method, size))
                        << sv_method_name(method) << " level " << level << ", " << size << " bytes";
                }
            }
        }
    }
    EXPECT_EQ(sv_encode_bound(4, 100), 0u);
    EXPECT_EQ(sv_encode_bound(SV_PPM, SIZE_MAX), SIZE_MAX);
    EXPECT_EQ(sv_encode_bound(SV_STORE, SIZE_MAX / 2), SIZE_MAX / 2 + (SIZE_MAX / 2 / kBlock + 1) * 9 + 5)
        << "STORE: each block's frame and padding, and the stream's header and end";
}

// The largest block and several of them, where the blocks' frames and the
// methods' tables add up.
TEST(ApiBound, HoldsForFullBlocks)
{
    const Bytes random = RandomBytes(2 * kBlock + 5000, 3);
    const Bytes text = RepeatedData(2 * kBlock + 5000);
    for (const int method : {SV_STORE, SV_LZH, SV_BWT, SV_PPM}) {
        for (const Bytes* data : {&random, &text}) {
            // PPM, the slowest, takes the largest block alone, of the data
            // that takes it the most.
            if (method == SV_PPM && data != &random)
                continue;
            const size_t size = method == SV_PPM ? kBlock : data->size();
            sv_settings s = Settings(method);
            s.threads = 0;
            s.order = 15;
            const Bytes part(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_LE(Crunch(part, s).size(), sv_encode_bound(method, size)) << sv_method_name(method);
        }
    }
}

}  // namespace
