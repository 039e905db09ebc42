// SPDX-License-Identifier: MIT
// Archives written and read on several threads: the same archive, turns,
// messages and statuses as on one. Run under ThreadSanitizer in CI.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api_util.h"
#include "hostile_util.h"
#include "sorvanne.h"
#include "test_util.h"

namespace {

// The archive under test lives in memory. The writer callback gets a pointer to this struct, while
// the reader callback gets a pointer to the bytes inside it.
struct MemoryFile {
    Bytes bytes;
};

int WriteAtMemory(void* user, uint64_t offset, const void* data, size_t size)
{
    Bytes& file = static_cast<MemoryFile*>(user)->bytes;
    // Grows the file to cover the write, so a write past the end leaves zero bytes in the gap, and
    // a write inside the file replaces bytes without changing its size.
    if (file.size() < offset + size)
        file.resize(offset + size);
    memcpy(file.data() + offset, data, size);
    return 0;
}

long ReadAtMemory(void* user, uint64_t offset, void* buffer, size_t size)
{
    // The user pointer here is a Bytes, not a MemoryFile: callers must pass &file.bytes or the
    // archive itself. Passing a MemoryFile would compile just as well, because the parameter is
    // void*.
    const Bytes& file = *static_cast<const Bytes*>(user);
    // Besides reporting the end as 0 bytes, this keeps the subtraction below from wrapping round.
    // A read of 100 bytes at offset 950 of a 1000-byte file gives 50.
    if (offset >= file.size())
        return 0;
    const size_t n = std::min(size, file.size() - static_cast<size_t>(offset));
    memcpy(buffer, file.data() + offset, n);
    return static_cast<long>(n);
}

// Files to add, and everything the turns said.
struct Adding {
    std::vector<std::pair<std::string, Bytes>> files;
    // Runs parallel to files and must have its full size before adding starts: NextFile hands out
    // pointers to its elements, and a later resize could leave them dangling.
    std::vector<MemorySource> sources;
    std::string log;
};

int NextFile(void* user, uint64_t index, sv_add_item* item)
{
    auto* const adding = static_cast<Adding*>(user);
    if (index >= adding->files.size())
        return 0;
    // The binding is a reference into adding->files, so the name and bytes put in the item stay
    // valid after this function returns. A copy would leave the item pointing at dead storage.
    const auto& [name, bytes] = adding->files[index];
    MemorySource& source = adding->sources[index];
    source = MemorySource{&bytes, 0, 4096};
    // A name that starts with '-' stands for a file the caller refuses.
    const bool passed = name[0] == '-';
    *item = sv_add_item{name.data(), name.size(), bytes.size(), passed ? nullptr : ReadPiece, &source};
    return 1;
}

int AddTurn(void* user, uint64_t index, sv_turn turn, sv_status status, const char* error, const sv_member* member)
{
    auto* const adding = static_cast<Adding*>(user);
    // Gives lines such as "2 begin" and "2 end 0  added", with two spaces where the error text is
    // empty. The tests search for pieces of this text, so its form matters.
    adding->log += std::to_string(index) + (turn == SV_TURN_BEGIN ? " begin\n" : " end ");
    if (turn == SV_TURN_END)
        adding->log += std::to_string(status) + " " + error + (member != nullptr ? " added\n" : "\n");
    return 0;
}

struct Added {
    Bytes archive;
    std::string log;     // turns and messages, in the order they came
};

Added AddOn(int threads, int method, const std::vector<std::pair<std::string, Bytes>>& files, uint64_t limit = 0,
            int level = SV_LEVEL_DEFAULT)
{
    Adding adding{files, std::vector<MemorySource>(files.size()), ""};
    sv_settings s = Settings(method, &adding.log, 2);
    s.threads = threads;
    s.level = level;
    s.delta = 1;
    s.memory_limit = limit;
    MemoryFile file;
    sorvanne::ArchiveWriter writer(sv_archive_writer_new(&s, WriteAtMemory, &file, 0));
    EXPECT_EQ(sv_archive_add_all(writer.get(), NextFile, AddTurn, &adding), SV_OK);
    return Added{file.bytes, adding.log};
}

std::vector<std::pair<std::string, Bytes>> SomeFiles()
{
    // A mix of cases: an empty file, one that NextFile refuses because of its leading dash, and
    // real data of several kinds. The order matters, as the log names files by index.
    return {{"alice29.txt", ReadDataFile("alice29.txt")},
            {"empty", {}},
            {"-refused", ToBytes("not read")},
            {"kennedy-head.xls", ReadDataFile("kennedy-head.xls")},
            {"cp.html", ReadDataFile("cp.html")},
            {"sum", ReadDataFile("sum")},
            {"fields.c", ReadDataFile("fields.c")}};
}

TEST(ArchiveThreads, AddingWritesTheSameArchiveOnAnyNumberOfThreads)
{
    for (const int method : {SV_STORE, SV_LZH, SV_BWT, SV_PPM}) {
        const Added one = AddOn(1, method, SomeFiles());
        // Without this and the next check, runs that wrote next to nothing or logged no messages
        // could agree with each other and pass.
        ASSERT_GT(one.archive.size(), 4u);
        EXPECT_NE(one.log.find("WARNING : Malloc(0)"), std::string::npos) << one.log;
        for (const int threads : {2, 3, 8}) {
            const Added many = AddOn(threads, method, SomeFiles());
            EXPECT_EQ(many.archive, one.archive) << sv_method_name(method) << " on " << threads;
            EXPECT_EQ(many.log, one.log) << sv_method_name(method) << " on " << threads;
        }
    }
}

// A member whose coder meets the limit beside the others is coded again
// alone: it fails, or not, as on one thread.
TEST(ArchiveThreads, TheMemoryLimitCoversAllThreads)
{
    const auto files = SomeFiles();
    bool met = false;
    // Limits of 4, 8 and 12 MiB and of 1 GiB. Which members fit is not fixed here; what counts is
    // that four threads fail and succeed on the same ones as one thread.
    for (const uint64_t limit : {uint64_t{4} << 20, uint64_t{8} << 20, uint64_t{12} << 20, uint64_t{1} << 30}) {
        const Added one = AddOn(1, SV_BWT, files, limit);
        const Added many = AddOn(4, SV_BWT, files, limit);
        EXPECT_EQ(many.archive, one.archive) << limit;
        EXPECT_EQ(many.log, one.log) << limit;
        // The text is what AddTurn builds from status 3 and its error. Were no limit ever met, the
        // comparisons above would hold without testing the limit at all.
        met = met || one.log.find(" end 3 Memory limit exceeded") != std::string::npos;
    }
    EXPECT_TRUE(met) << "some limit is met on one thread too";
}

// At the top level each PPM member's order is chosen by coding samples of
// it on its worker: a sample that does not fit beside the other workers'
// coders sends the member to be coded again alone, where it chooses as on
// one thread.
TEST(ArchiveThreads, OrdersChosenUnderTheMemoryLimitAreThoseOfOneThread)
{
    const auto files = SomeFiles();
    bool met = false;
    for (const uint64_t limit : {uint64_t{3} << 20, uint64_t{6} << 20, uint64_t{1} << 30}) {
        const Added one = AddOn(1, SV_PPM, files, limit, SV_LEVEL_MAX);
        const Added many = AddOn(4, SV_PPM, files, limit, SV_LEVEL_MAX);
        EXPECT_EQ(many.archive, one.archive) << limit;
        EXPECT_EQ(many.log, one.log) << limit;
        met = met || one.log.find("Memory limit exceeded") != std::string::npos;
    }
    EXPECT_TRUE(met) << "some limit is met on one thread too";
}

struct Walk {
    std::string log;
    Bytes written;
};

int PickAll(void*, const sv_member*)
{
    return 1;
}

int WalkTurn(void* user, const sv_member* member, sv_turn turn, sv_status status, const char* error)
{
    auto* const walk = static_cast<Walk*>(user);
    // The name comes with its length, so it is not taken to end at a zero byte.
    walk->log += std::string(member->name, member->name_size) + (turn == SV_TURN_BEGIN ? " begin\n" : " end ");
    if (turn == SV_TURN_END)
        walk->log += std::to_string(status) + " " + error + "\n";
    return 0;
}

int WriteWalked(void* user, const void* data, size_t size)
{
    // The members' bytes run together in one buffer with nothing between them, so members written
    // out of order would show as a difference here.
    return AppendBytes(&static_cast<Walk*>(user)->written, data, size);
}

// Reads an archive and keeps the turns, messages, bytes and final result in one Walk, so that a
// damaged archive can be compared between thread counts as easily as a sound one.
Walk ExtractOn(int threads, const Bytes& archive, uint64_t limit = 0)
{
    Walk walk;
    sv_settings s = Settings(SV_LZH, &walk.log, 2);
    s.threads = threads;
    s.memory_limit = limit;
    sv_status status;
    sorvanne::ArchiveReader reader(sv_archive_open(&s, ReadAtMemory, const_cast<Bytes*>(&archive), archive.size(), &status));
    // Damage may keep the archive from opening. The status then becomes the log, and the
    // comparison still checks that it is the same on any number of threads.
    if (reader == nullptr)
        return Walk{"not an archive " + std::to_string(status), {}};
    const sv_walk end = sv_archive_extract_all(reader.get(), PickAll, WalkTurn, WriteWalked, &walk);
    walk.log += "walk " + std::to_string(end) + "\n";
    return walk;
}

TEST(ArchiveThreads, ReadingGivesTheSameTurnsOnAnyNumberOfThreads)
{
    for (const int method : {SV_LZH, SV_BWT, SV_PPM}) {
        const Bytes archive = AddOn(1, method, SomeFiles()).archive;
        std::vector<std::pair<std::string, Bytes>> cases = {{"sound", archive}};
        // For an archive of 1000 bytes these are bytes 200, 500 and 993, giving bits 1603, 4003
        // and 7947: damage early, in the middle and close to the end.
        for (const size_t at : {archive.size() / 5, archive.size() / 2, archive.size() - 7})
            cases.emplace_back("bit " + std::to_string(8 * at + 3), Flipped(archive, 8 * at + 3));
        // Keeps the first two thirds, 666 bytes of 1000, wherever that falls among the members.
        cases.emplace_back("cut", Bytes(archive.begin(), archive.begin() + static_cast<std::ptrdiff_t>(archive.size() * 2 / 3)));
        for (const auto& [name, bytes] : cases) {
            const Walk one = ExtractOn(1, bytes);
            for (const int threads : {2, 3, 8}) {
                const Walk many = ExtractOn(threads, bytes);
                EXPECT_EQ(many.log, one.log) << sv_method_name(method) << ", " << name << " on " << threads;
                EXPECT_EQ(many.written, one.written) << sv_method_name(method) << ", " << name << " on " << threads;
            }
        }
    }
}

// What the progress function was told, in order.
struct Told {
    std::vector<uint64_t> done;
    std::vector<std::string> stages;
};

void TellProgress(void* user, uint64_t done, const char* stage)
{
    auto* const told = static_cast<Told*>(user);
    // Repeats of a stage in a row are stored once, so the list shows the changes of stage and not
    // how often each was told.
    if (stage != nullptr && (told->stages.empty() || told->stages.back() != stage))
        told->stages.emplace_back(stage);
    if (stage == nullptr)
        told->done.push_back(done);
}

// A large member's coding and decoding tell how far they are: LZH and PPM
// every few hundred KiB of the file, BWT its stages; on one thread (the
// calling thread's coder) as on two (a worker's, while the turn waits).
TEST(ArchiveThreads, ProgressInsideAMemberIsTold)
{
    // About 1074 KiB, enough for several reports at steps of a few hundred KiB.
    const Bytes big = RepeatedData(1'100'000);
    for (const int method : {SV_LZH, SV_BWT, SV_PPM}) {
        for (const int threads : {1, 2}) {
            const std::string what = std::string(sv_method_name(method)) + " on " + std::to_string(threads);
            sv_settings s = Settings(method);
            s.threads = threads;
            MemoryFile file;
            Told adding;
            sorvanne::ArchiveWriter writer(sv_archive_writer_new(&s, WriteAtMemory, &file, 0));
            sv_archive_writer_set_progress(writer.get(), TellProgress, &adding);
            Adding files{{{"big", big}}, std::vector<MemorySource>(1), ""};
            ASSERT_EQ(sv_archive_add_all(writer.get(), NextFile, AddTurn, &files), SV_OK);
            Told extracting;
            Walk walk;
            sv_status status;
            sorvanne::ArchiveReader reader(sv_archive_open(&s, ReadAtMemory, &file.bytes, file.bytes.size(), &status));
            ASSERT_NE(reader, nullptr);
            // Set before the walk starts, since the reports come while members are being decoded.
            sv_archive_reader_set_progress(reader.get(), TellProgress, &extracting);
            sv_archive_extract_all(reader.get(), PickAll, WalkTurn, WriteWalked, &walk);
            ASSERT_EQ(walk.written, big) << what;
            for (const Told* told : {&adding, &extracting}) {
                EXPECT_TRUE(std::is_sorted(told->done.begin(), told->done.end())) << what;
                for (const uint64_t done : told->done) {
                    // The reports are for points inside the member, so the full size must not
                    // appear among them.
                    EXPECT_LT(done, big.size()) << what;
                }
                // The number of reports and the stages are checked on one thread only. On two,
                // just the order and the range of the values are.
                if (threads == 1 && method != SV_BWT) {
                    EXPECT_GE(told->done.size(), 3u) << what;
                }
            }
            if (method == SV_BWT && threads == 1) {
                EXPECT_EQ(adding.stages, (std::vector<std::string>{"sorting", "coding"})) << what;
                EXPECT_EQ(extracting.stages, (std::vector<std::string>{"decoding", "unsorting"})) << what;
            }
        }
    }
}

// Under a memory limit, what is read ahead counts with the workers' coders,
// and a member that does not fit beside them is decoded alone once they
// have given back all they hold: the turns are those of one thread.
TEST(ArchiveThreads, ReadingUnderTheMemoryLimitGivesTheTurnsOfOneThread)
{
    const Bytes archive = AddOn(1, SV_BWT, SomeFiles()).archive;
    bool met = false;
    bool passed = false;
    // The archive was written without a limit, so a failure here comes from reading. The shift
    // turns MiB into bytes: 6 becomes 6291456.
    for (const uint64_t mib : {1, 4, 6, 64}) {
        const Walk one = ExtractOn(1, archive, mib << 20);
        for (const int threads : {2, 8}) {
            const Walk many = ExtractOn(threads, archive, mib << 20);
            EXPECT_EQ(many.log, one.log) << mib << " MiB on " << threads;
            EXPECT_EQ(many.written, one.written) << mib << " MiB on " << threads;
        }
        const bool limited = one.log.find("end 3 Memory limit exceeded") != std::string::npos;
        met = met || limited;
        // Needs a failed and a finished member in the same run. Seeing one under 1 MiB and the
        // other under 64 MiB would not show that reading goes on past a member that did not fit.
        passed = passed || (limited && one.log.find("end 0 ") != std::string::npos);
    }
    EXPECT_TRUE(met && passed) << "some limit lets some members through and not others";
}

}  // namespace
