// SPDX-License-Identifier: MIT
#include "archiver/member_names.h"

#include <cstring>

#include "cli/messages.h"
#include "file_system/terminal_text.h"

namespace {

// Just after the last ".." component that a slash follows, or `name`.
const char* AfterLastParent(const char* name)
{
    const char* after = name;
    for (const char* part = name; *part != '\0';) {
        const char* const slash = strchr(part, '/');
        if (slash == nullptr)
            break;
        // Exactly two dots count, so "..a/b" is kept whole, while "a/../b" becomes "b".
        if (slash - part == 2 && part[0] == '.' && part[1] == '.')
            after = slash + 1;
        part = slash + 1;
    }
    return after;
}

}  // namespace

// A ".." anywhere, not only in front, would make the member one that
// extraction refuses: the name keeps what follows the last one.
const char* StrippedName(const char* path)
{
    const char* name = path;
    // Dropping one kind of prefix can uncover the other: "..//etc/x" first becomes "/etc/x", then
    // "etc/x". Each pass shortens the name or ends the loop. The result points into `path`, so it
    // lives only as long as that does.
    for (;;) {
        if (name[0] == '/')
            name++;
        else if (const char* const after = AfterLastParent(name); after != name)
            name = after;
        else
            break;
    }
    return name;
}

const char* StoredName(const char* path)
{
    const char* const name = StrippedName(path);
    // Comparing pointers is enough, because StrippedName returns `path` itself when nothing was
    // dropped.
    if (name != path)
        Warning("Name \"%s\" stored as \"%s\"", Shown(path).c_str(), Shown(name).c_str());
    return name;
}

NameVerdict CheckStoredName(const sv_member& member)
{
    const std::string name(member.name, member.name_size);
    // Tested first, because a C string made from such a name would end at the zero byte and stand
    // for a different file.
    if (name.find('\0') != std::string::npos)
        return NameVerdict::kHoldsZero;
    if (name[0] == '/')
        return NameVerdict::kLeadsOutside;
    for (size_t part = 0;;) {
        const size_t slash = name.find('/', part);
        // The last component ends at the end of the name, so a closing ".." is caught as well. In
        // "a/../b" the second part starts at 2 and its slash is at 4, giving length 2 and a
        // refusal; "a..b" is one part of length 4 and passes.
        const size_t length = (slash != std::string::npos ? slash : name.size()) - part;
        if (length == 2 && name.compare(part, 2, "..") == 0)
            return NameVerdict::kLeadsOutside;
        if (slash == std::string::npos)
            return NameVerdict::kSafe;
        part = slash + 1;
    }
}

std::string MatchedName(const sv_member& member)
{
    // Patterns see the name only up to its first zero byte; name_size bounds the search when there
    // is none.
    return std::string(member.name, strnlen(member.name, member.name_size));
}

std::string ShownName(const sv_member& member)
{
    // Passing the length shows the bytes after a zero byte too, unlike MatchedName.
    return EscapeForTerminal(member.name, member.name_size);
}

std::string Shown(const char* path)
{
    return EscapeForTerminal(path);
}
