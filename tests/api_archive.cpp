// SPDX-License-Identifier: MIT
// The public interface for archives: members added through positioned
// writes read back through positioned reads, the walk's verdict on every
// kind of end, and members that fail their check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api_util.h"
#include "sorvanne.h"
#include "test_util.h"

namespace {

// An archive of `files` (name, bytes), every member with `method`.
Bytes Archive(const std::vector<std::pair<std::string, Bytes>>& files, int method)
{
    Bytes archive;
    const sv_settings s = Settings(method);
    // The writer keeps a pointer to `archive`, which therefore has to outlive it; `archive` is
    // declared first and so destroyed last.
    sorvanne::ArchiveWriter w(sv_archive_writer_new(&s, WriteAt, &archive, 0));
    for (const auto& [name, data] : files) {
        MemorySource m{&data};
        sv_member member;
        sv_member_init(&member);
        EXPECT_EQ(sv_archive_add(w.get(), name.data(), name.size(), ReadPiece, &m, data.size(), &member), SV_OK)
            << sv_archive_writer_error(w.get());
        // The name is built from its stored length, because a member's name may hold a zero byte
        // and a comparison as a C string would stop there.
        EXPECT_EQ(std::string(member.name, member.name_size), name);
        EXPECT_EQ(member.file_size, data.size());
    }
    // The end call returns the archive's total size, which for an archive started at offset 0
    // equals the bytes collected.
    EXPECT_EQ(sv_archive_end(w.get()), archive.size());
    return archive;
}

// What one pass over an archive gave. names[i] and contents[i] belong to the same member; end is
// the verdict that stopped the walk, and endOffset the position reported with it.
struct Walked {
    std::vector<std::string> names;
    std::vector<Bytes> contents;
    sv_walk end;
    uint64_t endOffset;
};

// Extracts each member as soon as its header is read, since extraction works on the reader's
// current member. The settings name LZH for archives of every method: reading goes by the method
// in the member's header.
Walked Walk(const Bytes& archive)
{
    const sv_settings s = Settings(SV_LZH);
    sv_status status;
    sorvanne::ArchiveReader r(sv_archive_open(&s, ReadAt, const_cast<Bytes*>(&archive), archive.size(), &status));
    EXPECT_EQ(status, SV_OK);
    Walked w;
    sv_member m;
    sv_member_init(&m);
    while ((w.end = sv_archive_next(r.get(), &m)) == SV_WALK_MEMBER) {
        w.names.emplace_back(m.name, m.name_size);
        // A fresh buffer per member. It is kept even when extraction fails, so contents stays as
        // long as names.
        Bytes out;
        EXPECT_EQ(sv_archive_extract(r.get(), AppendBytes, &out), SV_OK) << sv_archive_error(r.get());
        w.contents.push_back(out);
    }
    // The call that ends the loop also fills in m.offset: the archive's size at a proper end,
    // otherwise the start of the header that stopped the walk.
    w.endOffset = m.offset;
    return w;
}

TEST(ApiArchive, MembersOfEveryMethodReadBack)
{
    // The third name is given its length, 4 + 1 + 4 = 9, because a plain literal would end at the
    // zero byte. The second member has no data at all.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"text", ReadDataFile("xargs.1")},
        {"empty", {}},
        {std::string("zero\0byte", 9), ReadDataFile("grammar.lsp")},
    };
    for (const int method : {SV_STORE, SV_LZH, SV_BWT, SV_PPM}) {
        const Bytes archive = Archive(files, method);
        EXPECT_EQ(Bytes(archive.begin(), archive.begin() + 4), ToBytes("SAr0"));
        const Walked w = Walk(archive);
        EXPECT_EQ(w.end, SV_WALK_END);
        // A fatal check, as the loop below indexes names and contents by the positions in `files`.
        ASSERT_EQ(w.names.size(), files.size());
        for (size_t i = 0; i < files.size(); i++) {
            EXPECT_EQ(w.names[i], files[i].first);
            EXPECT_EQ(w.contents[i], files[i].second) << method << " " << i;
        }
    }
}

TEST(ApiArchive, TheWalkTellsEveryKindOfEnd)
{
    const Bytes archive = Archive({{"a", ToBytes("alpha")}, {"b", ToBytes("beta")}}, SV_STORE);
    // Where the second header starts: 4 bytes of magic, a header of 22 fixed bytes and the 1-byte
    // name, then the 5 stored bytes of "alpha", so 32. The whole archive is 32 + 23 + 4 = 59
    // bytes.
    const size_t second = 4 + 22 + 1 + 5;
    struct Case {
        std::string name;
        Bytes archive;
        sv_walk end;
        uint64_t at;
        size_t members;
    };
    Bytes unfinished = archive;
    // The first two bytes of a header are its length, high byte first. Zero there marks a member
    // whose add was begun and never completed, a verdict of its own and not damage.
    unfinished[second] = 0;
    unfinished[second + 1] = 0;
    Bytes badHeader = archive;
    badHeader[second + 1] = 99;  // a header length that is not 22 + name
    Bytes storeSizes = archive;
    // Bytes 2 to 5 of a header hold the coded size, high byte first, so this is its lowest byte: 3
    // in place of the 4 bytes of "beta".
    storeSizes[second + 5] = 3;  // a STORE member's coded size differs from its size
    // `at` is where the header that could not be used begins, not where the trouble lies: the cut
    // at byte 42 is reported at 32. The members before it still count, hence 1 in those cases.
    const std::vector<Case> cases = {
        {"whole", archive, SV_WALK_END, archive.size(), 2},
        {"cut inside a header", Bytes(archive.begin(), archive.begin() + second + 10), SV_WALK_CUT_OFF, second, 1},
        {"unfinished add", unfinished, SV_WALK_UNFINISHED, second, 1},
        {"damaged header", badHeader, SV_WALK_DAMAGED, second, 1},
        {"store sizes differ", storeSizes, SV_WALK_DAMAGED, second, 1},
        {"magic only", ToBytes("SAr0"), SV_WALK_END, 4, 0},
    };
    for (const Case& c : cases) {
        const Walked w = Walk(c.archive);
        EXPECT_EQ(w.end, c.end) << c.name;
        EXPECT_EQ(w.endOffset, c.at) << c.name;
        EXPECT_EQ(w.names.size(), c.members) << c.name;
    }
}

// Past a damaged header the walk can go on from the next header whose
// checksum is set and matches; a read error is told apart from damage.
TEST(ApiArchive, TheWalkGoesOnPastDamageAndTellsReadErrors)
{
    const Bytes archive = Archive({{"a", ToBytes("alpha")}, {"b", ToBytes("beta")}, {"c", ToBytes("gamma")}}, SV_STORE);
    const uint64_t second = 4 + 22 + 1 + 5;
    // The third header starts after the second's 23 bytes and the 4 bytes of "beta": 32 + 27 = 59.
    const uint64_t third = second + 22 + 1 + 4;
    Bytes renamed = archive;
    // The name starts 8 bytes into a header, after the length (2), the coded size (4) and the
    // name's length (2). All the sizes still agree after this change.
    renamed[second + 8] = 'x';  // the name: only the header's checksum can tell
    const sv_settings s = Settings(SV_STORE);
    sv_status status;
    sorvanne::ArchiveReader r(sv_archive_open(&s, ReadAt, &renamed, renamed.size(), &status));
    sv_member m;
    sv_member_init(&m);
    ASSERT_EQ(sv_archive_next(r.get(), &m), SV_WALK_MEMBER);
    ASSERT_EQ(sv_archive_next(r.get(), &m), SV_WALK_DAMAGED);
    EXPECT_EQ(m.offset, second);
    uint64_t resume = 0;
    // Skipping moves the reader itself as well as reporting the place, so the next call to
    // sv_archive_next reads the member at `resume`.
    ASSERT_EQ(sv_archive_skip_damage(r.get(), &resume), SV_OK);
    EXPECT_EQ(resume, third);
    ASSERT_EQ(sv_archive_next(r.get(), &m), SV_WALK_MEMBER);
    EXPECT_EQ(std::string(m.name, m.name_size), "c");
    EXPECT_EQ(sv_archive_next(r.get(), &m), SV_WALK_END);

    // Damage in the last header: nothing to go on with, the walk stays.
    Bytes last = archive;
    last[third + 8] = 'x';
    // Replacing the reader frees the first one. `m` is used again without a new init, as each walk
    // call fills it in.
    r.reset(sv_archive_open(&s, ReadAt, &last, last.size(), &status));
    while (sv_archive_next(r.get(), &m) == SV_WALK_MEMBER) {
    }
    // Finding no further header is still SV_OK; the caller learns it from `resume` being the
    // archive's size, here 59 + 23 + 5 = 87.
    ASSERT_EQ(sv_archive_skip_damage(r.get(), &resume), SV_OK);
    EXPECT_EQ(resume, last.size());
    // The reader has not moved to the end: asking again gives the same verdict at the same header,
    // so a caller looping on damage must stop once `resume` is the archive's size.
    EXPECT_EQ(sv_archive_next(r.get(), &m), SV_WALK_DAMAGED);
    EXPECT_EQ(m.offset, third);

    // A read that fails is no damage: the walk says so, with the reason.
    struct Failing {
        const Bytes* bytes;
        uint64_t from;
        static long ReadAt(void* user, uint64_t offset, void* buffer, size_t size)
        {
            const auto* const f = static_cast<const Failing*>(user);
            // A read that would go past byte `from` fails as a whole, even if it starts before it.
            // The leading :: reaches the helper outside; without it the function would call
            // itself.
            return offset + size > f->from ? -1 : ::ReadAt(const_cast<Bytes*>(f->bytes), offset, buffer, size);
        }
    } failing{&archive, second + 4};
    // With the limit at 36, the first member, bytes 4 to 31, can be read, while the second header,
    // bytes 32 to 54, cannot.
    r.reset(sv_archive_open(&s, Failing::ReadAt, &failing, archive.size(), &status));
    ASSERT_EQ(sv_archive_next(r.get(), &m), SV_WALK_MEMBER);
    EXPECT_EQ(sv_archive_next(r.get(), &m), SV_WALK_READ_FAILED);
    EXPECT_EQ(m.offset, second);
    EXPECT_STREQ(sv_archive_error(r.get()), "read error on the archive");
}

// A file is read to its end, whatever size it was said to have: one that
// grew while it was read (or whose size said 0, as /proc's do) is stored
// whole, one that shrank as it was read; alone or read ahead for threads.
TEST(ApiArchive, AFileIsReadToItsEndWhateverItsSizeSaid)
{
    struct Item {
        uint64_t said;
        Bytes bytes;
    };
    // In turn: a file that grew from 10 to 20 bytes, one that shrank from 5000 to 100, a full and
    // an empty one both said to hold 0, and one said to hold 7 that is empty.
    const std::vector<Item> items = {
        {10, RandomBytes(20, 1)}, {5000, RandomBytes(100, 2)}, {0, ReadDataFile("cp.html")}, {0, {}}, {7, {}}};
    // The state both callbacks reach through their user pointer; the lambdas capture nothing, so
    // that they can be passed as plain function pointers.
    struct Adding {
        const std::vector<Item>* items;
        std::vector<MemorySource> sources;
        std::vector<sv_status> statuses;
    };
    for (const int threads : {1, 3}) {
        // `sources` gets its full size at once: the items handed out point into it, and a vector
        // that grew would move them while they are still being read.
        Adding adding{&items, std::vector<MemorySource>(items.size()), {}};
        const auto next = [](void* user, uint64_t index, sv_add_item* item) {
            auto* const a = static_cast<Adding*>(user);
            // Returning 0 says that there are no more items; 1 says that *item has been filled in.
            if (index >= a->items->size())
                return 0;
            a->sources[index] = MemorySource{&(*a->items)[index].bytes, 0, 1000};
            *item = sv_add_item{"f", 1, (*a->items)[index].said, ReadPiece, &a->sources[index]};
            return 1;
        };
        const auto turn = [](void* user, uint64_t, sv_turn t, sv_status status, const char*, const sv_member*) {
            // Only the end of a member's turn carries its final status, so other turns are passed
            // over and each item leaves one entry.
            if (t == SV_TURN_END)
                static_cast<Adding*>(user)->statuses.push_back(status);
            return 0;
        };
        Bytes archive;
        sv_settings s = Settings(SV_LZH);
        s.threads = threads;
        sorvanne::ArchiveWriter w(sv_archive_writer_new(&s, WriteAt, &archive, 0));
        ASSERT_EQ(sv_archive_add_all(w.get(), next, turn, &adding), SV_OK);
        // One SV_OK per item also shows that a wrong size is not reported as an error.
        EXPECT_EQ(adding.statuses, std::vector<sv_status>(items.size(), SV_OK));
        const Walked walked = Walk(archive);
        EXPECT_EQ(walked.end, SV_WALK_END);
        ASSERT_EQ(walked.contents.size(), items.size());
        for (size_t i = 0; i < items.size(); i++)
            EXPECT_EQ(walked.contents[i], items[i].bytes) << i << " on " << threads;
    }
}

TEST(ApiArchive, NotAnArchive)
{
    const sv_settings s = Settings(SV_LZH);
    // An empty file, one shorter than the magic, and one that begins with the magic of a single
    // stream instead of an archive's.
    for (const Bytes& file : {Bytes{}, ToBytes("SA"), ToBytes("SCr1\0")}) {
        // Starting from SV_OK shows that the failing call itself sets the status.
        sv_status status = SV_OK;
        EXPECT_EQ(sv_archive_open(&s, ReadAt, const_cast<Bytes*>(&file), file.size(), &status), nullptr);
        EXPECT_EQ(status, SV_DAMAGED);
    }
}

TEST(ApiArchive, AMemberThatFailsItsCheckWritesNothing)
{
    Bytes archive = Archive({{"t", ReadDataFile("xargs.1")}}, SV_BWT);
    // The only member's data runs to the end of the archive, so the tenth byte from the end lies
    // in the coded data. The header stays intact, and the walk below still finds the member.
    archive[archive.size() - 10] ^= 0x40;
    const sv_settings s = Settings(SV_LZH);
    sv_status status;
    sorvanne::ArchiveReader r(sv_archive_open(&s, ReadAt, &archive, archive.size(), &status));
    sv_member m;
    sv_member_init(&m);
    ASSERT_EQ(sv_archive_next(r.get(), &m), SV_WALK_MEMBER);
    Bytes out;
    EXPECT_EQ(sv_archive_extract(r.get(), AppendBytes, &out), SV_DAMAGED);
    // Nothing reaches the callback before the check has passed, so the caller has no partial
    // output to undo.
    EXPECT_TRUE(out.empty());
}

TEST(ApiArchive, HeadersAndMemberData)
{
    sv_member m;
    sv_member_init(&m);
    m.name = "abc";
    m.name_size = 3;
    // 22 fixed bytes and the 3 of the name.
    m.header_size = 25;
    m.arc_size = 7;
    m.file_size = 9;
    m.method = SV_PPM;
    m.delta = 2;
    m.crc = 0x01020304;
    uint8_t out[25];
    ASSERT_EQ(sv_header_encode(&m, 0, out), 25u);
    // The last field: Adler-32 of the 25 bytes, itself counted as 0.
    EXPECT_EQ(Bytes(out, out + 25),
              (Bytes{0, 25, 0, 0, 0, 7, 0, 3, 'a', 'b', 'c', 0, 0, 0, 9, 3, 2, 1, 2, 3, 4, 0x16, 0x60, 0x01, 0x62}));
    // With 1 as second argument the header is that of an add still under way: the length, coded
    // size and both checksums are 0, while the name, file size, method and delta are already in
    // place.
    ASSERT_EQ(sv_header_encode(&m, 1, out), 25u);
    EXPECT_EQ(Bytes(out, out + 25), (Bytes{0, 0, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 9, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0}));

    const Bytes data = ReadDataFile("cp.html");
    for (const int method : {SV_STORE, SV_LZH, SV_BWT, SV_PPM}) {
        sv_settings s = Settings(method);
        Bytes coded;
        sv_member member;
        sv_member_init(&member);
        ASSERT_EQ(sv_member_encode(&s, data.data(), data.size(), AppendBytes, &coded, &member), SV_OK);
        EXPECT_EQ(member.arc_size, coded.size());
        EXPECT_EQ(member.file_size, data.size());
        // The same bytes as in an archive member.
        const Bytes archive = Archive({{"x", data}}, method);
        // The member's data starts after the magic (4) and a header of 22 + 1 bytes, and runs to
        // the end of the archive.
        EXPECT_EQ(Bytes(archive.begin() + 4 + 23, archive.end()), coded) << method;
    }
    // BWT takes up to 32 MiB; a larger file is coded with LZH.
    sv_settings s = Settings(SV_BWT);
    Bytes coded;
    const Bytes big((32 << 20) + 1, 'b');
    sv_member member;
    sv_member_init(&member);
    EXPECT_EQ(sv_member_encode(&s, big.data(), big.size(), AppendBytes, &coded, &member), SV_OK);
    // The method in `member` is the one really used, so callers have to keep it and not the one
    // they asked for.
    EXPECT_EQ(member.method, SV_LZH);
    // A null refusal means the size is accepted: being too large for BWT changes the method and is
    // no reason to turn the file away.
    EXPECT_EQ(sv_member_refusal(&s, big.size(), 1), nullptr);
    Bytes back;
    // The settings still say BWT here; decoding follows member.method. The null error buffer of
    // size 0 means no text is wanted.
    EXPECT_EQ(sv_member_decode(&s, &member, coded.data(), coded.size(), AppendBytes, &back, nullptr, 0), SV_OK);
    EXPECT_EQ(back, big);
}

// A member's data decodes on its own, with the fields sv_member_encode
// gives; damaged data, a cut, a wrong checksum or method write nothing and
// say why.
TEST(ApiArchive, MemberDataDecodesOnItsOwn)
{
    const Bytes data = ReadDataFile("grammar.lsp");
    for (const int method : {SV_STORE, SV_LZH, SV_BWT, SV_PPM}) {
        sv_settings s = Settings(method);
        // Only LZH is given a delta here; decoding has to undo it from the member's fields.
        s.delta = method == SV_LZH ? 2 : 0;
        Bytes coded;
        sv_member member;
        sv_member_init(&member);
        ASSERT_EQ(sv_member_encode(&s, data.data(), data.size(), AppendBytes, &coded, &member), SV_OK);
        Bytes out;
        // Filled beforehand, so that the empty text checked below shows a success clearing the
        // buffer.
        char error[128] = "x";
        EXPECT_EQ(sv_member_decode(&s, &member, coded.data(), coded.size(), AppendBytes, &out, error, sizeof error), SV_OK);
        EXPECT_EQ(out, data) << method;
        EXPECT_STREQ(error, "");

        struct Case {
            const char* what;
            Bytes coded;
            sv_member member;
        };
        sv_member wrongCrc = member;
        wrongCrc.crc ^= 1;
        sv_member unknown = member;
        // None of the four methods encoded above has this number.
        unknown.method = 7;
        Bytes flipped = coded;
        // One bit in the middle of the data. For STORE the length still fits, so only the checksum
        // can tell.
        flipped[flipped.size() / 2] ^= 0x10;
        const Case cases[] = {
            {"a wrong checksum", coded, wrongCrc},
            {"an unknown method", coded, unknown},
            {"cut in half", Bytes(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(coded.size() / 2)), member},
            {"a flipped bit", flipped, member},
        };
        for (const Case& c : cases) {
            // Emptied each time, or the output of the successful decode above would be taken for
            // bytes written by a failing one.
            out.clear();
            EXPECT_EQ(sv_member_decode(&s, &c.member, c.coded.data(), c.coded.size(), AppendBytes, &out, error, sizeof error),
                      SV_DAMAGED)
                << method << ", " << c.what;
            EXPECT_TRUE(out.empty()) << method << ", " << c.what;
            EXPECT_STRNE(error, "") << method << ", " << c.what;
        }
    }
}

}  // namespace
