// SPDX-License-Identifier: MIT
// l: one line per selected member from its header alone, then the mean and
// the total; nothing is decoded.

#include <cstdio>

#include "archiver/archive_files.h"
#include "archiver/change_point.h"
#include "archiver/commands.h"
#include "archiver/member_names.h"
#include "archiver/name_patterns.h"
#include "cli/messages.h"

namespace {

struct ListSums {
    double Count;
    double Size;
    double Crunched;
    double Ratio;
    double BPB;
};

// An empty file has no ratio; it counts as 0 rather than a division by zero.
double RatioOf(double size, double crunched)
{
    return size > 0 ? (size - crunched) * 100 / size : 0.0;
}

double BitsPerByte(double size, double crunched)
{
    return size > 0 ? crunched * 8 / size : 0.0;
}

void ListMember(const sv_member& m, ListSums* sums)
{
    const double u = m.file_size;
    const double v = m.arc_size;
    const double ratio = RatioOf(u, v);
    const double bpb = BitsPerByte(u, v);
    const char* const name = sv_method_name(m.method);
    printf("%8.0f %8.0f %-5.5s %1d %4.1f%% %5.3f %08X %s\n", u, v, name != nullptr ? name : "?", m.delta, ratio, bpb,
           m.crc, ShownName(m).c_str());
    sums->Count += 1;
    sums->Size += u;
    sums->Crunched += v;
    sums->Ratio += ratio;
    sums->BPB += bpb;
}

void ListSummary(const ListSums& sums)
{
    const char* const line = "%8.0f %8.0f %-5.5s %-1.1s %4.1f%% %5.3f %-8.8s %s\n";
    printf("-------- -------- ----- - ----- ----- -------- ----------------\n");
    printf(line, sums.Size / sums.Count, sums.Crunched / sums.Count, "-----", "-", sums.Ratio / sums.Count,
           sums.BPB / sums.Count, "--------", "mean");
    printf(line, sums.Size, sums.Crunched, "-----", "-", RatioOf(sums.Size, sums.Crunched),
           BitsPerByte(sums.Size, sums.Crunched), "--------", "total");
}

// Lists the members the patterns pick, on past damaged headers; true when
// the data of one of them runs past the end of the archive.
bool ListSelected(OpenedArchive* archive, const char* path, Selection& selection, ListSums* sums)
{
    sv_member m;
    sv_member_init(&m);
    sv_walk walk;
    bool cutOff = false;
    do {
        while ((walk = sv_archive_next(archive->Reader.get(), &m)) == SV_WALK_MEMBER) {
            if (!selection.Picks(m))
                continue;
            ListMember(m, sums);
            // As t would find when it decodes it.
            if (m.offset + m.header_size + m.arc_size > archive->Size) {
                Error("The data of \"%s\" runs past the end of the archive", ShownName(m).c_str());
                cutOff = true;
            }
        }
    } while (GoOnPastDamage(archive, path, walk, m.offset));
    return cutOff;
}

}  // namespace

int ListFiles(const ArchiverJob& job)
{
    LockArchive(job.ArchivePath, LockMode::kShared);
    OpenedArchive archive;
    if (!OpenArchiveFile(job.ArchivePath, WithMessages(job.Settings), false, &archive))
        return NotAnArchive(job.ArchivePath);
    printf("  Size   Crunched Algo  D Ratio  BPB    CRC          Name      \n");
    printf("-------- -------- ----- - ----- ----- -------- ----------------\n");
    ListSums sums = {};
    Selection selection(job);
    const bool cutOff = ListSelected(&archive, job.ArchivePath, selection, &sums);
    CloseArchiveFile(&archive);
    UnlockArchive();
    if (sums.Count != 0)
        ListSummary(sums);
    printf("%.0f file(s)\n", sums.Count);
    return selection.AllMatched() && !cutOff ? 0 : 1;
}
