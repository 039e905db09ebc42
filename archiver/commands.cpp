// The archiver's commands: adding members, and the walks that delete, list,
// test and extract them.
//
// Adding refuses a file before anything of it is written when the member
// could not be read back: a size that the signed 32-bit fields cannot hold,
// a delta distance above the one-byte field, or a
// BWT block too long for its rotation index.

#include "archiver/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "archiver/archive.h"
#include "engine/checksum.h"
#include "engine/engine.h"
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
void Skip(const char* reason, const char* path)
{
    printf("%s \"%s\", skipping", reason, path);
}

// The reason a member of `size` bytes named `path` cannot be stored and read
// back with the current settings, or null when it can.
const char* RefusalReason(long size, const char* path)
{
    if (size > kMaxFileSize)
        return "file too large";
    if (strlen(path) > static_cast<size_t>(kMaxNameSize))
        return "name too long";
    if (Delta > kMaxDelta)
        return "delta distance above 255 for";
    if (Algo == kBWT && size > kMaxBWTSize)
        return "file too large for BWT";
    return nullptr;
}

// Reads the whole file into a buffer from Malloc; null after a skip message.
uint8_t* ReadFileToAdd(const char* path, int* lengthOut)
{
    struct stat status;
    // A pipe or device would block or never end; only plain files are read.
    if (stat(path, &status) == 0 && !S_ISREG(status.st_mode)) {
        Skip("not a plain file", path);
        return nullptr;
    }
    FILE* const file = fopen(path, "rb");
    if (file == nullptr) {
        Skip("couldn't open file", path);
        return nullptr;
    }
    const long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
    if (size < 0) {
        fclose(file);
        Skip("not a plain file", path);
        return nullptr;
    }
    if (const char* const reason = RefusalReason(size, path)) {
        fclose(file);
        Skip(reason, path);
        return nullptr;
    }
    const int length = static_cast<int>(size);
    auto* const buffer = static_cast<uint8_t*>(Malloc(length, path));
    const bool complete =
        fseek(file, 0, SEEK_SET) == 0 && fread(buffer, 1, static_cast<size_t>(length), file) == static_cast<size_t>(length);
    fclose(file);
    if (!complete) {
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

// A member whose coded data outgrew its size field is cut off the archive.
void DropMember(long pos0, const char* path)
{
    if (SeekOutput(pos0, SEEK_SET) != 0 || ftruncate(fileno(OutStream.File), pos0) != 0)
        FatalError("Couldn't remove the unfinished member \"%s\"", path);
    Skip("coded data too large", path);
}

// Appends one member: a provisional header with zero sizes, the coded data,
// then the final header in place. A member cut off before the last step keeps
// HeaderSize 0, which every reader takes as the end of the archive.
void AddFile(Stream* stream, const char* path)
{
    int length = 0;
    uint8_t* const buffer = ReadFileToAdd(path, &length);
    if (buffer == nullptr)
        return;
    const uint32_t crc = ComputeCRC(buffer, length);
    // The choice made on the first file stands for every file after it.
    if (Delta == -1)
        Delta = GuessDelta(buffer, length);

    Header.HeaderSize = 0;
    Header.ArcSize = 0;
    Header.FileNameSize = static_cast<int>(strlen(path));
    memcpy(Header.FileName, path, static_cast<size_t>(Header.FileNameSize) + 1);
    Header.FileSize = length;
    Header.Algo = Algo;
    Header.Delta = Delta;
    Header.FileCRC = 0;
    Header.HeaderCRC = 0;

    const long pos0 = MarkPosition();
    PutHeader(stream, &Header);
    const long pos1 = MarkPosition();
    CodeMember(buffer, length);
    Free(buffer);
    const long pos2 = MarkPosition();
    if (pos2 - pos1 > kMaxFileSize) {
        DropMember(pos0, path);
        return;
    }

    Header.HeaderSize = kHeaderFixedSize + Header.FileNameSize;
    Header.ArcSize = static_cast<int>(pos2 - pos1);
    Header.FileCRC = crc;
    SeekMember(pos0);
    MarkPosition();
    PutHeader(stream, &Header);
    SeekMember(pos2);
}

// Echoes each file name, then adds it; stops after a failed write, since the
// members after a broken one could never be read.
void AddAll()
{
    for (int i = 0; i < ArgCount && !WriteFailed; i++) {
        printf("%s\n", Args[i]);
        AddFile(&OutStream, Args[i]);
    }
}

int FinishOutput()
{
    if (!WriteFailed)
        CheckOutputError();
    CloseOutput();
    return WriteFailed ? 1 : 0;
}

// The offset just after the last complete member, or -1 when the file is not
// an archive or is damaged before its end. *sizeOut is the file's length.
long FindAppendPoint(long* sizeOut)
{
    Archive* const archive = OpenArchive(ArchivePath);
    if (archive == nullptr)
        return -1;
    long end = 4;
    while (archive->AtEnd == 0) {
        const long memberEnd = archive->Pos + archive->Info.HeaderSize + archive->Info.ArcSize;
        if (memberEnd > archive->Size)
            break;  // its data is cut off: it goes with the unfinished tail
        end = memberEnd;
        NextFile(archive);
    }
    const bool sound = archive->Failed == 0 && archive->Size >= 4;
    *sizeOut = archive->Size;
    CloseArchive(archive);
    return sound ? end : -1;
}

int NotAnArchive()
{
    fprintf(stderr, "missing or corrupt archive \"%s\"", ArchivePath);
    return 1;
}

// ---- Deleting ----

std::string TempName;
FILE* TempFile = nullptr;

// Leaves the archive as it was: the temporary copy goes, the run ends.
[[noreturn]] void AbandonDelete(const char* why)
{
    if (TempFile != nullptr)
        fclose(TempFile);
    TempFile = nullptr;
    unlink(TempName.c_str());
    FatalError("DeleteFiles(): %s, archive \"%s\" left unchanged", why, ArchivePath);
}

// Creates the temporary file, never over an existing one, with the archive's
// permissions.
void CreateTempFile()
{
    // In place: the name keeps its memory from one delete to the next (a
    // fuzz driver frees what a fatal end abandoned, but not this).
    TempName.assign(ArchivePath);
    TempName.append(".tmp");
    const int fd = open(TempName.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST)
        FatalError("Temporary file \"%s\" already exists", TempName.c_str());
    if (fd < 0)
        FatalError("Couldn't open file \"%s\" for writing", TempName.c_str());
    struct stat status;
    if (fstat(fileno(InStream.File), &status) == 0)
        fchmod(fd, status.st_mode & 07777);
    TempFile = fdopen(fd, "wb");
    if (TempFile == nullptr) {
        close(fd);
        AbandonDelete("fdopen()");
    }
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

// ---- Reading ----

// A stored name is written only inside the current directory: not absolute,
// no ".." component, and no zero byte that would hide part of it.
bool IsSafeName(const FileInfo& info)
{
    const char* const name = info.FileName;
    if (name[0] == '/' || strlen(name) != static_cast<size_t>(info.FileNameSize))
        return false;
    for (const char* part = name;;) {
        const char* const slash = strchr(part, '/');
        const size_t length = slash != nullptr ? static_cast<size_t>(slash - part) : strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return false;
        if (slash == nullptr)
            return true;
        part = slash + 1;
    }
}

// Replacing the archive with one of its own members would lose the rest.
bool IsArchiveItself(const char* name)
{
    struct stat target;
    struct stat archive;
    return stat(name, &target) == 0 && fstat(fileno(InStream.File), &archive) == 0 &&
           target.st_dev == archive.st_dev && target.st_ino == archive.st_ino;
}

void TestFile(Archive* archive)
{
    auto* const buffer = static_cast<uint8_t*>(Malloc(archive->Info.FileSize, archive->Info.FileName));
    GetFile(archive, buffer);
    Free(buffer);
}

void ExtractFile(Archive* archive)
{
    const FileInfo& info = archive->Info;
    if (!IsSafeName(info)) {
        Error("Name \"%s\" leads outside the current directory, not extracted", info.FileName);
        return;
    }
    if (IsArchiveItself(info.FileName)) {
        Error("Name \"%s\" is the archive itself, not extracted", info.FileName);
        return;
    }
    auto* const buffer = static_cast<uint8_t*>(Malloc(info.FileSize, info.FileName));
    GetFile(archive, buffer);
    FILE* const file = fopen(info.FileName, "wb");
    if (file == nullptr)
        FatalError("Couldn't open file \"%s\" for writing", info.FileName);
    const auto size = static_cast<size_t>(info.FileSize);
    if (fwrite(buffer, 1, size, file) != size || fclose(file) != 0)
        FatalError("Couldn't write file \"%s\"", info.FileName);
    Free(buffer);
}

// Prints the name of each selected member, then hands it to `handle`.
int WalkSelected(void (*handle)(Archive*))
{
    Archive* const archive = OpenArchive(ArchivePath);
    if (archive == nullptr)
        return NotAnArchive();
    while (archive->AtEnd == 0) {
        if (MatchAny(archive->Info.FileName)) {
            printf("%s\n", archive->Info.FileName);
            handle(archive);
        }
        NextFile(archive);
    }
    CloseArchive(archive);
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
           bpb, info.FileCRC, info.FileName);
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

int CreateArchive()
{
    OpenOutput(ArchivePath);
    PutByte('S');
    PutByte('A');
    PutByte('r');
    PutByte('0');
    AddAll();
    return FinishOutput();
}

int AddToArchive()
{
    OpenAppend(ArchivePath);
    long size = 0;
    const long end = FindAppendPoint(&size);
    if (end < 0) {
        CloseOutput();
        return NotAnArchive();
    }
    if (end < size) {
        Warning("Dropping %ld bytes of an unfinished member at the end of \"%s\"", size - end, ArchivePath);
        if (ftruncate(fileno(OutStream.File), end) != 0)
            FatalError("Couldn't drop the unfinished member at the end of \"%s\"", ArchivePath);
    }
    if (SeekOutput(end, SEEK_SET) != 0)
        FatalError("Couldn't open file \"%s\" for appending", ArchivePath);
    AddAll();
    return FinishOutput();
}

int DeleteFiles()
{
    Archive* const archive = OpenArchive(ArchivePath);
    if (archive == nullptr)
        return NotAnArchive();
    CreateTempFile();
    if (fwrite("SAr0", 1, 4, TempFile) != 4)
        AbandonDelete("write error on the temporary file");
    while (archive->AtEnd == 0) {
        const FileInfo& info = archive->Info;
        if (MatchAny(info.FileName)) {
            printf("%s\n", info.FileName);
        } else {
            if (archive->Pos + info.HeaderSize + info.ArcSize > archive->Size)
                AbandonDelete("archive member cut off");
            CopyToTemp(info.HeaderSize, "Header");
            CopyToTemp(info.ArcSize, "File");
        }
        NextFile(archive);
    }
    // A walk stopped by damage would drop the members after it.
    if (archive->Failed != 0)
        AbandonDelete("archive damaged");
    CloseArchive(archive);
    const int closed = fclose(TempFile);
    TempFile = nullptr;
    if (closed != 0)
        AbandonDelete("write error on the temporary file");
    if (rename(TempName.c_str(), ArchivePath) != 0)
        AbandonDelete("rename() failed");
    return 0;
}

int ListFiles()
{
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
