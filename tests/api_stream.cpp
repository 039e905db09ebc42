// SPDX-License-Identifier: MIT
// The public interface for crunched streams: the encoder and both ways of
// feeding the decoder give the bytes and the messages of the programs,
// however the input is cut, and damaged input ends in a status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_util.h"
#include "hostile_util.h"
#include "sorvanne.h"
#include "test_util.h"

namespace {

TEST(ApiStream, TheOutputDoesNotDependOnHowTheInputIsCut)
{
    const Bytes input = RepeatedData(2'300'000);  // two blocks
    for (const int method : {SV_STORE, SV_LZH, SV_BWT, SV_PPM}) {
        const sv_settings s = Settings(method);
        const Bytes whole = Crunch(input, s);
        EXPECT_EQ(Crunch(input, s, 65536 + 7), whole) << method;
        const Decoded pulled = Pull(whole);
        EXPECT_EQ(pulled.status, SV_OK) << pulled.error;
        EXPECT_EQ(pulled.out, input) << method;
        ExpectSameDecoding(Pull(whole, 13), pulled, "pulled in small pieces");
        ExpectSameDecoding(Push(whole, 100'003), pulled, "pushed");
    }
}

TEST(ApiStream, PushingByteByByteGivesTheSameBytesAndMessages)
{
    const Bytes input = ReadDataFile("grammar.lsp");
    for (const int method : {SV_STORE, SV_LZH, SV_BWT, SV_PPM}) {
        std::string crunchMessages;
        sv_settings s = Settings(method, &crunchMessages, 2);
        s.delta = 2;
        const Bytes stream = Crunch(input, s, 1);
        EXPECT_NE(crunchMessages.find("N = 3721\n"), std::string::npos) << crunchMessages;
        const Decoded pulled = Pull(stream, 1 << 20, 2);
        EXPECT_EQ(pulled.out, input);
        EXPECT_NE(pulled.messages.find("CRC = 0x"), std::string::npos) << pulled.messages;
        ExpectSameDecoding(Push(stream, 1, 2), pulled, "byte by byte, method " + std::to_string(method));
    }
}

TEST(ApiStream, EmptyInputIsTheHeaderAndTheEndBit)
{
    const Bytes stream = Crunch({}, Settings(SV_PPM));
    EXPECT_EQ(stream, (Bytes{'S', 'C', 'r', '3', 0x00}));
    EXPECT_EQ(Push(stream, 1).out, Bytes{});
}

// Every cut and many flipped bits end in a status and the same messages
// both ways; a cut stream is damaged, a flip at worst a damaged block.
TEST(ApiStream, DamagedStreamsEndTheSameWayPushedOrPulled)
{
    Bytes input = ReadDataFile("fields.c");
    input.resize(3000);
    for (const int method : {SV_STORE, SV_LZH, SV_BWT, SV_PPM}) {
        sv_settings s = Settings(method);
        s.delta = 1;
        const Bytes stream = Crunch(input, s);
        for (size_t length = 0; length < stream.size(); length += 5) {
            const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
            const Decoded pulled = Pull(cut);
            EXPECT_EQ(pulled.status, SV_DAMAGED) << "cut at " << length;
            ExpectSameDecoding(Push(cut, 97), pulled, "cut at " + std::to_string(length));
        }
        for (size_t bit = 0; bit < 8 * stream.size(); bit += 29) {
            const Bytes flipped = Flipped(stream, bit);
            const Decoded pulled = Pull(flipped);
            EXPECT_TRUE(pulled.status == SV_OK || pulled.status == SV_DAMAGED) << bit;
            if (pulled.status == SV_OK && pulled.out != input) {
                EXPECT_GT(pulled.damaged, 0u) << "bit " << bit;
            }
            ExpectSameDecoding(Push(flipped, 61), pulled, "bit " + std::to_string(bit));
        }
    }
}

TEST(ApiStream, SettingsOutOfRangeFailBeforeAnythingIsWritten)
{
    sv_settings s = Settings(SV_LZH);
    s.delta = 8;
    Bytes out;
    sorvanne::Encoder e(sv_encoder_new(&s, AppendBytes, &out));
    EXPECT_EQ(sv_encoder_write(e.get(), "abc", 3), SV_BAD_ARGUMENT);
    EXPECT_STREQ(sv_encoder_error(e.get()), "Delta distance 8 is out of range (0 to 7)");
    EXPECT_TRUE(out.empty());
    s.delta = 9;
    s.method = SV_STORE;  // STORE has no filter, and no field for it
    EXPECT_EQ(Crunch(ToBytes("abc"), s).size(), 16u);
    s.method = 4;
    sorvanne::Encoder bad(sv_encoder_new(&s, AppendBytes, &out));
    EXPECT_EQ(sv_encoder_finish(bad.get()), SV_BAD_ARGUMENT);
}

int RefuseWrites(void*, const void*, size_t)
{
    return -1;
}

TEST(ApiStream, AFailedWriteEndsTheRun)
{
    const Bytes input = RepeatedData(5'000'000);
    sv_settings s = Settings(SV_STORE);
    sorvanne::Encoder e(sv_encoder_new(&s, RefuseWrites, nullptr));
    EXPECT_EQ(sv_encoder_write(e.get(), input.data(), input.size()), SV_WRITE_FAILED);
    EXPECT_EQ(sv_encoder_finish(e.get()), SV_WRITE_FAILED);

    // One thread reads no further than the block it could not write; more
    // read ahead, and stop as soon.
    const Bytes stream = Crunch(input, Settings(SV_LZH));
    for (const int threads : {1, 2}) {
        s.threads = threads;
        sorvanne::Decoder d(sv_decoder_new(&s, RefuseWrites, nullptr));
        MemorySource source{&stream, 0, 1 << 16};
        EXPECT_EQ(sv_decoder_run(d.get(), ReadPiece, &source), SV_WRITE_FAILED);
        if (threads == 1) {
            EXPECT_LT(source.at, stream.size() / 2) << "stopped at the first block";
        }
    }
}

TEST(ApiStream, TheMemoryLimitHoldsForHostileLengths)
{
    // A block that claims 32 MiB of STORE data over 64 KiB of input.
    HandBits w;
    w.PutBytes(ToBytes("SCr0"));
    w.Put(1, 1);
    w.Put(25, (1u << 25) - 1);
    w.PutBytes(Bytes(65536, 'x'));
    sv_settings s = Settings(SV_LZH);
    s.memory_limit = 8 << 20;
    Bytes out;
    sorvanne::Decoder d(sv_decoder_new(&s, AppendBytes, &out));
    MemorySource source{&w.Data(), 0, 1 << 20};
    EXPECT_EQ(sv_decoder_run(d.get(), ReadPiece, &source), SV_MEMORY_LIMIT);
    EXPECT_NE(std::string(sv_decoder_error(d.get())).find("the limit is 8 MiB"), std::string::npos);
    EXPECT_TRUE(out.empty());
}

// LZH data that ends before its block is full: the bytes made, an error
// line, and the next block decodes.
TEST(ApiStream, AShortBlockIsReportedAndTheNextOneDecodes)
{
    const Bytes good = Crunch(ToBytes("second block"), Settings(SV_LZH));
    HandBits w;
    w.PutBytes(ToBytes("SCr1"));
    w.Put(1, 1);
    w.Put(25, 1000);  // claims 1000 bytes
    w.Put(1, 0);      // LZH data without a code
    w.Put(3, 0);
    w.Put(16, 0x03E8);  // the checksum of 1000 zeros: a fill would pass
    w.Put(16, 0x0001);
    // The rest of the good stream, from its first block on (bit 32).
    for (size_t bit = 32; bit < 8 * good.size(); bit++)
        w.PutBit((good[bit / 8] >> (7 - bit % 8)) & 1);
    const Decoded d = Pull(w.Data());
    EXPECT_EQ(d.status, SV_DAMAGED) << d.error;
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.out, ToBytes("second block"));
    EXPECT_EQ(d.messages, "ERROR : Block of 1000 bytes ends 1000 bytes short !\n");
    EXPECT_EQ(d.damaged, 1u);
}

TEST(ApiNames, MethodsAndVersion)
{
    EXPECT_EQ(sv_method_from_name("ppm"), SV_PPM);
    EXPECT_EQ(sv_method_from_name("Bwt"), SV_BWT);
    EXPECT_EQ(sv_method_from_name("lz"), -1);
    EXPECT_STREQ(sv_method_name(SV_STORE), "STORE");
    EXPECT_EQ(sv_method_name(4), nullptr);
    EXPECT_NE(std::string(sv_version()).find('.'), std::string::npos);
}

// What the write callback sees of the progress: the input of the blocks
// written, never of blocks still in flight on other threads.
struct Progressing {
    Bytes out;
    std::vector<uint64_t> done;
    const sv_encoder* encoder = nullptr;
    const sv_decoder* decoder = nullptr;
};

int RecordProgress(void* user, const void* data, size_t size)
{
    auto* const p = static_cast<Progressing*>(user);
    AppendBytes(&p->out, data, size);
    p->done.push_back(p->encoder != nullptr ? sv_encoder_done(p->encoder) : sv_decoder_done(p->decoder));
    return 0;
}

TEST(ApiStream, DoneCountsTheBlocksWritten)
{
    constexpr uint64_t kBlock = 2'097'152;
    const Bytes input = RepeatedData(3 * kBlock + 1000);
    for (const int threads : {1, 2, 3}) {
        sv_settings s = Settings(SV_BWT);
        s.threads = threads;
        Progressing crunched;
        sorvanne::Encoder e(sv_encoder_new(&s, RecordProgress, &crunched));
        crunched.encoder = e.get();
        ASSERT_EQ(sv_encoder_write(e.get(), input.data(), input.size()), SV_OK);
        ASSERT_EQ(sv_encoder_finish(e.get()), SV_OK);
        EXPECT_EQ(sv_encoder_done(e.get()), input.size());
        ASSERT_FALSE(crunched.done.empty());
        for (size_t k = 0; k < crunched.done.size(); k++) {
            EXPECT_TRUE(crunched.done[k] % kBlock == 0 || crunched.done[k] == input.size()) << crunched.done[k];
            if (k > 0) {
                EXPECT_GE(crunched.done[k], crunched.done[k - 1]);
            }
        }

        Progressing decrunched;
        sorvanne::Decoder d(sv_decoder_new(&s, RecordProgress, &decrunched));
        decrunched.decoder = d.get();
        MemorySource source{&crunched.out, 0, 1 << 20};
        ASSERT_EQ(sv_decoder_run(d.get(), ReadPiece, &source), SV_OK);
        EXPECT_EQ(decrunched.out, input);
        EXPECT_EQ(sv_decoder_done(d.get()), crunched.out.size()) << threads;
        // One write per block, each after its block's bytes were used.
        ASSERT_EQ(decrunched.done.size(), 4u) << threads;
        for (size_t k = 1; k < 4; k++)
            EXPECT_GT(decrunched.done[k], decrunched.done[k - 1]) << threads;
        EXPECT_LT(decrunched.done[2], crunched.out.size()) << threads;

        Progressing pushed;
        sorvanne::Decoder p(sv_decoder_new(&s, RecordProgress, &pushed));
        pushed.decoder = p.get();
        for (size_t at = 0; at < crunched.out.size(); at += 100'000)
            ASSERT_EQ(sv_decoder_write(p.get(), crunched.out.data() + at,
                                       std::min<size_t>(100'000, crunched.out.size() - at)),
                      SV_OK);
        ASSERT_EQ(sv_decoder_finish(p.get()), SV_OK);
        EXPECT_EQ(pushed.done, decrunched.done) << threads;
    }
}

// Decodes `stream` pushed in pieces of `piece` bytes, asking for
// concatenated streams: the output and the bytes counted after them.
std::pair<Bytes, uint64_t> PushConcatenated(const Bytes& stream, size_t piece)
{
    const sv_settings s = Settings(SV_LZH);
    Bytes out;
    sorvanne::Decoder pushed(sv_decoder_new(&s, AppendBytes, &out));
    sv_decoder_set_concatenated(pushed.get(), 1);
    for (size_t at = 0; at < stream.size(); at += piece)
        EXPECT_EQ(sv_decoder_write(pushed.get(), stream.data() + at, std::min(piece, stream.size() - at)), SV_OK);
    EXPECT_EQ(sv_decoder_finish(pushed.get()), SV_OK);
    return {out, sv_decoder_trailing(pushed.get())};
}

// Streams one after another decode as one output when asked for, pushed
// in any pieces or pulled on any number of threads; what follows the last
// one and is no stream is counted. Without asking, all after the first
// stream's end is ignored, as before.
TEST(ApiStream, ConcatenatedStreamsWhenAskedFor)
{
    const Bytes big = RepeatedData(2097152 + 333);
    const Bytes small = ToBytes("small");
    Bytes parts = Crunch({}, Settings(SV_BWT));
    for (const Bytes& part : {Crunch(small, Settings(SV_STORE)), Crunch(small, Settings(SV_PPM))})
        parts.insert(parts.end(), part.begin(), part.end());
    Bytes all = Crunch(big, Settings(SV_LZH));
    all.insert(all.end(), parts.begin(), parts.end());
    Bytes expected = big;
    expected.insert(expected.end(), small.begin(), small.end());
    expected.insert(expected.end(), small.begin(), small.end());
    for (const auto& [tail, trailing] :
         std::vector<std::pair<std::string, uint64_t>>{{"", 0}, {"SCr7", 4}, {"garbage after it", 16}}) {
        Bytes stream = all;
        stream.insert(stream.end(), tail.begin(), tail.end());
        for (const int threads : {1, 2}) {
            sv_settings s = Settings(SV_LZH);
            s.threads = threads;
            Bytes out;
            sorvanne::Decoder pulled(sv_decoder_new(&s, AppendBytes, &out));
            sv_decoder_set_concatenated(pulled.get(), 1);
            MemorySource source{&stream, 0, 4096};
            EXPECT_EQ(sv_decoder_run(pulled.get(), ReadPiece, &source), SV_OK) << tail;
            EXPECT_TRUE(out == expected) << tail << " on " << threads;
            EXPECT_EQ(sv_decoder_trailing(pulled.get()), trailing) << tail;
            EXPECT_EQ(sv_decoder_done(pulled.get()), all.size()) << tail;
        }
        const auto [out, counted] = PushConcatenated(stream, 4093);
        EXPECT_TRUE(out == expected) << tail;
        EXPECT_EQ(counted, trailing) << tail;
        EXPECT_TRUE(Pull(stream).out == big) << "only the first stream, as before";
        EXPECT_TRUE(Push(stream, 1000).out == big);
        // Pushed a byte at a time, every header comes in pieces.
        Bytes few = parts;
        few.insert(few.end(), tail.begin(), tail.end());
        const auto [fewOut, fewCounted] = PushConcatenated(few, 1);
        EXPECT_EQ(fewOut, ToBytes("smallsmall")) << tail;
        EXPECT_EQ(fewCounted, trailing) << tail;
    }
}

}  // namespace
