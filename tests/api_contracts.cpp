// SPDX-License-Identifier: MIT
// The conventions of the public header: damage is a status, calls out of
// order are refused and change nothing, null settings are the defaults,
// structs of a size the library does not know are refused, objects can be
// reset for the next stream, and the defaults are a library's.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api_util.h"
#include "sorvanne.h"
#include "test_util.h"

namespace {

// The stream of the report that damaged data came back as SV_OK: a STORE
// stream of grammar.lsp with bit 2 of byte 2579 flipped.
Bytes DamagedStoreStream()
{
    // STORE keeps the input bytes as they are, so one flipped bit stays one wrong bit in one
    // output byte. With another method the same flip could change everything decoded after it, and
    // the test could not predict the output.
    Bytes stream = Crunch(ReadDataFile("grammar.lsp"), Settings(SV_STORE));
    stream[2579] ^= 1 << 2;
    return stream;
}

TEST(ApiDamage, ADamagedBlockEndsTheRunInSvDamaged)
{
    const Bytes input = ReadDataFile("grammar.lsp");
    const Bytes stream = DamagedStoreStream();
    Bytes expected = input;
    // Four bytes of stream header and four of block frame come before the data, so stream byte
    // 2579 is output byte 2571. The same bit is flipped here because a STORE block is passed on
    // unchanged even when its checksum fails.
    expected[2579 - 4 - 4] ^= 1 << 2;  // behind the header and the block's frame
    // The number of threads must not show in the result: both pulled runs are held against the
    // same expected output and against the same pushed run.
    for (const int threads : {1, 2}) {
        const Decoded pulled = Pull(stream, 1 << 20, 0, threads);
        EXPECT_EQ(pulled.status, SV_DAMAGED);
        EXPECT_EQ(pulled.error, "") << "the stream was read to its end";
        EXPECT_EQ(pulled.damaged, 1u);
        EXPECT_EQ(pulled.out, expected) << "what was recovered is passed on";
        // Searching backwards from position 0 can only match at the very start, so this asks for a
        // prefix. The checksum values that follow in the line are left open.
        EXPECT_EQ(pulled.messages.rfind("ERROR : Bad CRC", 0), 0u) << pulled.messages;
        ExpectSameDecoding(Push(stream, 1000), pulled, "pushed");
    }
    // A write that does not end the run says nothing of the damage yet.
    const sv_settings s = Settings(SV_LZH);
    Bytes out;
    // The settings name LZH while the stream is STORE: the decoder goes by the method in the
    // stream's header. `out` is declared before the decoder and so outlives it, which matters
    // because the decoder holds its address as the callback's user pointer.
    sorvanne::Decoder d(sv_decoder_new(&s, AppendBytes, &out));
    EXPECT_EQ(sv_decoder_write(d.get(), stream.data(), stream.size()), SV_OK);
    EXPECT_EQ(sv_decoder_damaged_blocks(d.get()), 1u);
    EXPECT_EQ(sv_decoder_finish(d.get()), SV_DAMAGED);
    // Output the caller could not take outranks the damage.
    sorvanne::Decoder refusing(sv_decoder_new(&s, [](void*, const void*, size_t) { return 1; }, nullptr));
    MemorySource source{&stream};
    EXPECT_EQ(sv_decoder_run(refusing.get(), ReadPiece, &source), SV_WRITE_FAILED);
}

// Stands in for a real output: `user` points to an int that counts the calls, and the data is
// dropped. Returning 0 tells the library that the bytes were taken; a nonzero value would end the
// run in SV_WRITE_FAILED.
int CountWrites(void* user, const void*, size_t)
{
    ++*static_cast<int*>(user);
    return 0;
}

// Each call out of order: SV_WRONG_STATE, and nothing written.
TEST(ApiMisuse, CallsOutOfOrderAreRefused)
{
    const Bytes stream = Crunch(ToBytes("abc"), Settings(SV_LZH));
    uint8_t room[64];
    sv_in_buffer in{stream.data(), stream.size(), 0};
    sv_out_buffer out{room, sizeof room, 0};
    // One row of the table: `before` brings a fresh pair of objects into some state, and `call` is
    // the step that must then be refused. Both get the encoder and the decoder, so one loop serves
    // rows for either; a row simply ignores the object it does not test.
    struct Case {
        const char* what;
        std::function<sv_status(sv_encoder*, sv_decoder*)> before;
        std::function<sv_status(sv_encoder*, sv_decoder*)> call;
    };
    // For rows where the object is already in the wrong state when made, because it was given a
    // write function and the stream calls need one without.
    const auto nothing = [](sv_encoder*, sv_decoder*) { return SV_OK; };
    MemorySource source{&stream};
    const std::vector<Case> cases = {
        {"a write after the finish", [](sv_encoder* e, sv_decoder*) { return sv_encoder_finish(e); },
         [](sv_encoder* e, sv_decoder*) { return sv_encoder_write(e, "x", 1); }},
        {"a second finish", [](sv_encoder* e, sv_decoder*) { return sv_encoder_finish(e); },
         [](sv_encoder* e, sv_decoder*) { return sv_encoder_finish(e); }},
        {"the stream calls on an encoder with a write function", nothing,
         [&](sv_encoder* e, sv_decoder*) { return sv_encoder_stream(e, &in, &out, 1); }},
        {"the stream calls on a decoder with a write function", nothing,
         [&](sv_encoder*, sv_decoder* d) { return sv_decoder_stream(d, &in, &out, 1); }},
        {"pushing after pulling", [&](sv_encoder*, sv_decoder* d) { return sv_decoder_read_header(d, ReadPiece, &source); },
         [&](sv_encoder*, sv_decoder* d) { return sv_decoder_write(d, stream.data(), stream.size()); }},
        {"pulling after pushing", [&](sv_encoder*, sv_decoder* d) { return sv_decoder_write(d, stream.data(), 2); },
         [&](sv_encoder*, sv_decoder* d) { return sv_decoder_run(d, ReadPiece, &source); }},
        {"a second run", [&](sv_encoder*, sv_decoder* d) { return sv_decoder_run(d, ReadPiece, &source); },
         [&](sv_encoder*, sv_decoder* d) { return sv_decoder_run(d, ReadPiece, &source); }},
        {"the header after the run", [&](sv_encoder*, sv_decoder* d) { return sv_decoder_run(d, ReadPiece, &source); },
         [&](sv_encoder*, sv_decoder* d) { return sv_decoder_read_header(d, ReadPiece, &source); }},
        {"a write after the finish", [](sv_encoder*, sv_decoder* d) { return sv_decoder_finish(d); },
         [&](sv_encoder*, sv_decoder* d) { return sv_decoder_write(d, stream.data(), stream.size()); }},
        {"concatenated streams asked for after input",
         [&](sv_encoder*, sv_decoder* d) { return sv_decoder_write(d, stream.data(), 1); },
         [](sv_encoder*, sv_decoder* d) { return sv_decoder_set_concatenated(d, 1); }},
    };
    for (const Case& c : cases) {
        // The rows capture `source` and `in` by reference and share them. A row that runs the
        // decoder leaves `source` at its end, and without the rewind the next row to pull would
        // start on empty input.
        source.at = 0;
        in.pos = 0;
        int writes = 0;
        const sv_settings s = Settings(SV_LZH);
        sorvanne::Encoder e(sv_encoder_new(&s, CountWrites, &writes));
        sorvanne::Decoder d(sv_decoder_new(&s, CountWrites, &writes));
        c.before(e.get(), d.get());
        // The count is taken after the setup because that may write by itself: finishing an
        // encoder that got no input still puts out the header and the end bit. Only writes made by
        // the refused call would be a failure.
        const int writesBefore = writes;
        EXPECT_EQ(c.call(e.get(), d.get()), SV_WRONG_STATE) << c.what;
        EXPECT_EQ(writes, writesBefore) << c.what;
        EXPECT_EQ(in.pos, 0u) << c.what;
        EXPECT_EQ(out.pos, 0u) << c.what;
    }
    // The callback calls on objects of the caller's buffers.
    sorvanne::Encoder e(sv_encoder_new(nullptr, nullptr, nullptr));
    EXPECT_EQ(sv_encoder_write(e.get(), "x", 1), SV_WRONG_STATE);
    EXPECT_EQ(sv_encoder_finish(e.get()), SV_WRONG_STATE);
    sorvanne::Decoder d(sv_decoder_new(nullptr, nullptr, nullptr));
    EXPECT_EQ(sv_decoder_write(d.get(), stream.data(), stream.size()), SV_WRONG_STATE);
    EXPECT_EQ(sv_decoder_run(d.get(), ReadPiece, &source), SV_WRONG_STATE);
}

// Null settings are the defaults; null objects are refused, and freed or
// closed as nothing.
TEST(ApiMisuse, NullSettingsAndObjects)
{
    const Bytes input = ReadDataFile("fields.c");
    sv_settings defaults;
    sv_settings_init(&defaults);
    Bytes withNull;
    sorvanne::Encoder e(sv_encoder_new(nullptr, AppendBytes, &withNull));
    ASSERT_EQ(sv_encoder_write(e.get(), input.data(), input.size()), SV_OK);
    ASSERT_EQ(sv_encoder_finish(e.get()), SV_OK);
    // The comparison is of whole streams, so a default that changes the output and differs between
    // a null pointer and sv_settings_init shows up here.
    EXPECT_EQ(withNull, Crunch(input, defaults));
    Bytes back;
    sorvanne::Decoder d(sv_decoder_new(nullptr, AppendBytes, &back));
    EXPECT_EQ(sv_decoder_write(d.get(), withNull.data(), withNull.size()), SV_OK);
    EXPECT_EQ(sv_decoder_finish(d.get()), SV_OK);
    EXPECT_EQ(back, input);
    // A null result means that there is nothing to refuse, so null settings are read as the
    // defaults here too. Settings of an unknown size give a text instead.
    EXPECT_EQ(sv_member_refusal(nullptr, 10, 3), nullptr);

    sv_encoder_free(nullptr);
    sv_decoder_free(nullptr);
    sv_archive_close(nullptr);
    sv_archive_writer_free(nullptr);
    EXPECT_EQ(sv_encoder_write(nullptr, "x", 1), SV_BAD_ARGUMENT);
    EXPECT_EQ(sv_encoder_finish(nullptr), SV_BAD_ARGUMENT);
    EXPECT_EQ(sv_encoder_reset(nullptr), SV_BAD_ARGUMENT);
    EXPECT_EQ(sv_decoder_finish(nullptr), SV_BAD_ARGUMENT);
    EXPECT_EQ(sv_decoder_set_concatenated(nullptr, 1), SV_BAD_ARGUMENT);
    // Functions that return no status have no way to report a bad argument, so for a null object
    // they give a neutral value: an empty text, which can be printed without a check, a count of
    // 0, or -1 for the method.
    EXPECT_STREQ(sv_encoder_error(nullptr), "");
    EXPECT_EQ(sv_decoder_done(nullptr), 0u);
    EXPECT_EQ(sv_decoder_method(nullptr), -1);
    EXPECT_EQ(sv_archive_next(nullptr, nullptr), SV_WALK_BAD_ARGUMENT);
    EXPECT_EQ(sv_archive_extract(nullptr, nullptr, nullptr), SV_BAD_ARGUMENT);
    // Set to SV_OK beforehand so that the check below can only pass if sv_archive_open stores the
    // refusal itself.
    sv_status status = SV_OK;
    EXPECT_EQ(sv_archive_open(nullptr, nullptr, nullptr, 0, &status), nullptr);
    EXPECT_EQ(status, SV_BAD_ARGUMENT);
    // This encoder was finished above, so a well-formed write would give SV_WRONG_STATE. A null
    // pointer with a size of 5 gives SV_BAD_ARGUMENT instead: the arguments are judged before the
    // state.
    EXPECT_EQ(sv_encoder_write(e.get(), nullptr, 5), SV_BAD_ARGUMENT);
}

// Settings and members of a size this library does not know (never set,
// or made for another version) are refused by every function that takes
// them; sv_settings_init and sv_member_init fill no more than the size
// they are given.
TEST(ApiSizes, StructsOfAnUnknownSizeAreRefused)
{
    // Zero stands for a struct that was not initialised, the other two for one with a field less
    // or more than this library has.
    for (const size_t size : {size_t{0}, sizeof(sv_settings) - 8, sizeof(sv_settings) + 8}) {
        sv_settings s;
        sv_settings_init(&s);
        // Changed after the init, so that the size is the only thing wrong and the refusal cannot
        // come from another field.
        s.size = size;
        Bytes out;
        // Creating the encoder does not fail: the object is there to be asked for its error text,
        // and the refusal comes from the calls made on it.
        sorvanne::Encoder e(sv_encoder_new(&s, AppendBytes, &out));
        EXPECT_EQ(sv_encoder_write(e.get(), "abc", 3), SV_BAD_ARGUMENT) << size;
        EXPECT_EQ(sv_encoder_finish(e.get()), SV_BAD_ARGUMENT) << size;
        EXPECT_EQ(std::string(sv_encoder_error(e.get())), "settings of an unknown size (" + std::to_string(size) + " bytes)");
        // The reset itself succeeds, but the object keeps the settings it was made with, so the
        // finish after it is refused again.
        EXPECT_EQ(sv_encoder_reset(e.get()), SV_OK);
        EXPECT_EQ(sv_encoder_finish(e.get()), SV_BAD_ARGUMENT) << "a reset does not make them known";
        EXPECT_TRUE(out.empty());
        sorvanne::Decoder d(sv_decoder_new(&s, AppendBytes, &out));
        EXPECT_EQ(sv_decoder_finish(d.get()), SV_BAD_ARGUMENT) << size;
        size_t written = 0;
        uint8_t room[16];
        EXPECT_EQ(sv_encode_buffer(&s, "abc", 3, room, sizeof room, &written), SV_BAD_ARGUMENT);
        EXPECT_EQ(sv_member_encode(&s, "abc", 3, AppendBytes, &out, nullptr), SV_BAD_ARGUMENT);
        EXPECT_STREQ(sv_member_refusal(&s, 3, 1), "settings of an unknown size");
        sv_status status = SV_OK;
        EXPECT_EQ(sv_archive_open(&s, [](void*, uint64_t, void*, size_t) { return 0L; }, nullptr, 0, &status),
                  nullptr);
        EXPECT_EQ(status, SV_BAD_ARGUMENT);
    }

    Bytes archive;
    const sv_settings s = Settings(SV_LZH);
    sorvanne::ArchiveWriter w(sv_archive_writer_new(&s, WriteAt, &archive, 0));
    const Bytes file = ToBytes("member");
    MemorySource m{&file};
    sv_member member{};  // never initialised: size 0
    EXPECT_EQ(sv_archive_add(w.get(), "m", 1, ReadPiece, &m, file.size(), &member), SV_BAD_ARGUMENT);
    EXPECT_TRUE(archive.empty()) << "nothing was added";
    sv_member_init(&member);
    // The same source is passed again without a rewind, so this add relies on the refused one
    // having read nothing from it.
    ASSERT_EQ(sv_archive_add(w.get(), "m", 1, ReadPiece, &m, file.size(), &member), SV_OK);
    member.size = sizeof(sv_member) + 4;
    uint8_t header[64];
    // The result is a length and not a status, so a refusal shows as 0 bytes of header.
    EXPECT_EQ(sv_header_encode(&member, 0, header), 0u);
    char error[64];
    EXPECT_EQ(sv_member_decode(nullptr, &member, archive.data(), archive.size(), nullptr, nullptr, error, sizeof error),
              SV_BAD_ARGUMENT);
    EXPECT_STREQ(error, "a member of an unknown size");
    sv_status status;
    sorvanne::ArchiveReader r(sv_archive_open(nullptr, ReadAt, &archive, archive.size(), &status));
    ASSERT_EQ(status, SV_OK);
    // `member` still has the wrong size from above. The refusal must not move the walk on: after
    // the init below, the next call still returns the archive's only member.
    EXPECT_EQ(sv_archive_next(r.get(), &member), SV_WALK_BAD_ARGUMENT);
    EXPECT_EQ(sv_archive_extract(r.get(), nullptr, nullptr), SV_WRONG_STATE) << "no member was returned";
    sv_member_init(&member);
    EXPECT_EQ(sv_archive_next(r.get(), &member), SV_WALK_MEMBER);
    EXPECT_EQ(sv_archive_extract(r.get(), nullptr, nullptr), SV_OK);
    EXPECT_EQ(sv_archive_next(r.get(), &member), SV_WALK_END);
    EXPECT_EQ(sv_archive_extract(r.get(), nullptr, nullptr), SV_WRONG_STATE) << "the walk has stopped";

    // An init for a smaller struct writes no further than its size.
    uint8_t bytes[sizeof(sv_settings) + 8];
    // The pattern marks bytes not yet touched: after the init for 16 bytes, everything from index
    // 16 on must still be 0xAB.
    memset(bytes, 0xAB, sizeof bytes);
    sv_settings_init_size(reinterpret_cast<sv_settings*>(bytes), 16);
    EXPECT_EQ(reinterpret_cast<sv_settings*>(bytes)->size, 16u);
    for (size_t i = 16; i < sizeof bytes; i++)
        ASSERT_EQ(bytes[i], 0xAB) << i;
    memset(bytes, 0xAB, sizeof bytes);
    sv_member_init_size(reinterpret_cast<sv_member*>(bytes), 12);
    // The two bytes on either side of the limit: with a size of 12, index 11 is the last one
    // filled and index 12 the first one left alone.
    EXPECT_EQ(bytes[11], 0);
    EXPECT_EQ(bytes[12], 0xAB);
}

// A reset encoder or decoder takes the next stream as a new one would,
// after a stream, a failure, or half a stream.
TEST(ApiLifetime, AResetObjectIsAsNew)
{
    // Longer than one block of 2,097,152 bytes: a write without a finish leaves one full block and
    // another 102,848 bytes in the encoder, so a reset has both to get rid of.
    const Bytes a = RepeatedData(2'200'000);
    const Bytes b = ReadDataFile("alice29.txt");
    for (const int threads : {1, 2}) {
        sv_settings s = Settings(SV_BWT);
        s.threads = threads;
        s.delta = -1;
        const Bytes expected = Crunch(b, s);
        Bytes out;
        sorvanne::Encoder e(sv_encoder_new(&s, AppendBytes, &out));
        ASSERT_EQ(sv_encoder_write(e.get(), a.data(), a.size()), SV_OK);
        ASSERT_EQ(sv_encoder_finish(e.get()), SV_OK);
        // The names follow the state the encoder is in when a round begins. The first round finds
        // it after the finished stream above, the second after the unfinished write at the end of
        // the first round.
        for (const char* before : {"a stream", "half a stream"}) {
            // A reset concerns the encoder alone. The bytes already handed to the callback stay in
            // `out`, and the test has to drop them itself.
            out.clear();
            ASSERT_EQ(sv_encoder_reset(e.get()), SV_OK);
            ASSERT_EQ(sv_encoder_write(e.get(), b.data(), b.size()), SV_OK);
            ASSERT_EQ(sv_encoder_finish(e.get()), SV_OK);
            EXPECT_TRUE(out == expected) << "after " << before << " on " << threads;
            ASSERT_EQ(sv_encoder_reset(e.get()), SV_OK);
            ASSERT_EQ(sv_encoder_write(e.get(), a.data(), a.size()), SV_OK);
        }
    }
    // After a failed write, and on the caller's buffers.
    sv_settings s = Settings(SV_LZH);
    bool refuse = true;
    Bytes out;
    // A lambda can be passed as a C function pointer only if it captures nothing, so the flag and
    // the output reach it through the user pointer. The flag is held by address, which lets the
    // test turn the refusal off between two streams.
    struct Target {
        bool* refuse;
        Bytes* out;
    } target{&refuse, &out};
    sorvanne::Encoder e(sv_encoder_new(
        &s,
        [](void* user, const void* data, size_t size) {
            auto* const t = static_cast<Target*>(user);
            return *t->refuse ? 1 : AppendBytes(t->out, data, size);
        },
        &target));
    EXPECT_EQ(sv_encoder_write(e.get(), a.data(), a.size()), SV_WRITE_FAILED);
    refuse = false;
    // A failed write sticks: without the reset, later calls would go on returning SV_WRITE_FAILED
    // even though the callback now takes the data.
    EXPECT_EQ(sv_encoder_reset(e.get()), SV_OK);
    EXPECT_STREQ(sv_encoder_error(e.get()), "");
    ASSERT_EQ(sv_encoder_write(e.get(), b.data(), b.size()), SV_OK);
    ASSERT_EQ(sv_encoder_finish(e.get()), SV_OK);
    const Bytes expected = Crunch(b, s);
    EXPECT_TRUE(out == expected);

    sorvanne::Decoder d(sv_decoder_new(&s, AppendBytes, &out));
    ASSERT_EQ(sv_decoder_set_concatenated(d.get(), 1), SV_OK);
    const Bytes damaged = DamagedStoreStream();
    ASSERT_EQ(sv_decoder_write(d.get(), damaged.data(), damaged.size()), SV_OK);
    EXPECT_EQ(sv_decoder_finish(d.get()), SV_DAMAGED);
    // `out` still holds the encoder's stream from above and the damaged text behind it; both must
    // go before the output is compared with `b`.
    out.clear();
    ASSERT_EQ(sv_decoder_reset(d.get()), SV_OK);
    EXPECT_EQ(sv_decoder_damaged_blocks(d.get()), 0u);
    MemorySource source{&expected};
    // Pulling after pushing is refused within one stream, so this also shows that the reset
    // forgets which way the input came.
    EXPECT_EQ(sv_decoder_run(d.get(), ReadPiece, &source), SV_OK) << "a reset decoder may take the other way";
    EXPECT_TRUE(out == b);

    sorvanne::Encoder buffered(sv_encoder_new(&s, nullptr, nullptr));
    for (int round = 0; round < 2; round++) {
        // The 100 spare bytes let the whole stream fit, so a single call with the finish flag set
        // takes all the input and reaches SV_STREAM_END.
        std::vector<uint8_t> room(expected.size() + 100);
        sv_in_buffer in{b.data(), b.size(), 0};
        sv_out_buffer to{room.data(), room.size(), 0};
        EXPECT_EQ(sv_encoder_stream(buffered.get(), &in, &to, 1), SV_STREAM_END) << round;
        // Only the first `to.pos` bytes of the room are output; the rest is unused space and must
        // be cut off before comparing.
        EXPECT_TRUE(Bytes(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(to.pos)) == expected) << round;
        EXPECT_EQ(sv_encoder_reset(buffered.get()), SV_OK);
    }
}

TEST(ApiNames, StatusesAndVersions)
{
    EXPECT_STREQ(sv_status_name(SV_OK), "SV_OK");
    EXPECT_STREQ(sv_status_name(SV_DAMAGED), "SV_DAMAGED");
    EXPECT_STREQ(sv_status_name(SV_WRITE_FAILED), "SV_WRITE_FAILED");
    EXPECT_STREQ(sv_status_name(SV_WRONG_STATE), "SV_WRONG_STATE");
    EXPECT_STREQ(sv_status_name(SV_STREAM_END), "SV_STREAM_END");
    // Values outside the enum give null and no placeholder text, so a caller has to check before
    // printing the name.
    EXPECT_EQ(sv_status_name(static_cast<sv_status>(10)), nullptr);
    EXPECT_EQ(sv_status_name(static_cast<sv_status>(-1)), nullptr);
    // The library's number and text are held against the header's macros, and the text also
    // against the build's own version, so raising the version in one place alone fails here.
    EXPECT_EQ(sv_version_number(), static_cast<unsigned>(SV_VERSION_NUMBER));
    EXPECT_EQ(std::string(sv_version()), std::to_string(SV_VERSION_MAJOR) + "." + std::to_string(SV_VERSION_MINOR) +
                                             "." + std::to_string(SV_VERSION_PATCH));
    EXPECT_EQ(std::string(sv_version()), PROJECT_VERSION_TEXT);
}

// A library's defaults: one thread, and a limit within which every
// method at every order codes and decodes a stream on that thread; PPM at
// order 15 on random bytes takes the most.
TEST(ApiSettings, TheDefaultsAreALibrarys)
{
    sv_settings s;
    sv_settings_init(&s);
    EXPECT_EQ(s.size, sizeof s);
    EXPECT_EQ(s.threads, 1);
    EXPECT_EQ(s.memory_limit, SV_MEMORY_LIMIT_DEFAULT);
    EXPECT_EQ(s.method, SV_LZH);
    EXPECT_EQ(s.level, SV_LEVEL_DEFAULT);
    EXPECT_EQ(s.message, nullptr);
    // Exactly one full block of 2,097,152 bytes.
    const Bytes random = RandomBytes(2097152, 5);
    for (const int method : {SV_BWT, SV_PPM}) {
        s.method = method;
        s.order = 15;
        const Bytes stream = Crunch(random, s);
        Bytes back;
        // Null settings put the decoder under the default limit and on one thread, so a stream
        // coded within the defaults must also decode within them.
        sorvanne::Decoder d(sv_decoder_new(nullptr, AppendBytes, &back));
        MemorySource source{&stream};
        EXPECT_EQ(sv_decoder_run(d.get(), ReadPiece, &source), SV_OK) << sv_decoder_error(d.get());
        EXPECT_TRUE(back == random) << method;
    }
}

}  // namespace
