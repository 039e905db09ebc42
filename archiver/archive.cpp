// The archive file: walking the member headers and decoding one member.
//
// Every header is checked before its sizes are used for positioning: the
// walk must always move forward and stay within what the fields can say, so
// a damaged or hostile archive ends the walk instead of looping on it.

#include "archiver/archive.h"

#include <cassert>
#include <cstring>

#include "engine/checksum.h"
#include "engine/engine.h"
#include "foundation/messages.h"

namespace {

// Sizes a header can hold that no writer produces: a header length that is
// not the length of its fields, sizes read back negative from 32 bits, or a
// STORE member whose coded size is not its size (reading it would run into
// the next member, or leave bytes of its own behind).
bool HeaderIsSound(const FileInfo& info)
{
    return info.HeaderSize == kHeaderFixedSize + info.FileNameSize && info.ArcSize >= 0 && info.FileSize >= 0 &&
           (info.Algo != kStore || info.ArcSize == info.FileSize);
}

void EndWalk(Archive* archive, const char* why)
{
    Error("%s", why);
    archive->AtEnd = 1;
    archive->Failed = 1;
}

// The length of the open file, or -1 when it cannot be had (not seekable).
long MeasureInput()
{
    const long start = TellInput();
    if (start < 0 || SeekInput(0, SEEK_END) != 0)
        return -1;
    const long size = TellInput();
    if (SeekInput(start, SEEK_SET) != 0)
        return -1;
    return size;
}

}  // namespace

Archive* OpenArchive(const char* path)
{
    OpenInput(path);
    if (GetByte() != 'S' || GetByte() != 'A' || GetByte() != 'r') {
        CloseInput();
        return nullptr;
    }
    GetByte();  // the fourth magic byte is a version nobody checks
    auto* const archive = static_cast<Archive*>(Malloc(sizeof(Archive), "Archive structure"));
    archive->Name = path;
    archive->In = &InStream;
    archive->AtEnd = 0;
    archive->Failed = 0;
    archive->Pos = 0;
    archive->Size = MeasureInput();
    GetFileInfo(archive);
    return archive;
}

void CloseArchive(Archive* archive)
{
    CloseInput();
    Free(archive);
}

void GetFileInfo(Archive* archive)
{
    archive->Pos = TellInput();
    if (archive->Pos < 0) {
        EndWalk(archive, "GetFileInfo(): ftell()");
        return;
    }
    FileInfo& info = archive->Info;
    GetHeader(archive->In, &info);
    if (info.HeaderSize == 0 || InputEnd()) {
        archive->AtEnd = 1;
        return;
    }
    if (!HeaderIsSound(info)) {
        EndWalk(archive, "GetFileInfo(): bad header");
        return;
    }
    const long end = archive->Pos + info.HeaderSize + info.ArcSize;
    if (SeekInput(end, SEEK_SET) != 0 || SeekInput(archive->Pos, SEEK_SET) != 0) {
        EndWalk(archive, "GetFileInfo(): fseek()");
        return;
    }
    archive->AtEnd = 0;
}

bool FirstFile(Archive* archive)
{
    archive->Failed = 0;
    if (SeekInput(4, SEEK_SET) != 0)
        Error("FirstFile(): fseek()");
    GetFileInfo(archive);
    return archive->AtEnd == 0;
}

bool NextFile(Archive* archive)
{
    if (archive->AtEnd != 0)
        return false;
    const FileInfo& info = archive->Info;
    const long end = archive->Pos + info.HeaderSize + info.ArcSize;
    if (SeekInput(end, SEEK_SET) != 0) {
        EndWalk(archive, "NextFile(): fseek()");
        return false;
    }
    if (TellInput() != end) {
        EndWalk(archive, "NextFile(): ftell()");
        return false;
    }
    GetFileInfo(archive);
    return archive->AtEnd == 0;
}

void GetHeader([[maybe_unused]] Stream* stream, FileInfo* info)
{
    assert(stream == &InStream);
    info->HeaderSize = GetWord();
    info->ArcSize = GetLong();
    info->FileNameSize = GetWord();
    // 16 bits cannot name more than the field holds; -1 means the file ended.
    const int nameSize = info->FileNameSize > 0 ? info->FileNameSize : 0;
    static_assert(sizeof info->FileName > 65535);
    const int got = GetBlock(info->FileName, nameSize);
    info->FileName[got] = '\0';
    info->FileSize = GetLong();
    info->Algo = GetByte();
    info->Delta = GetByte();
    info->FileCRC = static_cast<uint32_t>(GetLong());
    info->HeaderCRC = static_cast<uint32_t>(GetLong());
}

void PutHeader([[maybe_unused]] Stream* stream, const FileInfo* info)
{
    assert(stream == &OutStream);
    assert(info->FileNameSize >= 0 && info->FileNameSize <= kMaxNameSize);
    PutWord(info->HeaderSize);
    PutLong(static_cast<uint32_t>(info->ArcSize));
    PutWord(info->FileNameSize);
    PutBlock(info->FileName, info->FileNameSize);
    PutLong(static_cast<uint32_t>(info->FileSize));
    PutByte(info->Algo & 0xFF);
    PutByte(info->Delta & 0xFF);
    PutLong(info->FileCRC);
    PutLong(info->HeaderCRC);
}

void GetFile(Archive* archive, uint8_t* buffer)
{
    const FileInfo& info = archive->Info;
    if (AlgoName(info.Algo) == nullptr)
        FatalError("Unknown algorithm %d", info.Algo);
    if (SeekInput(archive->Pos + info.HeaderSize, SEEK_SET) != 0)
        FatalError("GetFile(): fseek()");
    if (info.Algo != kStore) {
        ResetSettings();
        Algo = info.Algo;
        StartBits(archive->In);
        Block = buffer;
        N = info.FileSize;
        DecodeBlock();
        EndBits(archive->In);
        if (info.Delta != 0) {
            Delta = info.Delta;
            DeltaDecode(buffer, info.FileSize);
        }
    } else {
        const int got = GetBlock(buffer, info.FileSize);
        // Bytes past a cut-off member are zeros, never what the heap held.
        memset(buffer + got, 0, static_cast<size_t>(info.FileSize - got));
    }
    if (ComputeCRC(buffer, info.FileSize) != info.FileCRC)
        FatalError("Bad CRC");
}
