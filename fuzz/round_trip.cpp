// SPDX-License-Identifier: MIT
// Fuzz target: crunch any bytes with any settings, and back, through the
// public interface.
//
// The first four input bytes choose the settings: the method, the PPM order
// (0 to 19: orders past 15 are clamped by the coder), the delta distance
// (0 to 7, or -1 to let the coder choose) and the level (1 to 9, from the
// same byte), the merging of Huffman blocks and the verbosity; the high
// bits of the fourth byte set a piece size. The rest is the data, which
// must come back exactly, whatever the level, by the one decoder:
//   - as a crunched stream, made twice (in pieces on one thread, and in one
//     write on two) to the same bytes and messages, then decoded with no
//     damaged block;
//   - as a member's data (sv_member_encode), whose fields describe the data;
//   - as an archive member written into memory and read back, its data the
//     same bytes as sv_member_encode gives.
#include "fuzz_support.h"

namespace {

constexpr size_t kOptionBytes = 4;
constexpr uint64_t kRoundTripMemoryLimit = uint64_t{256} << 20;

sv_settings SettingsFrom(const uint8_t* options, MessageLog* log)
{
    sv_settings s = FuzzSettings(log);
    // The work is the data's own: no hostile length to bound.
    s.memory_limit = kRoundTripMemoryLimit;
    s.method = options[0] % 4;
    s.order = options[1] % 20;
    s.delta = options[2] % 9 == 8 ? -1 : options[2] % 9;
    s.level = SV_LEVEL_MIN + options[2] / 9 % (SV_LEVEL_MAX - SV_LEVEL_MIN + 1);
    s.merge_blocks = options[3] & 1;
    s.verbose = (options[3] >> 1) % 4;
    return s;
}

void Check(sv_status status, const char* what, const char* error)
{
    if (status != SV_OK)
        FuzzFailure("%s ended with status %d (%s)", what, status, error);
}

struct Crunched {
    FuzzBytes stream;
    MessageLog messages;
};

Crunched Crunch(const uint8_t* options, const FuzzBytes& data, size_t pieceSize, int threads)
{
    Crunched c;
    sv_settings s = SettingsFrom(options, &c.messages);
    s.threads = threads;
    sv_encoder* const e = sv_encoder_new(&s, AppendBytes, &c.stream);
    if (e == nullptr)
        FuzzFailure("sv_encoder_new refused");
    for (size_t at = 0; at < data.size(); at += pieceSize) {
        const size_t piece = data.size() - at < pieceSize ? data.size() - at : pieceSize;
        Check(sv_encoder_write(e, data.data() + at, piece), "crunching", sv_encoder_error(e));
    }
    Check(sv_encoder_finish(e), "finishing a stream", sv_encoder_error(e));
    sv_encoder_free(e);
    return c;
}

// Decoding must not depend on the settings but its own messages.
FuzzBytes Decrunch(const uint8_t* options, const FuzzBytes& stream)
{
    MessageLog log;
    sv_settings s = SettingsFrom(options, &log);
    s.method = (s.method + 1) % 4;
    FuzzBytes out;
    sv_decoder* const d = sv_decoder_new(&s, AppendBytes, &out);
    if (d == nullptr)
        FuzzFailure("sv_decoder_new refused");
    Check(sv_decoder_write(d, stream.data(), stream.size()), "decrunching", sv_decoder_error(d));
    Check(sv_decoder_finish(d), "finishing a decrunch", sv_decoder_error(d));
    if (sv_decoder_damaged_blocks(d) != 0)
        FuzzFailure("a fresh stream decoded with damaged blocks");
    sv_decoder_free(d);
    return out;
}

void CheckStream(const uint8_t* options, const FuzzBytes& data)
{
    const size_t pieceSize = 1 + (options[3] >> 3) * 7;
    const Crunched inPieces = Crunch(options, data, pieceSize, 1);
    const Crunched whole = Crunch(options, data, data.size() + 1, 2);
    if (inPieces.stream != whole.stream)
        FuzzFailure("the stream depends on the piece size or the threads");
    if (inPieces.messages != whole.messages)
        FuzzFailure("the messages of crunching depend on the piece size or the threads");
    if (Decrunch(options, whole.stream) != data)
        FuzzFailure("decrunching did not give the data back");
}

FuzzBytes EncodeMember(const uint8_t* options, const FuzzBytes& data)
{
    MessageLog log;
    const sv_settings s = SettingsFrom(options, &log);
    FuzzBytes coded;
    sv_member m;
    sv_member_init(&m);
    Check(sv_member_encode(&s, data.data(), data.size(), AppendBytes, &coded, &m), "coding a member", "");
    if (m.arc_size != coded.size() || m.file_size != data.size() || m.method != s.method ||
        m.crc != Adler32(data.data(), data.size()))
        FuzzFailure("the fields of a coded member do not describe it");
    return coded;
}

FuzzBytes WriteArchive(const uint8_t* options, const FuzzBytes& data)
{
    MessageLog log;
    const sv_settings s = SettingsFrom(options, &log);
    FuzzBytes archive;
    sv_archive_writer* const w = sv_archive_writer_new(&s, WriteMemoryAt, &archive, 0);
    if (w == nullptr)
        FuzzFailure("sv_archive_writer_new refused");
    MemoryInput input{data.data(), data.size(), size_t{1} + (options[3] >> 3)};
    Check(sv_archive_add(w, "member", 6, ReadMemory, &input, data.size(), nullptr), "adding a member",
          sv_archive_writer_error(w));
    if (sv_archive_end(w) != archive.size())
        FuzzFailure("the archive's end is not the end of what was written");
    sv_archive_writer_free(w);
    return archive;
}

void CheckArchive(const uint8_t* options, const FuzzBytes& data)
{
    const FuzzBytes coded = EncodeMember(options, data);
    const FuzzBytes archive = WriteArchive(options, data);
    MessageLog log;
    const sv_settings s = SettingsFrom(options, &log);
    sv_status status = SV_OK;
    sv_archive_reader* const r =
        sv_archive_open(&s, ReadMemoryAt, const_cast<FuzzBytes*>(&archive), archive.size(), &status);
    if (r == nullptr)
        FuzzFailure("a written archive does not open (status %d)", status);
    sv_member m;
    sv_member_init(&m);
    if (sv_archive_next(r, &m) != SV_WALK_MEMBER || std::string(m.name, m.name_size) != "member")
        FuzzFailure("a written archive does not show its member");
    const auto dataStart = archive.begin() + static_cast<std::ptrdiff_t>(m.offset + m.header_size);
    if (FuzzBytes(dataStart, archive.end()) != coded)
        FuzzFailure("an archive member's data differs from sv_member_encode's");
    FuzzBytes out;
    Check(sv_archive_extract(r, AppendBytes, &out), "extracting", sv_archive_error(r));
    if (out != data)
        FuzzFailure("extracting did not give the data back");
    if (sv_archive_next(r, &m) != SV_WALK_END)
        FuzzFailure("a written archive does not end after its member");
    sv_archive_close(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kOptionBytes)
        return 0;
    const FuzzBytes bytes(data + kOptionBytes, data + size);
    CheckStream(data, bytes);
    CheckArchive(data, bytes);
    return 0;
}
