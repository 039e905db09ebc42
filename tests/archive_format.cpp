// SPDX-License-Identifier: MIT
// The archive file as the archiver writes and walks it: member bytes, the end
// of the walk, damaged headers and checksums.

#include <gtest/gtest.h>

#include "archiver_util.h"
#include "block/checksum.h"

namespace {

const char* const kHeading = "  Size   Crunched Algo  D Ratio  BPB    CRC          Name      \n";
const char* const kRule = "-------- -------- ----- - ----- ----- -------- ----------------\n";

uint32_t CRCOf(const Bytes& data)
{
    return ComputeCRC(data.data(), static_cast<int>(data.size()));
}

TEST(ArchiveFormat, StoreMemberOfAbcIsHeaderThenBytes)
{
    TempDir dir;
    WriteFile(dir.File("abc"), ToBytes("abc"));
    const RunResult r = RunArchiver(dir, "-a store c x.sar abc");
    ASSERT_EQ(r.status, 0) << r.err;
    const Bytes expected = {'S',  'A',  'r',  '0',                         // magic
                            0x00, 0x19, 0x00, 0x00, 0x00, 0x03,            // HeaderSize 25, ArcSize 3
                            0x00, 0x03, 'a',  'b',  'c',                   // name
                            0x00, 0x00, 0x00, 0x03, 0x00, 0x00,            // FileSize 3, STORE, Delta 0
                            0x02, 0x4D, 0x01, 0x27, 0x18, 0x56, 0x01, 0xC0,  // FileCRC, HeaderCRC
                            'a',  'b',  'c'};
    EXPECT_EQ(ReadFile(dir.File("x.sar")), expected);
    EXPECT_EQ(Text(r.out), "abc\n");
    EXPECT_EQ(r.err, "");
}

TEST(ArchiveFormat, EmptyStoreMemberHasZeroSizesAndCRCOne)
{
    TempDir dir;
    WriteFile(dir.File("empty"), {});
    const RunResult r = RunArchiver(dir, "-a store c x.sar empty");
    ASSERT_EQ(r.status, 0) << r.err;
    MemberFields f;
    f.Name = "empty";
    EXPECT_EQ(ReadFile(dir.File("x.sar")), Concat({Magic(), MemberHeader(f)}));
    // The empty buffer is noted from verbose level 2 only.
    EXPECT_EQ(r.err, "");
    const RunResult noted = RunArchiver(dir, "-v 2 -a store c y.sar empty");
    EXPECT_NE(noted.err.find("WARNING : Malloc(0)...\n"), std::string::npos) << noted.err;
}

// Every method this build has writes one member per file whose header
// describes it exactly, and reads it back; the data is byte-aligned and the
// header's sizes account for every byte of the archive.
TEST(ArchiveFormat, EveryBuiltMethodWritesExactHeadersAndRoundTrips)
{
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"empty", {}},
        {"one", ToBytes("x")},
        {"text.c", ReadDataFile("fields.c")},
        {"random", RandomBytes(5000, 7)},
        {"runs", Bytes(3000, 'a')},
    };
    for (const int id : AllMethods()) {
        for (const std::string delta : {"", "-t 2 "}) {
            SCOPED_TRACE(std::string(MethodName(id)) + " " + delta);
            TempDir dir;
            std::string names;
            for (const auto& [name, data] : files) {
                WriteFile(dir.File(name), data);
                names += " " + name;
            }
            const RunResult c = RunArchiver(dir, MethodOption(id) + " " + delta + "c x.sar" + names);
            ASSERT_EQ(c.status, 0) << c.err;
            const Bytes archive = ReadFile(dir.File("x.sar"));
            size_t pos = 4;
            for (const auto& [name, data] : files) {
                ASSERT_LT(pos + 22, archive.size());
                const size_t n = name.size();
                EXPECT_EQ(FieldAt(archive, pos, 2), 22 + n);
                EXPECT_EQ(FieldAt(archive, pos + 6, 2), n);
                EXPECT_EQ(std::string(archive.begin() + pos + 8, archive.begin() + pos + 8 + n), name);
                EXPECT_EQ(FieldAt(archive, pos + 8 + n, 4), data.size());
                EXPECT_EQ(FieldAt(archive, pos + 12 + n, 1), static_cast<uint32_t>(id));
                EXPECT_EQ(FieldAt(archive, pos + 13 + n, 1), delta.empty() ? 0u : 2u);
                EXPECT_EQ(FieldAt(archive, pos + 14 + n, 4), CRCOf(data));
                Bytes header(archive.begin() + pos, archive.begin() + pos + 22 + n);
                std::fill(header.end() - 4, header.end(), 0);
                EXPECT_EQ(FieldAt(archive, pos + 18 + n, 4), CRCOf(header));
                const uint32_t arcSize = FieldAt(archive, pos + 2, 4);
                if (id == kStore) {
                    EXPECT_EQ(Bytes(archive.begin() + pos + 22 + n, archive.begin() + pos + 22 + n + arcSize), data);
                }
                pos += 22 + n + arcSize;
            }
            EXPECT_EQ(pos, archive.size());

            const RunResult t = RunArchiver(dir, "t x.sar");
            EXPECT_EQ(t.status, 0) << t.err;
            EXPECT_EQ(Text(t.out), "empty\none\ntext.c\nrandom\nruns\n");
            TempDir out;
            const RunResult x = RunArchiver(out, "x " + dir.File("x.sar"));
            ASSERT_EQ(x.status, 0) << x.err;
            for (const auto& [name, data] : files)
                EXPECT_EQ(ReadFile(out.File(name)), data) << name;
        }
    }
}

TEST(ArchiveFormat, MagicOnlyArchiveHasNoMembersAndFourthByteIsNotChecked)
{
    for (const char* magic : {"SAr0", "SAr9", "SAr"}) {
        TempDir dir;
        WriteFile(dir.File("x.sar"), ToBytes(magic));
        const RunResult r = RunArchiver(dir, "l x.sar");
        EXPECT_EQ(r.status, 0) << magic;
        EXPECT_EQ(Text(r.out), std::string(kHeading) + kRule + "0 file(s)\n") << magic;
        EXPECT_EQ(r.err, "") << magic;
    }
    TempDir dir;
    WriteFile(dir.File("x.sar"), Concat({ToBytes("SArX"), StoreMember("abc", ToBytes("abc"), 0x024D0127)}));
    const RunResult t = RunArchiver(dir, "t x.sar");
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(Text(t.out), "abc\n");
}

TEST(ArchiveFormat, SameNameTwiceIsKeptAndVisitedInOrder)
{
    TempDir dir;
    WriteFile(dir.File("f"), ToBytes("first"));
    ASSERT_EQ(RunArchiver(dir, "-a store c x.sar f").status, 0);
    WriteFile(dir.File("f"), ToBytes("second!"));
    ASSERT_EQ(RunArchiver(dir, "-a store a x.sar f").status, 0);
    const RunResult l = RunArchiver(dir, "l x.sar");
    EXPECT_NE(Text(l.out).find("       5        5 STORE 0  0.0% 8.000"), std::string::npos) << Text(l.out);
    EXPECT_NE(Text(l.out).find("       7        7 STORE 0  0.0% 8.000"), std::string::npos) << Text(l.out);
    EXPECT_NE(Text(l.out).find("2 file(s)\n"), std::string::npos);
    TempDir out;
    const RunResult x = RunArchiver(out, "x " + dir.File("x.sar"));
    EXPECT_EQ(Text(x.out), "f\nf\n");
    EXPECT_EQ(ReadFile(out.File("f")), ToBytes("second!"));  // the later one is written last
}

// An interrupted add leaves HeaderSize 0, which ends the walk quietly:
// nothing after it shows. A file that ends inside any other header is cut
// off, which l, t and x say, with status 1.
TEST(ArchiveFormat, WalkEndsQuietlyOnlyAtAnInterruptedAdd)
{
    const Bytes good = StoreMember("abc", ToBytes("abc"), 0x024D0127);
    MemberFields unfinished;
    unfinished.Name = "lost";
    unfinished.HeaderSize = 0;
    unfinished.FileSize = 3;
    struct Case {
        Bytes archive;
        bool damaged;
    };
    const Case cases[] = {
        {Concat({Magic(), good, MemberHeader(unfinished), ToBytes("xyz"), good}), false},
        {Concat({Magic(), good, Bytes{0x00}}), false},
        {Concat({Magic(), good, Bytes(good.begin(), good.begin() + 10)}), true},
        {Concat({Magic(), good, Bytes{0x00, 0x19, 0x00}}), true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFile(dir.File("x.sar"), c.archive);
        for (const char* command : {"t", "l", "x"}) {
            const RunResult r = RunArchiver(dir, std::string(command) + " x.sar");
            EXPECT_EQ(r.status, c.damaged ? 1 : 0) << command;
            EXPECT_NE(Text(r.out).find("abc\n"), std::string::npos) << command;
            EXPECT_EQ(r.err, c.damaged ? "ERROR : GetFileInfo(): bad header at byte 32 !\n" : "") << command;
        }
    }
}

// A header no writer makes (impossible sizes, or a checksum that fails) is
// reported where it is, and the walk goes on from the next header whose
// checksum is set and matches, saying how many bytes it skipped; status 1.
// In an archive whose headers hold no checksum (as written before they
// were set) nothing can be trusted past the damage: the walk stops there.
// A size that would move the walk backwards must not make it loop.
TEST(ArchiveFormat, DamagedHeaderIsSkippedToTheNextCheckedOne)
{
    MemberFields backwards;  // HeaderSize + ArcSize = 0 would revisit this header forever
    backwards.Name = "b";
    backwards.ArcSize = static_cast<uint32_t>(-23);
    MemberFields mismatch;
    mismatch.Name = "m";
    mismatch.HeaderSize = 30;
    MemberFields negativeSize;
    negativeSize.Name = "n";
    negativeSize.FileSize = 0x80000000u;
    MemberFields flipped;  // a sound header whose name changed after it was written
    flipped.Name = "f";
    Bytes flippedHeader = MemberHeader(flipped);
    flippedHeader[8] = 'g';
    for (const bool checked : {true, false}) {
        MemberFields good;
        good.Name = "abc";
        good.FileSize = good.ArcSize = 3;
        good.FileCRC = 0x024D0127;
        good.Checked = checked;
        const Bytes member = Concat({MemberHeader(good), ToBytes("abc")});
        for (MemberFields bad : {backwards, mismatch, negativeSize}) {
            bad.Checked = checked;
            for (const Bytes& damaged : {MemberHeader(bad), flippedHeader}) {
                SCOPED_TRACE(bad.Name + (checked ? " checked" : " unchecked"));
                TempDir dir;
                WriteFile(dir.File("x.sar"), Concat({Magic(), member, damaged, member}));
                const std::string where = "ERROR : GetFileInfo(): bad header at byte 32";
                const std::string skipped = checked ? ", 23 bytes skipped, going on at byte 55 !\n" : " !\n";
                const RunResult l = RunArchiver(dir, "l x.sar");
                EXPECT_EQ(l.status, 1);
                EXPECT_NE(Text(l.out).find(checked ? "2 file(s)\n" : "1 file(s)\n"), std::string::npos);
                EXPECT_EQ(l.err, where + skipped);
                for (const char* command : {"t", "x"}) {
                    const RunResult r = RunArchiver(dir, std::string(command) + " x.sar");
                    EXPECT_EQ(r.status, 1) << command;
                    EXPECT_EQ(Text(r.out), checked ? "abc\nabc\n" : "abc\n") << command;
                    EXPECT_EQ(r.err, where + skipped) << command;
                }
                EXPECT_EQ(ReadFile(dir.File("abc")), ToBytes("abc"));
                EXPECT_FALSE(FileExists(dir.File("g")));
            }
        }
    }
}

// The search takes only a header whose checksum is set and matches: not
// the provisional header of an interrupted add (HeaderSize and HeaderCRC
// 0), nor a header-like run of bytes whose checksum fails, nor one cut off
// by the end of the file. Members inside the damaged stretch are lost;
// every one after it is read.
TEST(ArchiveFormat, TheSearchTakesOnlyAnIntactCheckedHeader)
{
    const Bytes first = StoreMember("first", ToBytes("one"), CRCOf(ToBytes("one")));
    const Bytes last = StoreMember("last", ToBytes("end"), CRCOf(ToBytes("end")));
    MemberFields provisional;
    provisional.Name = "lost";
    provisional.HeaderSize = 0;
    provisional.FileSize = 3;
    provisional.FileCRC = 0;
    Bytes wrongCRC = StoreMember("wrong", ToBytes("abc"), 0x024D0127);
    wrongCRC[22 + 5 - 1] ^= 1;  // the last byte of its HeaderCRC
    const Bytes garbage = RandomBytes(3000, 9);
    Bytes damaged = StoreMember("damaged", ToBytes("xyz"), CRCOf(ToBytes("xyz")));
    damaged[0] = 0x7F;  // HeaderSize
    const Bytes stretch = Concat({damaged, MemberHeader(provisional), ToBytes("xyz"), wrongCRC, garbage});
    TempDir dir;
    WriteFile(dir.File("x.sar"), Concat({Magic(), first, stretch, last}));
    const size_t at = 4 + first.size();
    const RunResult t = RunArchiver(dir, "t x.sar");
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(Text(t.out), "first\nlast\n");
    EXPECT_EQ(t.err, "ERROR : GetFileInfo(): bad header at byte " + std::to_string(at) + ", " +
                         std::to_string(stretch.size()) + " bytes skipped, going on at byte " +
                         std::to_string(at + stretch.size()) + " !\n");
    // A checked header cut off by the end of the file is no place to go on.
    WriteFile(dir.File("x.sar"), Concat({Magic(), first, damaged, Bytes(last.begin(), last.end() - 5)}));
    const RunResult cut = RunArchiver(dir, "t x.sar");
    EXPECT_EQ(Text(cut.out), "first\n");
    EXPECT_EQ(cut.err, "ERROR : GetFileInfo(): bad header at byte " + std::to_string(at) + " !\n");
}

TEST(ArchiveFormat, NameLongerThanAFileNameIsHeldWhole)
{
    const std::string name(3000, 'n');
    TempDir dir;
    WriteFile(dir.File("x.sar"), Concat({Magic(), StoreMember(name, ToBytes("abc"), 0x024D0127)}));
    const RunResult l = RunArchiver(dir, "l x.sar");
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_NE(Text(l.out).find(" 024D0127 " + name + "\n"), std::string::npos);
    const RunResult t = RunArchiver(dir, "t x.sar");
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(Text(t.out), name + "\n");
}

TEST(ArchiveFormat, DamagedStoreDataFailsItsChecksum)
{
    const Bytes first = StoreMember("first", ToBytes("one"), CRCOf(ToBytes("one")));
    Bytes flipped = StoreMember("second", ToBytes("two"), CRCOf(ToBytes("two")));
    flipped.back() ^= 1;
    const Bytes whole = StoreMember("second", ToBytes("two"), CRCOf(ToBytes("two")));
    const Bytes cut(whole.begin(), whole.end() - 1);
    for (const Bytes& second : {flipped, cut}) {
        TempDir dir;
        WriteFile(dir.File("x.sar"), Concat({Magic(), first, second}));
        const RunResult t = RunArchiver(dir, "t x.sar");
        EXPECT_EQ(t.status, 1);
        EXPECT_EQ(Text(t.out), "first\nsecond\n");
        EXPECT_EQ(t.err, "FATAL ERROR : Bad CRC !!!\n");
        const RunResult x = RunArchiver(dir, "x x.sar");
        EXPECT_EQ(x.status, 1);
        EXPECT_EQ(ReadFile(dir.File("first")), ToBytes("one"));  // members before it are done
        EXPECT_FALSE(FileExists(dir.File("second")));
    }
}

// Damage anywhere in a coded member ends in a fatal error (checksum or end of
// file), never in a crash or in wrong bytes, for every method of this build.
// A bit the decoder never looks at (padding, a coder's flush) may change
// nothing; then the member must still extract exactly.
TEST(ArchiveFormat, DamagedCodedMemberIsRejected)
{
    const Bytes data = ReadDataFile("xargs.1");
    for (const int id : AllMethods()) {
        TempDir dir;
        WriteFile(dir.File("f"), data);
        ASSERT_EQ(RunArchiver(dir, MethodOption(id) + " c x.sar f").status, 0);
        const Bytes archive = ReadFile(dir.File("x.sar"));
        const size_t dataStart = 4 + 22 + 1;
        std::vector<Bytes> variants;
        for (const size_t offset : {dataStart, dataStart + 7, (dataStart + archive.size()) / 2, archive.size() - 1}) {
            variants.push_back(archive);
            variants.back()[offset] ^= 0x55;
        }
        variants.emplace_back(archive.begin(), archive.end() - 1);
        int rejected = 0;
        for (size_t i = 0; i < variants.size(); i++) {
            SCOPED_TRACE(std::string(MethodName(id)) + " variant " + std::to_string(i));
            TempDir out;
            WriteFile(out.File("d.sar"), variants[i]);
            const RunResult x = RunArchiver(out, "x d.sar");
            if (x.status == 0) {
                EXPECT_EQ(ReadFile(out.File("f")), data);
                continue;
            }
            rejected++;
            EXPECT_EQ(x.status, 1);
            // Methods may report what they met before the fatal line.
            const size_t lastLine = x.err.rfind('\n', x.err.size() - 2);
            EXPECT_EQ(x.err.compare(lastLine == std::string::npos ? 0 : lastLine + 1, 14, "FATAL ERROR : "), 0)
                << x.err;
            EXPECT_FALSE(FileExists(out.File("f")));
        }
        EXPECT_GE(rejected, 2) << MethodName(id);
    }
}

TEST(ArchiveFormat, UnknownMethodIdListsAsQuestionMarkAndCannotBeRead)
{
    MemberFields f;
    f.Name = "odd";
    f.Method = 9;
    f.FileSize = 3;
    f.ArcSize = 3;
    f.FileCRC = 0x024D0127;
    TempDir dir;
    WriteFile(dir.File("x.sar"), Concat({Magic(), MemberHeader(f), ToBytes("abc")}));
    const RunResult l = RunArchiver(dir, "l x.sar");
    EXPECT_EQ(l.status, 0);
    EXPECT_NE(Text(l.out).find("       3        3 ?     0  0.0% 8.000 024D0127 odd\n"), std::string::npos)
        << Text(l.out);
    const RunResult t = RunArchiver(dir, "t x.sar");
    EXPECT_EQ(t.status, 1);
    EXPECT_EQ(t.err, "FATAL ERROR : Unknown algorithm 9 !!!\n");
}

}  // namespace
