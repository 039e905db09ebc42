/*
 * Finds the offset from which an archive may be changed, or stops the command. FindChangePoint
 * walks the members, refusing one that runs past the file's end, then looks at what is left where
 * the walk stopped. An empty tail is fine, a tail that IsUnfinishedAdd accepts is reported with a
 * warning, and anything else is refused. The tail is read through InStream, so the archive stays
 * open until that check is done.
 */
#include "archiver/change_point.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "archiver/archive.h"
#include "archiver/member_names.h"
#include "files/terminal_text.h"
#include "foundation/bitstream.h"
#include "foundation/messages.h"

namespace {

// Offsets in a header, before the name (n bytes) and after it.
constexpr int kArcSizeAt = 2;
constexpr int kNameSizeAt = 6;
constexpr int kNameAt = 8;
constexpr int kCrcAfterName = 4 + 1 + 1;  // FileSize, Algo, Delta

[[noreturn]] void Refuse(const char* path, const char* command, long pos)
{
    FatalError("%s: damaged header at byte %ld, archive \"%s\" left unchanged", command, pos, Shown(path).c_str());
}

// Bytes beyond the vector count as zero, so a header cut short passes as far as it goes: with 10
// bytes held, checking 8 from offset 14 succeeds.
bool AllZero(const std::vector<uint8_t>& bytes, size_t from, size_t count)
{
    for (size_t i = from; i < from + count && i < bytes.size(); i++) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

// Whether the bytes from `tail` on are a provisional header (as far as the
// file goes) and its data; *nameOut gets the name when the header is whole.
bool IsUnfinishedAdd(long tail, long size, std::string* nameOut)
{
    const long available = size - tail;
    constexpr long kLongestHeader = kNameAt + 65535 + kCrcAfterName + 8;
    std::vector<uint8_t> header(static_cast<size_t>(available < kLongestHeader ? available : kLongestHeader));
    const int length = static_cast<int>(header.size());
    if (SeekInput(tail, SEEK_SET) != 0 || GetBlock(header.data(), length) != length)
        return false;
    if (!AllZero(header, 0, 2) || !AllZero(header, kArcSizeAt, 4))
        return false;
    if (header.size() < kNameAt)
        return true;
    // The length is big-endian: bytes 0x01 0x02 give 258, which puts the checksums at 8 + 258 + 6
    // = 272.
    const size_t nameSize = static_cast<size_t>(header[kNameSizeAt]) << 8 | header[kNameSizeAt + 1];
    const size_t crcAt = kNameAt + nameSize + kCrcAfterName;
    if (!AllZero(header, crcAt, 8))
        return false;
    if (header.size() >= kNameAt + nameSize)
        nameOut->assign(reinterpret_cast<const char*>(header.data()) + kNameAt, nameSize);
    return true;
}

}  // namespace

long FindChangePoint(const char* path, const char* command, long* sizeOut)
{
    Archive* const archive = OpenArchive(path);
    if (archive == nullptr)
        return -1;
    const long size = archive->Size;
    if (size < 4) {
        CloseArchive(archive);
        return -1;
    }
    // A seek past the end of a file can succeed, so the walk alone does not notice cut-off data.
    // With Pos 4, a 27-byte header and 100 coded bytes the member ends at 131, and a 120-byte file
    // is refused.
    for (; archive->AtEnd == 0; NextFile(archive)) {
        if (archive->Pos + archive->Info.HeaderSize + archive->Info.ArcSize > size)
            Refuse(path, command, archive->Pos);
    }
    if (archive->Failed != 0)
        Refuse(path, command, archive->Pos);
    // Pos stays at the header that ended the walk; when nothing follows the last member, that is
    // the file's size.
    const long tail = archive->Pos;
    std::string name;
    if (tail < size && !IsUnfinishedAdd(tail, size, &name))
        Refuse(path, command, tail);
    CloseArchive(archive);
    if (tail < size && !name.empty()) {
        Warning("Dropping %ld bytes of the unfinished member \"%s\" at the end of \"%s\"", size - tail,
                EscapeForTerminal(name.data(), name.size()).c_str(), Shown(path).c_str());
    } else if (tail < size) {
        Warning("Dropping %ld bytes of an unfinished member at the end of \"%s\"", size - tail, Shown(path).c_str());
    }
    *sizeOut = size;
    return tail;
}
