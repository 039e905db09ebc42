// SPDX-License-Identifier: MIT
// Fuzz target: reading an archive of any bytes.
//
// The input is the archive file, read through positioned reads from memory.
// The walk goes from member to member; every member is tested (no output)
// and then extracted, which must end the same way, with the status one that
// untrusted input may end with and, when it is SV_OK, exactly the member's
// bytes under its checksum. Each header must hang together with the one
// after it, and the walk must stay where it stopped.
//
// Then a small member is added where the walk stopped, into the file cut
// there, as a program appending to a damaged archive does; reading that
// back must give the same members, the new one with its bytes, and the end.
//
// Past damage, the walk goes on only at a header further on that reads as
// a member, or stays where it stopped.
#include <cstring>

#include "fuzz_support.h"

namespace {

constexpr char kAddedName[] = "added";
constexpr uint8_t kAddedBytes[] = "a small file appended to the archive";

struct Walked {
    std::vector<sv_member> members;  // names not kept
    std::vector<sv_status> extracted;
    sv_walk end = SV_WALK_DAMAGED;
    uint64_t endOffset = 0;
    bool opened = false;
};

sv_status CheckExtract(sv_archive_reader* r, const sv_member& m)
{
    const sv_status tested = sv_archive_extract(r, nullptr, nullptr);
    const std::string testedError = sv_archive_error(r);
    FuzzBytes out;
    const sv_status extracted = sv_archive_extract(r, AppendBytes, &out);
    if (!IsInputStatus(extracted))
        FuzzFailure("extracting ended with status %d (%s)", extracted, sv_archive_error(r));
    if (tested != extracted || testedError != sv_archive_error(r))
        FuzzFailure("testing ended with %d \"%s\", extracting with %d \"%s\"", tested, testedError.c_str(), extracted,
                    sv_archive_error(r));
    if (extracted != SV_OK) {
        if (!out.empty())
            FuzzFailure("a member that failed its extraction wrote %zu bytes", out.size());
        return extracted;
    }
    if (out.size() != m.file_size)
        FuzzFailure("a member of %u bytes extracted to %zu", m.file_size, out.size());
    if (Adler32(out.data(), out.size()) != m.crc)
        FuzzFailure("an extracted member does not match its checksum");
    return extracted;
}

// The walk of `file`, extracting the members from the `extractFrom`th on.
Walked Walk(const FuzzBytes& file, size_t extractFrom)
{
    MessageLog log;
    const sv_settings s = FuzzSettings(&log);
    sv_status status = SV_OK;
    sv_archive_reader* const r =
        sv_archive_open(&s, ReadMemoryAt, const_cast<FuzzBytes*>(&file), file.size(), &status);
    const bool isArchive = file.size() >= 3 && memcmp(file.data(), "SAr", 3) == 0;
    if (r == nullptr) {
        if (status != SV_DAMAGED || isArchive)
            FuzzFailure("opening ended with status %d", status);
        return Walked{};
    }
    if (!isArchive)
        FuzzFailure("a file not starting with the magic opened");
    Walked w;
    w.opened = true;
    sv_member m;
    sv_member_init(&m);
    uint64_t expected = 4;
    while ((w.end = sv_archive_next(r, &m)) == SV_WALK_MEMBER) {
        if (m.offset != expected || m.header_size != 22 + m.name_size)
            FuzzFailure("a member at %llu with a header of %u bytes, after the last member ended at %llu",
                        static_cast<unsigned long long>(m.offset), m.header_size,
                        static_cast<unsigned long long>(expected));
        expected = m.offset + m.header_size + m.arc_size;
        if (w.members.size() >= extractFrom)
            w.extracted.push_back(CheckExtract(r, m));
        w.members.push_back(m);
    }
    w.endOffset = m.offset;
    if (w.endOffset != expected)
        FuzzFailure("the walk stopped at %llu, after the last member ended at %llu",
                    static_cast<unsigned long long>(w.endOffset), static_cast<unsigned long long>(expected));
    if (w.end == SV_WALK_END && w.endOffset != file.size())
        FuzzFailure("the walk ended at %llu in a file of %zu bytes", static_cast<unsigned long long>(w.endOffset),
                    file.size());
    sv_member again;
    sv_member_init(&again);
    if (sv_archive_next(r, &again) != w.end || again.offset != w.endOffset)
        FuzzFailure("the walk moved on after it stopped");
    sv_archive_close(r);
    return w;
}

bool SameHeader(const sv_member& a, const sv_member& b)
{
    return a.offset == b.offset && a.header_size == b.header_size && a.arc_size == b.arc_size &&
           a.name_size == b.name_size && a.file_size == b.file_size && a.method == b.method && a.delta == b.delta &&
           a.crc == b.crc;
}

FuzzBytes AddMember(const FuzzBytes& file, uint64_t at)
{
    FuzzBytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at));
    MessageLog log;
    sv_settings s = FuzzSettings(&log);
    s.method = SV_STORE;
    sv_archive_writer* const w = sv_archive_writer_new(&s, WriteMemoryAt, &cut, at);
    if (w == nullptr)
        FuzzFailure("sv_archive_writer_new refused");
    MemoryInput input{kAddedBytes, sizeof kAddedBytes, sizeof kAddedBytes};
    const sv_status status =
        sv_archive_add(w, kAddedName, sizeof kAddedName - 1, ReadMemory, &input, sizeof kAddedBytes, nullptr);
    if (status != SV_OK)
        FuzzFailure("adding a member ended with status %d (%s)", status, sv_archive_writer_error(w));
    if (sv_archive_end(w) != cut.size())
        FuzzFailure("the writer puts the next member at %llu in a file of %zu bytes",
                    static_cast<unsigned long long>(sv_archive_end(w)), cut.size());
    sv_archive_writer_free(w);
    return cut;
}

void CheckAdded(const FuzzBytes& grown, const Walked& before)
{
    const size_t kept = before.members.size();
    const Walked after = Walk(grown, kept);
    if (after.end != SV_WALK_END || after.members.size() != kept + 1)
        FuzzFailure("after an add the walk ends with %d after %zu members (%zu before)", after.end,
                    after.members.size(), kept);
    for (size_t i = 0; i < kept; i++) {
        if (!SameHeader(before.members[i], after.members[i]))
            FuzzFailure("member %zu reads differently after an add", i);
    }
    const sv_member& added = after.members[kept];
    if (added.offset != before.endOffset || added.file_size != sizeof kAddedBytes ||
        added.crc != Adler32(kAddedBytes, sizeof kAddedBytes) || after.extracted.back() != SV_OK)
        FuzzFailure("the added member reads back wrong");
}

// The walk of `file` on past every damaged header it meets.
void CheckSkips(const FuzzBytes& file)
{
    MessageLog log;
    const sv_settings s = FuzzSettings(&log);
    sv_status status = SV_OK;
    sv_archive_reader* const r =
        sv_archive_open(&s, ReadMemoryAt, const_cast<FuzzBytes*>(&file), file.size(), &status);
    if (r == nullptr)
        return;
    sv_member m;
    sv_member_init(&m);
    for (;;) {
        sv_walk end;
        while ((end = sv_archive_next(r, &m)) == SV_WALK_MEMBER) {
        }
        if (end != SV_WALK_DAMAGED && end != SV_WALK_CUT_OFF)
            break;
        const uint64_t at = m.offset;
        uint64_t resume = 0;
        if (sv_archive_skip_damage(r, &resume) != SV_OK)
            FuzzFailure("skipping damage failed: %s", sv_archive_error(r));
        if (resume == file.size()) {
            if (sv_archive_next(r, &m) != end || m.offset != at)
                FuzzFailure("the walk moved on after a search that found nothing");
            break;
        }
        if (resume <= at || resume > file.size())
            FuzzFailure("a search from %llu went on at %llu", static_cast<unsigned long long>(at),
                        static_cast<unsigned long long>(resume));
        if (sv_archive_next(r, &m) != SV_WALK_MEMBER || m.offset != resume)
            FuzzFailure("the header found at %llu does not read as a member", static_cast<unsigned long long>(resume));
    }
    sv_archive_close(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const FuzzBytes file(data, data + size);
    const Walked walked = Walk(file, 0);
    CheckSkips(file);
    // Where the walk stopped inside the file, a program cuts it and adds
    // there. A member whose data runs past the end leaves nothing to cut.
    if (walked.opened && walked.endOffset <= file.size())
        CheckAdded(AddMember(file, walked.endOffset), walked);
    return 0;
}
