// The archiver's commands: adding members, and the walks that delete, list,
// test and extract them. The file handling they need (locks, temporary
// files, safe extraction, checks before a change) lives in its own modules.
//
// Adding refuses a file before anything of it is written when the member
// could not be read back: a size that the signed 32-bit fields cannot hold,
// a delta distance above the one-byte field, or a BWT block too long for its
// rotation index; and it never adds the archive to itself.

#include "archiver/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archiver/archive.h"
#include "archiver/archive_files.h"
#include "archiver/change_point.h"
#include "archiver/extraction.h"
#include "archiver/member_names.h"
#include "engine/checksum.h"
#include "engine/engine.h"
#include "files/whole_file.h"
#include "foundation/bitstream.h"
#include "foundation/messages.h"

const char* ArchivePath = nullptr;
char** Args = nullptr;
int ArgCount = 0;

namespace {

// The size fields are read back as signed 32-bit numbers.
constexpr long kMaxFileSize = 0x7FFFFFFF;
// The BWT rotation index travels in 25 bits, so a block holds at most 2^25.
constexpr long kMaxBWTSize = 1L << 25;
// The header keeps the delta distance in one byte.
constexpr int kMaxDelta = 255;

FileInfo Header;  // the member being added; its name field is too big for the stack
bool WriteFailed = false;

enum class AddResult {
    kAdded,
    kSkipped,      // a skip message says why; nothing of the file was written
    kWriteFailed,  // the archive is cut back to where the member began
};

// ---- Adding ----

// The output's error indicator, tested at each fixed point of an add.
void CheckOutputError()
{
    if (!FlushOutput()) {
        Error("ferror()");
        WriteFailed = true;
    }
}

long MarkPosition()
{
    const long pos = TellOutput();
    if (pos < 0) {
        Error("ftell()");
        WriteFailed = true;
    }
    CheckOutputError();
    return pos;
}

void SeekMember(long pos)
{
    if (SeekOutput(pos, SEEK_SET) != 0) {
        Error("fseek()");
        WriteFailed = true;
    }
    CheckOutputError();
}

// The skip messages have no line end: the echoed name stands on the line before.
AddResult Skip(const char* reason, const char* path)
{
    printf("%s \"%s\", skipping", reason, Shown(path).c_str());
    return AddResult::kSkipped;
}

// The reason a member of `size` bytes stored as `name` cannot be stored and
// read back with the current settings, or null when it can.
const char* RefusalReason(long size, const char* name)
{
    if (size > kMaxFileSize)
        return "file too large";
    if (strlen(name) > static_cast<size_t>(kMaxNameSize))
        return "name too long";
    if (Delta > kMaxDelta)
        return "delta distance above 255 for";
    if (Algo == kBWT && size > kMaxBWTSize)
        return "file too large for BWT";
    return nullptr;
}

// The archive being written, which must not swallow itself.
bool IsOutputFile(const struct stat& file)
{
    struct stat output;
    return fstat(fileno(OutStream.File), &output) == 0 && output.st_dev == file.st_dev &&
           output.st_ino == file.st_ino;
}

// Reads the whole file into a buffer from Malloc; null after a skip message.
uint8_t* ReadFileToAdd(const char* path, const char* name, int* lengthOut)
{
    int fd = -1;
    struct stat status;
    switch (OpenPlainFile(path, &fd, &status)) {
    case ReadStatus::kRead:
        break;
    case ReadStatus::kNotPlainFile:
        Skip("not a plain file", path);
        return nullptr;
    default:
        Skip("couldn't open file", path);
        return nullptr;
    }
    const char* reason = RefusalReason(status.st_size, name);
    if (reason == nullptr && IsOutputFile(status))
        reason = "the archive itself";
    if (reason != nullptr) {
        close(fd);
        Skip(reason, path);
        return nullptr;
    }
    const auto length = static_cast<int>(status.st_size);
    auto* const buffer = static_cast<uint8_t*>(Malloc(length, path));
    const ReadStatus read = ReadExactly(fd, buffer, static_cast<size_t>(length));
    close(fd);
    if (read != ReadStatus::kRead) {
        Free(buffer);
        Skip("couldn't read file", path);
        return nullptr;
    }
    *lengthOut = length;
    return buffer;
}

void CodeMember(uint8_t* buffer, int length)
{
    if (Algo == kStore) {
        PutBlock(buffer, length);
        return;
    }
    if (Header.Delta != 0) {
        Delta = Header.Delta;
        DeltaEncode(buffer, length);
    }
    StartBits(&OutStream);
    Block = buffer;
    N = length;
    EncodeBlock();
    EndBits(&OutStream);
    Block = nullptr;
}

// Removes what was written of a member from `pos0` on, so that the archive
// ends with its last complete member. A device or a FIFO keeps what it got:
// false then.
bool CutBack(long pos0)
{
    struct stat status;
    if (fstat(fileno(OutStream.File), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (ftruncate(fileno(OutStream.File), pos0) != 0 || SeekOutput(pos0, SEEK_SET) != 0)
        FatalError("Couldn't remove the unfinished member \"%s\"", ShownName(Header).c_str());
    return true;
}

AddResult WriteFailure(long pos0)
{
    if (CutBack(pos0))
        Error("Couldn't write member \"%s\", archive cut back to %ld bytes", ShownName(Header).c_str(), pos0);
    else
        Error("Couldn't write member \"%s\"", ShownName(Header).c_str());
    return AddResult::kWriteFailed;
}

void FillHeader(const char* name, int length)
{
    Header.HeaderSize = 0;
    Header.ArcSize = 0;
    Header.FileNameSize = static_cast<int>(strlen(name));
    memcpy(Header.FileName, name, static_cast<size_t>(Header.FileNameSize) + 1);
    Header.FileSize = length;
    Header.Algo = Algo;
    Header.Delta = Delta;
    Header.FileCRC = 0;
    Header.HeaderCRC = 0;
}

// Appends one member: a provisional header with zero sizes, the coded data,
// then the final header in place. A member cut off before the last step keeps
// HeaderSize 0, which every reader takes as the end of the archive; a write
// that fails removes the member again.
AddResult AddFile(Stream* stream, const char* path)
{
    const char* const name = StoredName(path);
    int length = 0;
    uint8_t* const buffer = ReadFileToAdd(path, name, &length);
    if (buffer == nullptr)
        return AddResult::kSkipped;
    const uint32_t crc = ComputeCRC(buffer, length);
    // The choice made on the first file stands for every file after it.
    if (Delta == -1)
        Delta = GuessDelta(buffer, length);
    FillHeader(name, length);

    const long pos0 = MarkPosition();
    PutHeader(stream, &Header);
    const long pos1 = MarkPosition();
    CodeMember(buffer, length);
    Free(buffer);
    const long pos2 = MarkPosition();
    if (WriteFailed)
        return WriteFailure(pos0);
    if (pos2 - pos1 > kMaxFileSize) {
        CutBack(pos0);
        return Skip("coded data too large", path);
    }

    Header.HeaderSize = kHeaderFixedSize + Header.FileNameSize;
    Header.ArcSize = static_cast<int>(pos2 - pos1);
    Header.FileCRC = crc;
    SeekMember(pos0);
    MarkPosition();
    PutHeader(stream, &Header);
    SeekMember(pos2);
    return WriteFailed ? WriteFailure(pos0) : AddResult::kAdded;
}

// Echoes each file name, then adds it; stops after a failed write, since
// the disk will take no more. Returns how many files were added; *failedOut
// is set when any was not.
int AddAll(bool* failedOut)
{
    int added = 0;
    for (int i = 0; i < ArgCount && !WriteFailed; i++) {
        printf("%s\n", Shown(Args[i]).c_str());
        const AddResult result = AddFile(&OutStream, Args[i]);
        added += result == AddResult::kAdded;
        *failedOut = *failedOut || result != AddResult::kAdded;
    }
    return added;
}

// Flushes the added members; false when that failed.
bool FlushAdded()
{
    if (!WriteFailed)
        CheckOutputError();
    return !WriteFailed;
}

int NotAnArchive()
{
    fprintf(stderr, "missing or corrupt archive \"%s\"", Shown(ArchivePath).c_str());
    return 1;
}

// ---- Deleting ----

FILE* TempFile = nullptr;

// Leaves the archive as it was: the temporary copy goes, the run ends.
[[noreturn]] void AbandonDelete(const char* why)
{
    FinishArchiveCopy(false);
    TempFile = nullptr;
    FatalError("DeleteFiles(): %s, archive \"%s\" left unchanged", why, Shown(ArchivePath).c_str());
}

// Copies `size` bytes from the archive to the temporary file through a buffer
// of that size.
void CopyToTemp(int size, const char* label)
{
    auto* const buffer = static_cast<uint8_t*>(Malloc(size, label));
    const int got = GetBlock(buffer, size);
    const bool written = got == size && fwrite(buffer, 1, static_cast<size_t>(size), TempFile) == static_cast<size_t>(size);
    Free(buffer);
    if (got != size)
        AbandonDelete("archive member cut off");
    if (!written)
        AbandonDelete("write error on the temporary file");
}

// Copies the members up to `end` that no pattern selects; the names of the
// others go to `deleted`.
void CopyKeptMembers(Archive* archive, long end, std::vector<std::string>* deleted)
{
    for (; archive->AtEnd == 0 && archive->Pos < end; NextFile(archive)) {
        const FileInfo& info = archive->Info;
        if (MatchAny(info.FileName)) {
            deleted->push_back(ShownName(info));
            continue;
        }
        if (TempFile != nullptr) {
            CopyToTemp(info.HeaderSize, "Header");
            CopyToTemp(info.ArcSize, "File");
        }
    }
    // A walk stopped by damage would drop the members after it.
    if (archive->Failed != 0)
        AbandonDelete("archive damaged");
}

// ---- Reading ----

void TestFile(Archive* archive)
{
    auto* const buffer = static_cast<uint8_t*>(Malloc(archive->Info.FileSize, archive->Info.FileName));
    GetFile(archive, buffer);
    Free(buffer);
}

// Every member is decoded and checked as t does, also one whose name is
// refused: a damaged member fails the run whatever its name.
void ExtractFile(Archive* archive)
{
    const FileInfo& info = archive->Info;
    auto* const buffer = static_cast<uint8_t*>(Malloc(info.FileSize, info.FileName));
    GetFile(archive, buffer);
    WriteMember(info, buffer, fileno(InStream.File));
    Free(buffer);
}

// Prints the name of each selected member, then hands it to `handle`.
int WalkSelected(void (*handle)(Archive*))
{
    LockArchive(ArchivePath, LockMode::kShared);
    Archive* const archive = OpenArchive(ArchivePath);
    if (archive == nullptr)
        return NotAnArchive();
    while (archive->AtEnd == 0) {
        if (MatchAny(archive->Info.FileName)) {
            printf("%s\n", ShownName(archive->Info).c_str());
            handle(archive);
        }
        NextFile(archive);
    }
    CloseArchive(archive);
    UnlockArchive();
    return 0;
}

// ---- Listing ----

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

void ListMember(const FileInfo& info, ListSums* sums)
{
    const double u = info.FileSize;
    const double v = info.ArcSize;
    const double ratio = RatioOf(u, v);
    const double bpb = BitsPerByte(u, v);
    const char* const name = AlgoName(info.Algo);
    printf("%8.0f %8.0f %-5.5s %1d %4.1f%% %5.3f %08X %s\n", u, v, name != nullptr ? name : "?", info.Delta, ratio,
           bpb, info.FileCRC, ShownName(info).c_str());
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

}  // namespace

// The new archive replaces a file of that name only when it holds at least
// one of the files; a run that added none leaves that file as it was.
int CreateArchive()
{
    WriteFailed = false;
    LockArchive(ArchivePath, LockMode::kExclusive);
    OpenNewArchive(ArchivePath);
    PutByte('S');
    PutByte('A');
    PutByte('r');
    PutByte('0');
    bool failed = false;
    const int added = AddAll(&failed);
    const bool flushed = FlushAdded();
    const bool placed = FinishNewArchive(added > 0 && flushed);
    if (added > 0 && flushed && !placed)
        Error("Couldn't put the new archive in place of \"%s\"", Shown(ArchivePath).c_str());
    UnlockArchive();
    return failed || !placed ? 1 : 0;
}

int AddToArchive()
{
    WriteFailed = false;
    LockArchive(ArchivePath, LockMode::kExclusive);
    OpenArchiveForAppending(ArchivePath);
    long size = 0;
    const long end = FindChangePoint(ArchivePath, "AddToArchive()", &size);
    if (end < 0) {
        CloseOutput();
        return NotAnArchive();
    }
    if (end < size && ftruncate(fileno(OutStream.File), end) != 0)
        FatalError("Couldn't drop the unfinished member at the end of \"%s\"", Shown(ArchivePath).c_str());
    if (SeekOutput(end, SEEK_SET) != 0)
        FatalError("Couldn't open file \"%s\" for appending", Shown(ArchivePath).c_str());
    bool failed = false;
    AddAll(&failed);
    const bool flushed = FlushAdded();
    CloseOutput();
    UnlockArchive();
    return failed || !flushed ? 1 : 0;
}

// The names of the deleted members are printed once the new archive is in
// place; a run that changes nothing leaves the file untouched.
int DeleteFiles()
{
    LockArchive(ArchivePath, LockMode::kExclusive);
    long size = 0;
    const long end = FindChangePoint(ArchivePath, "DeleteFiles()", &size);
    if (end < 0)
        return NotAnArchive();
    Archive* const archive = OpenArchive(ArchivePath);
    if (archive == nullptr)
        return NotAnArchive();
    std::vector<std::string> deleted;
    CopyKeptMembers(archive, end, &deleted);
    if (deleted.empty() && end == size) {
        CloseArchive(archive);
        UnlockArchive();
        return 0;
    }
    TempFile = OpenArchiveCopy(ArchivePath);
    if (TempFile == nullptr)
        AbandonDelete("couldn't create the temporary file");
    if (fwrite("SAr0", 1, 4, TempFile) != 4)
        AbandonDelete("write error on the temporary file");
    deleted.clear();
    FirstFile(archive);
    CopyKeptMembers(archive, end, &deleted);
    CloseArchive(archive);
    const bool placed = FinishArchiveCopy(true);
    TempFile = nullptr;
    if (!placed)
        AbandonDelete("write error on the temporary file");
    for (const std::string& name : deleted)
        printf("%s\n", name.c_str());
    UnlockArchive();
    return 0;
}

int ListFiles()
{
    LockArchive(ArchivePath, LockMode::kShared);
    Archive* const archive = OpenArchive(ArchivePath);
    if (archive == nullptr)
        return NotAnArchive();
    printf("  Size   Crunched Algo  D Ratio  BPB    CRC          Name      \n");
    printf("-------- -------- ----- - ----- ----- -------- ----------------\n");
    ListSums sums = {};
    while (archive->AtEnd == 0) {
        if (MatchAny(archive->Info.FileName))
            ListMember(archive->Info, &sums);
        NextFile(archive);
    }
    CloseArchive(archive);
    UnlockArchive();
    if (sums.Count != 0)
        ListSummary(sums);
    printf("%.0f file(s)\n", sums.Count);
    return 0;
}

int TestFiles()
{
    return WalkSelected(TestFile);
}

int ExtractFiles()
{
    return WalkSelected(ExtractFile);
}

// Backtracks to the last '*' only: when a later '*' is reached, any earlier
// one can keep its stretch, so this decides the same as trying every stretch
// and takes time proportional to name length times pattern length.
bool Match(const char* name, const char* pattern)
{
    const char* starPattern = nullptr;  // the pattern just after the last '*'
    const char* starName = nullptr;     // where the name stood when it was met
    while (*name != '\0') {
        if (*pattern == '*') {
            while (*pattern == '*')
                pattern++;
            starPattern = pattern;
            starName = name;
        } else if (*pattern != '\0' && (*pattern == '?' || *pattern == *name)) {
            pattern++;
            name++;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*')
        pattern++;
    return *pattern == '\0';
}

bool MatchAny(const char* name)
{
    if (ArgCount == 0)
        return true;
    for (int i = 0; i < ArgCount; i++) {
        if (Match(name, Args[i]))
            return true;
    }
    return false;
}
