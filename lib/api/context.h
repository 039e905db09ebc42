// SPDX-License-Identifier: MIT
// What every object of the public interface holds, and the conversions
// between the interface's types and the library's.
#pragma once

#include <new>
#include <utility>

#include "block/block_coder.h"
#include "foundation/memory.h"
#include "foundation/report.h"
#include "foundation/worker_pool.h"
#include "framing/archive_format.h"
#include "sorvanne.h"

inline void ForwardMessage(void* user, MessageKind kind, const char* text)
{
    const auto* const settings = static_cast<const sv_settings*>(user);
    if (settings->message == nullptr)
        return;
    const sv_message_kind shown = kind == MessageKind::kWarning ? SV_MESSAGE_WARNING
                                  : kind == MessageKind::kError ? SV_MESSAGE_ERROR
                                                                : SV_MESSAGE_VERBOSE;
    settings->message(settings->message_user, shown, text);
}

inline sv_status ToStatus(Status status)
{
    return static_cast<sv_status>(static_cast<int>(status));
}

inline BlockSettings ToBlockSettings(const sv_settings& s)
{
    return BlockSettings{s.method, s.order, s.merge_blocks != 0, s.level};
}

// The sizes of the public structs this library reads and fills: the
// first version's, the only one there is so far. A later version that
// adds fields at the end keeps taking these sizes, and the fields they
// hold (docs/ABI.md).
constexpr size_t kSettingsSize = sizeof(sv_settings);
constexpr size_t kMemberSize = sizeof(sv_member);

inline bool KnownSettings(const sv_settings* s)
{
    return s == nullptr || s->size == kSettingsSize;
}

inline bool KnownMember(const sv_member* m)
{
    return m != nullptr && m->size == kMemberSize;
}

// The caller's settings: the defaults for none, or for settings of a size
// this library does not know (which the object refuses).
inline sv_settings TakeSettings(const sv_settings* s)
{
    if (s != nullptr && KnownSettings(s))
        return *s;
    sv_settings defaults;
    sv_settings_init(&defaults);
    return defaults;
}

// What every object holds: its settings, its budget and its report.
struct Context {
    explicit Context(const sv_settings* s)
        : settings(TakeSettings(s)),
          refused(!KnownSettings(s)),
          askedSize(s != nullptr ? s->size : kSettingsSize),
          threads(ThreadsFor(settings.threads)),
          budget(settings.memory_limit),
          report(ForwardMessage, &settings, settings.verbose)
    {
        report.SetBudget(&budget);
        Refuse();
    }
    sv_status Status() const { return ToStatus(report.GetStatus()); }
    const char* Error() const { return report.FailureText(); }

    // Runs `work`, a library call that ends in the report's status; the
    // exception of a heap that refuses must not cross the C interface.
    template <typename Work>
    sv_status Guard(Work&& work)
    {
        GuardHeap(report, work);
        return Status();
    }

    // Forgets the failure, for the next run; settings of an unknown size
    // stay refused.
    void Reset()
    {
        report.ClearFailure();
        Refuse();
    }

    sv_settings settings;
    const bool refused;
    const size_t askedSize;
    // The threads the settings ask for, read here only: the library below
    // takes the number.
    int threads;
    MemoryBudget budget;
    Report report;

private:
    void Refuse()
    {
        if (refused)
            report.Fail(Status::kBadArgument, "settings of an unknown size (%zu bytes)", askedSize);
    }
};

// An object of the interface, or null when the heap refuses it or what it
// is made of.
template <typename Object, typename... Args>
Object* NewObject(Args&&... args)
{
    try {
        return new Object(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A caller's write function as a sink of the library.
struct WriteTarget {
    sv_write_fn write;
    void* user;
};

inline bool WriteToTarget(void* user, const uint8_t* data, size_t size)
{
    const auto* const target = static_cast<const WriteTarget*>(user);
    return target->write == nullptr || target->write(target->user, data, size) == 0;
}

// ---- Archive members ----

// Fills *member, a member of a known size (KnownMember) or one of the
// library's own.
inline void ToMember(const MemberHeader& h, sv_member* member)
{
    sv_member full;
    sv_member_init(&full);
    full.offset = h.Offset;
    full.header_size = static_cast<uint32_t>(h.HeaderSize);
    full.arc_size = static_cast<uint32_t>(h.ArcSize);
    full.name = h.Name.data();
    full.name_size = static_cast<uint32_t>(h.Name.size());
    full.file_size = static_cast<uint32_t>(h.FileSize);
    full.method = h.Method;
    full.delta = h.Delta;
    full.crc = h.FileCRC;
    *member = full;
}

inline MemberHeader FromMember(const sv_member& m)
{
    MemberHeader h;
    h.Offset = m.offset;
    h.HeaderSize = static_cast<int>(m.header_size);
    h.ArcSize = m.arc_size;
    h.Name.assign(m.name != nullptr ? m.name : "", m.name_size);
    h.FileSize = m.file_size;
    h.Method = m.method;
    h.Delta = m.delta;
    h.FileCRC = m.crc;
    return h;
}
