/*
 * Turns command-line paths into stored names, judges the names an archive holds, and escapes both
 * for messages.
 */
#include "archiver/member_names.h"

#include <cstring>

#include "files/terminal_text.h"
#include "foundation/messages.h"

const char* StoredName(const char* path)
{
    const char* name = path;
    // Looping strips the prefixes in any mix: "/../a" loses "/", then "../", and becomes "a".
    for (;;) {
        if (name[0] == '/')
            name++;
        else if (strncmp(name, "../", 3) == 0)
            name += 3;
        else
            break;
    }
    if (name != path)
        Warning("Name \"%s\" stored as \"%s\"", Shown(path).c_str(), Shown(name).c_str());
    return name;
}

NameVerdict CheckStoredName(const FileInfo& info)
{
    const char* const name = info.FileName;
    // strlen stops at the first zero byte, so a result other than the recorded size exposes one
    // inside the name.
    if (strlen(name) != static_cast<size_t>(info.FileNameSize))
        return NameVerdict::kHoldsZero;
    if (name[0] == '/')
        return NameVerdict::kLeadsOutside;
    for (const char* part = name;;) {
        const char* const slash = strchr(part, '/');
        const size_t length = slash != nullptr ? static_cast<size_t>(slash - part) : strlen(part);
        // Whole parts are compared: "a/../b" is refused, "a..b" is not.
        if (length == 2 && part[0] == '.' && part[1] == '.')
            return NameVerdict::kLeadsOutside;
        if (slash == nullptr)
            return NameVerdict::kSafe;
        part = slash + 1;
    }
}

std::string ShownName(const FileInfo& info)
{
    // Passing the recorded size keeps bytes after a zero in view.
    return EscapeForTerminal(info.FileName, static_cast<size_t>(info.FileNameSize));
}

std::string Shown(const char* path)
{
    return EscapeForTerminal(path);
}
