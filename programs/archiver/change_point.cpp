// SPDX-License-Identifier: MIT
#include "archiver/change_point.h"

#include <cstring>
#include <string>
#include <vector>

#include "archiver/member_names.h"
#include "cli/messages.h"
#include "file_system/terminal_text.h"

namespace {

// Offsets in a header, before the name (n bytes) and after it.
constexpr int kArcSizeAt = 2;
constexpr int kNameSizeAt = 6;
constexpr int kNameAt = 8;
constexpr int kCrcAfterName = 4 + 1 + 1;  // FileSize, Method, Delta

[[noreturn]] void Refuse(const char* path, const char* command, uint64_t pos)
{
    FatalError("%s: damaged header at byte %llu, archive \"%s\" left unchanged", command,
               static_cast<unsigned long long>(pos), Shown(path).c_str());
}

// Bytes past the end of the vector count as zero, so a header cut short is judged by the part that
// is there.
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
bool IsUnfinishedAdd(int fd, uint64_t tail, uint64_t size, std::string* nameOut, const char* path, const char* command)
{
    // Needs tail < size, which the caller checks; the subtraction is unsigned.
    const uint64_t available = size - tail;
    // The longest name two bytes can count gives 8 + 65535 + 6 + 8 = 65557 bytes.
    constexpr uint64_t kLongestHeader = kNameAt + 65535 + kCrcAfterName + 8;
    std::vector<uint8_t> header(static_cast<size_t>(available < kLongestHeader ? available : kLongestHeader));
    int descriptor = fd;
    const long got = ReadArchiveAt(&descriptor, tail, header.data(), header.size());
    if (got < 0)
        ArchiveReadFailed(path, command);
    if (got != static_cast<long>(header.size()))
        return false;
    // Nonzero bytes here mean this is no provisional header, so the tail is not dropped.
    if (!AllZero(header, 0, 2) || !AllZero(header, kArcSizeAt, 4))
        return false;
    // Too short to hold the name's size: accepted on its zeros alone, with the name left empty.
    if (header.size() < kNameAt)
        return true;
    // High byte first: 0x01 0x02 is 258.
    const size_t nameSize = static_cast<size_t>(header[kNameSizeAt]) << 8 | header[kNameSizeAt + 1];
    // With a 5-byte name this is 8 + 5 + 6 = 19, so bytes 19 to 26 must be zero.
    const size_t crcAt = kNameAt + nameSize + kCrcAfterName;
    if (!AllZero(header, crcAt, 8))
        return false;
    if (header.size() >= kNameAt + nameSize)
        nameOut->assign(reinterpret_cast<const char*>(header.data()) + kNameAt, nameSize);
    return true;
}

}  // namespace

bool GoOnPastDamage(OpenedArchive* archive, const char* path, sv_walk walk, uint64_t tail)
{
    if (walk == SV_WALK_READ_FAILED)
        ArchiveReadFailed(path);
    // A cut-off walk with bytes left after `tail` is handled like damage; any other ending has
    // nothing to skip.
    if (walk != SV_WALK_DAMAGED && !(walk == SV_WALK_CUT_OFF && tail < archive->Size))
        return false;
    uint64_t resume = 0;
    if (sv_archive_skip_damage(archive->Reader.get(), &resume) != SV_OK)
        ArchiveReadFailed(path);
    const auto at = static_cast<unsigned long long>(tail);
    // Nothing to resume at before the end of the file, so the caller's walk is over.
    if (resume >= archive->Size) {
        Error("GetFileInfo(): bad header at byte %llu", at);
        return false;
    }
    Error("GetFileInfo(): bad header at byte %llu, %llu bytes skipped, going on at byte %llu", at,
          static_cast<unsigned long long>(resume - tail), static_cast<unsigned long long>(resume));
    return true;
}

uint64_t FindChangePoint(OpenedArchive* archive, const char* path, const char* command)
{
    const uint64_t size = archive->Size;
    sv_member member;
    sv_member_init(&member);
    sv_walk walk;
    // Walks all members before anything is changed, so a refusal leaves the archive as it was.
    while ((walk = sv_archive_next(archive->Reader.get(), &member)) == SV_WALK_MEMBER) {
        // A member may not reach past the end: in 1000 bytes, one at 900 with a 30-byte header and
        // 100 bytes of data ends at 1030 and is refused.
        if (member.offset + member.header_size + member.arc_size > size)
            Refuse(path, command, member.offset);
    }
    if (walk == SV_WALK_READ_FAILED)
        ArchiveReadFailed(path, command);
    if (walk == SV_WALK_DAMAGED)
        Refuse(path, command, member.offset);
    // Where the walk stopped; equal to `size` when the last member ends the file, and then nothing
    // is dropped.
    const uint64_t tail = member.offset;
    std::string name;
    if (tail < size && !IsUnfinishedAdd(archive->Fd, tail, size, &name, path, command))
        Refuse(path, command, tail);
    if (tail < size && !name.empty()) {
        Warning("Dropping %llu bytes of the unfinished member \"%s\" at the end of \"%s\"",
                static_cast<unsigned long long>(size - tail), EscapeForTerminal(name.data(), name.size()).c_str(),
                Shown(path).c_str());
    } else if (tail < size) {
        Warning("Dropping %llu bytes of an unfinished member at the end of \"%s\"",
                static_cast<unsigned long long>(size - tail), Shown(path).c_str());
    }
    // Nothing is cut here: the caller removes the tail, as AddToArchive does with ftruncate before
    // it writes.
    return tail;
}
