// The public interface for crunched streams: the encoder and both ways of
// feeding the decoder give the bytes and the messages of the programs,
// however the input is cut, and damaged input ends in a status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostile_util.h"
#include "sorvanne.h"
#include "test_util.h"

namespace {

// Messages as the programs frame them.
void CollectMessage(void* user, sv_message_kind kind, const char* text)
{
    std::string& out = *static_cast<std::string*>(user);
    if (kind == SV_MESSAGE_WARNING)
        out += std::string("WARNING : ") + text + "...\n";
    else if (kind == SV_MESSAGE_ERROR)
        out += std::string("ERROR : ") + text + " !\n";
    else
        out += text;
}

int AppendBytes(void* user, const void* data, size_t size)
{
    auto* const out = static_cast<Bytes*>(user);
    const auto* const bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return 0;
}

sv_settings Settings(int method, const std::string* messages = nullptr, int verbose = 0)
{
    sv_settings s;
    sv_settings_init(&s);
    s.method = method;
    s.verbose = verbose;
    s.message = CollectMessage;
    s.message_user = const_cast<std::string*>(messages);
    if (messages == nullptr)
        s.message = nullptr;
    return s;
}

// Crunches `input` given in pieces of `piece` bytes (0: all at once).
Bytes Crunch(const Bytes& input, const sv_settings& s, size_t piece = 0)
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

struct MemorySource {
    const Bytes* data;
    size_t at;
    size_t piece;
};

long ReadPiece(void* user, void* buffer, size_t capacity)
{
    auto* const source = static_cast<MemorySource*>(user);
    const size_t n = std::min({capacity, source->piece, source->data->size() - source->at});
    if (n > 0)
        memcpy(buffer, source->data->data() + source->at, n);
    source->at += n;
    return static_cast<long>(n);
}

// Decodes by pulling pieces of `piece` bytes.
Decoded Pull(const Bytes& stream, size_t piece = 1 << 20, int verbose = 0)
{
    Decoded d;
    const sv_settings s = Settings(SV_LZH, &d.messages, verbose);
    sorvanne::Decoder dec(sv_decoder_new(&s, AppendBytes, &d.out));
    MemorySource source{&stream, 0, piece};
    d.status = sv_decoder_run(dec.get(), ReadPiece, &source);
    d.damaged = sv_decoder_damaged_blocks(dec.get());
    d.error = sv_decoder_error(dec.get());
    return d;
}

// Decodes by pushing pieces of `piece` bytes.
Decoded Push(const Bytes& stream, size_t piece, int verbose = 0)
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

void ExpectSameDecoding(const Decoded& a, const Decoded& b, const std::string& what)
{
    EXPECT_EQ(a.status, b.status) << what;
    EXPECT_EQ(a.out, b.out) << what;
    EXPECT_EQ(a.messages, b.messages) << what;
    EXPECT_EQ(a.damaged, b.damaged) << what;
    EXPECT_EQ(a.error, b.error) << what;
}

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

    const Bytes stream = Crunch(input, Settings(SV_LZH));
    sorvanne::Decoder d(sv_decoder_new(&s, RefuseWrites, nullptr));
    MemorySource source{&stream, 0, 1 << 16};
    EXPECT_EQ(sv_decoder_run(d.get(), ReadPiece, &source), SV_WRITE_FAILED);
    EXPECT_LT(source.at, stream.size() / 2) << "stopped at the first block";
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
    EXPECT_EQ(d.status, SV_OK) << d.error;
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

}  // namespace
