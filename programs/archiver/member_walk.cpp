// SPDX-License-Identifier: MIT
// t, x and p: the walk that decodes the selected members. The library
// decodes them ahead on its threads and tells each one's turn in the
// archive's order; a member's bytes reach the file, the standard output or
// nowhere only once its checksum has matched.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "archiver/archive_files.h"
#include "archiver/change_point.h"
#include "archiver/commands.h"
#include "archiver/extraction.h"
#include "archiver/member_names.h"
#include "archiver/name_patterns.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "file_system/whole_file.h"

namespace {

// What a walk does with each selected member.
enum class WalkMode { kTest, kExtract, kPrint };

// A test, an extraction or a print: the library decodes the selected
// members ahead on its threads, and tells each one's turn in the archive's
// order.
struct WalkRun {
    const ArchiverJob& Job;
    WalkMode Mode;
    Selection Picked;
    int ArchiveFd;
    const sv_member* Current = nullptr;
    std::string Fatal;         // the failure that ends the run
    bool ReadFailed = false;   // and that was a read error on the archive
    uint64_t PickedCount = 0;  // members the walk picks, for the progress line
    uint64_t Place = 0;
    uint64_t Finished = 0;  // their bytes whose turn has ended
};

// The library's progress function while decoding.
void ShowWalkProgress(void* user, uint64_t done, const char* stage)
{
    const auto* const run = static_cast<const WalkRun*>(user);
    SetProgressStage(stage, run->Current->file_size >= kLastingStage);
    SetProgressDone(run->Finished + done);
}

int PickMember(void* user, const sv_member* member)
{
    auto* const run = static_cast<WalkRun*>(user);
    return run->Picked.Picks(*member) ? 1 : 0;
}

// The library's write callback for a checked member: it is written under
// its stored name, or refused with an error line (the run goes on).
int WriteExtracted(void* user, const void* data, size_t size)
{
    const auto* const run = static_cast<const WalkRun*>(user);
    WriteMember(*run->Current, static_cast<const uint8_t*>(data), size, run->ArchiveFd);
    return 0;
}

// p: the checked member's bytes on the standard output. A failed write is
// fatal, as for any output of data.
int WritePrinted(void*, const void* data, size_t size)
{
    if (!WriteAll(STDOUT_FILENO, data, size))
        FatalError("Couldn't write to the standard output (%s)", strerror(errno));
    return 0;
}

// Prints the member's name (but for p, whose output is the bytes), then
// what became of it: a member that fails its check ends the run; one that
// would take more memory than the limit is reported and the run goes on.
int MemberTurn(void* user, const sv_member* member, sv_turn turn, sv_status status, const char* error)
{
    auto* const run = static_cast<WalkRun*>(user);
    if (turn == SV_TURN_BEGIN) {
        ClearProgress();
        if (run->Mode != WalkMode::kPrint)
            printf("%s\n", ShownName(*member).c_str());
        SetProgressName(ShownName(*member) + " (" + std::to_string(++run->Place) + "/" +
                        std::to_string(run->PickedCount) + ")");
        run->Current = member;
        return 0;
    }
    run->Finished += member->file_size;
    SetProgressStage(nullptr, false);
    SetProgressDone(run->Finished);
    if (status == SV_MEMORY_LIMIT) {
        Error("%s", error);
    } else if (status != SV_OK) {
        run->Fatal = error;
        run->ReadFailed = status == SV_READ_FAILED;
        return 1;
    }
    return 0;
}

// The members a walk will pick, and their bytes: what the progress line
// counts. Only headers are read, and only when the line may be shown.
uint64_t CountPicked(const OpenedArchive& archive, const ArchiverJob& job, uint64_t* picked)
{
    uint64_t bytes = 0;
    if (!job.Program.Progress || !isatty(STDERR_FILENO))
        return 0;
    sv_settings settings;
    sv_settings_init(&settings);
    int fd = archive.Fd;
    sv_status status;
    sorvanne::ArchiveReader reader(sv_archive_open(&settings, ReadArchiveAt, &fd, archive.Size, &status));
    if (reader == nullptr)
        return 0;
    Selection selection(job);
    sv_member m;
    sv_member_init(&m);
    sv_walk walk;
    uint64_t resume = 0;
    do {
        while ((walk = sv_archive_next(reader.get(), &m)) == SV_WALK_MEMBER) {
            if (selection.Picks(m)) {
                ++*picked;
                bytes += m.file_size;
            }
        }
    } while ((walk == SV_WALK_DAMAGED || walk == SV_WALK_CUT_OFF) &&
             sv_archive_skip_damage(reader.get(), &resume) == SV_OK && resume < archive.Size);
    return bytes;
}

sv_write_fn WriterFor(WalkMode mode)
{
    switch (mode) {
    case WalkMode::kExtract:
        return WriteExtracted;
    case WalkMode::kPrint:
        return WritePrinted;
    case WalkMode::kTest:
        break;
    }
    return nullptr;
}

// Prints the name of each selected member, then tests, extracts or prints
// it; a damaged header is passed over to the next intact one.
int WalkSelected(const ArchiverJob& job, WalkMode mode)
{
    LockArchive(job.ArchivePath, LockMode::kShared);
    OpenedArchive archive;
    if (!OpenArchiveFile(job.ArchivePath, WithMessages(job.Settings), false, &archive))
        return NotAnArchive(job.ArchivePath);
    WalkRun run{job, mode, Selection(job), archive.Fd, nullptr, {}, false, 0, 0, 0};
    StartProgress(job.Program.Progress, job.Settings.verbose, CountPicked(archive, job, &run.PickedCount));
    if (ProgressOn())
        sv_archive_reader_set_progress(archive.Reader.get(), ShowWalkProgress, &run);
    if (mode == WalkMode::kPrint)
        fflush(stdout);
    for (;;) {
        const sv_walk walk =
            sv_archive_extract_all(archive.Reader.get(), PickMember, MemberTurn, WriterFor(mode), &run);
        // The members extracted so far are put in place before anything
        // can end the run.
        PlaceReplacements();
        if (!run.Fatal.empty())
            break;
        sv_member stop;  // the walk stays where it stopped
        sv_member_init(&stop);
        sv_archive_next(archive.Reader.get(), &stop);
        if (!GoOnPastDamage(&archive, job.ArchivePath, walk, stop.offset))
            break;
    }
    EndProgress();
    if (run.ReadFailed)
        ArchiveReadFailed(job.ArchivePath);
    if (!run.Fatal.empty())
        FatalError("%s", run.Fatal.c_str());
    CloseArchiveFile(&archive);
    UnlockArchive();
    return run.Picked.AllMatched() ? 0 : 1;
}

}  // namespace

int TestFiles(const ArchiverJob& job)
{
    return WalkSelected(job, WalkMode::kTest);
}

int ExtractFiles(const ArchiverJob& job)
{
    return WalkSelected(job, WalkMode::kExtract);
}

int PrintFiles(const ArchiverJob& job)
{
    return WalkSelected(job, WalkMode::kPrint);
}
