// SPDX-License-Identifier: MIT
// Fuzz target: the same input decoded on one thread and on three.
//
// The input is decoded as concatenated crunched streams, pulled or pushed,
// and as an archive whose members are extracted past any damage, as the
// archiver's x goes on. Each runs on one thread and on three, and both
// must show the caller the same thing: the bytes, every status and its
// text, the messages and where they come among the bytes and the members'
// turns, the damaged blocks. Only the lines that tell how many threads a
// crew ran may differ.
//
// The crews decode blocks ahead on speculation, from where a full block
// seems to start; seeds of several full blocks of repetitive data keep a
// few of those in an input of some kilobytes. Decoding them is slow beside
// the fuzzer's pace, so each input takes one way of streams.
//
// The last byte, mostly padding after a stream's end bit, sets the piece
// and read sizes (bits 0-3 and 4-5), the way (bit 6: pushed), the memory
// limit (bit 7: the targets' usual one, or one with room for three threads
// of the other methods and two of PPM on full blocks), and which members
// the extraction picks.
#include <cstring>

#include "fuzz_support.h"

namespace {

constexpr int kThreads = 3;
constexpr uint64_t kRoomyMemoryLimit = uint64_t{512} << 20;

// What a caller sees, in order: each message and turn with the number of
// bytes written before it, so that a message that moved shows too.
struct Seen {
    std::vector<std::string> Events;
    FuzzBytes Out;

    void Note(const std::string& event) { Events.push_back(std::to_string(Out.size()) + ": " + event); }
    bool operator==(const Seen&) const = default;
};

// The lines that say how many threads a crew ran: at -v, "Decoding on N
// threads of M, within the memory limit", and at -v 2 the crew's counts.
bool TellsThreads(const char* text)
{
    return strncmp(text, "Threads = ", 10) == 0 || strstr(text, " threads of ") != nullptr;
}

void NoteMessage(void* user, sv_message_kind kind, const char* text)
{
    if (kind == SV_MESSAGE_VERBOSE && TellsThreads(text))
        return;
    static_cast<Seen*>(user)->Note("message " + std::to_string(kind) + " " + text);
}

int WriteSeen(void* user, const void* data, size_t size)
{
    auto* const seen = static_cast<Seen*>(user);
    const auto* const bytes = static_cast<const uint8_t*>(data);
    seen->Out.insert(seen->Out.end(), bytes, bytes + size);
    return 0;
}

struct Run {
    int Threads;
    uint64_t MemoryLimit;
    size_t ReadSize;
    size_t PieceSize;
    bool Pushed;
    uint8_t Picks;  // bit k: the members at offsets k modulo 8 are picked
};

sv_settings SettingsFor(const Run& run, Seen* seen)
{
    sv_settings s = FuzzSettings(nullptr);
    s.threads = run.Threads;
    s.memory_limit = run.MemoryLimit;
    s.verbose = 2;
    s.message = NoteMessage;
    s.message_user = seen;
    return s;
}

std::string Ending(const char* what, int status, const char* error)
{
    return std::string(what) + " " + std::to_string(status) + " \"" + error + "\"";
}

sv_decoder* NewDecoder(const Run& run, Seen* seen)
{
    const sv_settings s = SettingsFor(run, seen);
    sv_decoder* const d = sv_decoder_new(&s, WriteSeen, seen);
    if (d == nullptr)
        FuzzFailure("sv_decoder_new refused");
    sv_decoder_set_concatenated(d, 1);
    return d;
}

void NoteEnd(Seen* seen, sv_decoder* d, sv_status status)
{
    seen->Note(Ending("status", status, sv_decoder_error(d)) + ", damaged " +
               std::to_string(sv_decoder_damaged_blocks(d)) + ", trailing " + std::to_string(sv_decoder_trailing(d)));
    sv_decoder_free(d);
}

Seen Pull(const uint8_t* data, size_t size, const Run& run)
{
    Seen seen;
    sv_decoder* const d = NewDecoder(run, &seen);
    MemoryInput input{data, size, run.ReadSize};
    NoteEnd(&seen, d, sv_decoder_run(d, ReadMemory, &input));
    return seen;
}

// Every write's status is seen, and finish is called in every case.
Seen Push(const uint8_t* data, size_t size, const Run& run)
{
    Seen seen;
    sv_decoder* const d = NewDecoder(run, &seen);
    sv_status status = SV_OK;
    for (size_t at = 0; at < size && status == SV_OK; at += run.PieceSize) {
        status = sv_decoder_write(d, data + at, size - at < run.PieceSize ? size - at : run.PieceSize);
        if (status != SV_OK)
            seen.Note(Ending("write", status, sv_decoder_error(d)));
    }
    NoteEnd(&seen, d, sv_decoder_finish(d));
    return seen;
}

struct Extraction {
    Seen* Log;
    uint8_t Picks;
};

// By the member's place alone: when the library asks is its own affair,
// and on three threads it asks ahead of the turns.
int PickSome(void* user, const sv_member* member)
{
    const auto* const x = static_cast<const Extraction*>(user);
    return x->Picks >> (member->offset % 8) & 1;
}

// Goes on after any failure, as far as the walk goes.
int NoteTurn(void* user, const sv_member* member, sv_turn turn, sv_status status, const char* error)
{
    auto* const x = static_cast<Extraction*>(user);
    if (turn == SV_TURN_BEGIN)
        x->Log->Note("turn of " + std::string(member->name, member->name_size));
    else
        x->Log->Note(Ending("end of turn", status, error));
    return 0;
}

int WriteMember(void* user, const void* data, size_t size)
{
    return WriteSeen(static_cast<Extraction*>(user)->Log, data, size);
}

// Every picked member extracted, the walk going on past damage to the next
// intact header, as the archiver's x does.
Seen ExtractAll(const FuzzBytes& file, const Run& run)
{
    Seen seen;
    const sv_settings s = SettingsFor(run, &seen);
    sv_status status = SV_OK;
    sv_archive_reader* const r = sv_archive_open(&s, ReadMemoryAt, const_cast<FuzzBytes*>(&file), file.size(), &status);
    if (r == nullptr) {
        seen.Note(Ending("open", status, ""));
        return seen;
    }
    Extraction x{&seen, run.Picks};
    for (;;) {
        const sv_walk walk = sv_archive_extract_all(r, PickSome, NoteTurn, WriteMember, &x);
        sv_member stop;
        sv_member_init(&stop);
        sv_archive_next(r, &stop);
        seen.Note("walk " + std::to_string(walk) + " at " + std::to_string(stop.offset));
        if (walk != SV_WALK_DAMAGED && walk != SV_WALK_CUT_OFF)
            break;
        uint64_t resume = 0;
        status = sv_archive_skip_damage(r, &resume);
        seen.Note(Ending("skip", status, sv_archive_error(r)) + " to " + std::to_string(resume));
        if (status != SV_OK || resume >= file.size())
            break;
    }
    sv_archive_close(r);
    return seen;
}

// The first event where the two differ, for the finding's message.
std::string FirstDifference(const Seen& one, const Seen& many)
{
    const size_t n = one.Events.size() < many.Events.size() ? one.Events.size() : many.Events.size();
    for (size_t i = 0; i < n; i++) {
        if (one.Events[i] != many.Events[i])
            return "event " + std::to_string(i) + ": \"" + one.Events[i] + "\" on one thread, \"" + many.Events[i] +
                "\" on three";
    }
    if (one.Events.size() != many.Events.size())
        return std::to_string(one.Events.size()) + " events on one thread, " + std::to_string(many.Events.size()) +
            " on three";
    return "the bytes: " + std::to_string(one.Out.size()) + " on one thread, " + std::to_string(many.Out.size()) +
        " on three";
}

void CheckSame(const Seen& one, const Seen& many, const char* way)
{
    if (one != many)
        FuzzFailure("%s: %s", way, FirstDifference(one, many).c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint8_t last = size > 0 ? data[size - 1] : 0;
    Run one{1,
            (last & 0x80) != 0 ? kRoomyMemoryLimit : kFuzzMemoryLimit,
            size_t{1} + (last >> 4 & 3) * 97,
            size_t{1} + (last & 15) * 37,
            (last & 0x40) != 0,
            static_cast<uint8_t>(~last)};
    Run many = one;
    many.Threads = kThreads;
    if (one.Pushed)
        CheckSame(Push(data, size, one), Push(data, size, many), "pushed");
    else
        CheckSame(Pull(data, size, one), Pull(data, size, many), "pulled");
    const FuzzBytes file(data, data + size);
    CheckSame(ExtractAll(file, one), ExtractAll(file, many), "archive extracted");
    return 0;
}
