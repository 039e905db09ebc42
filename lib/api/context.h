// SPDX-License-Identifier: MIT
// What every object of the public interface holds, and the conversions
// between the interface's types and the library's.
#pragma once

#include <new>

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

// What every object holds: its settings, its budget and its report.
struct Context {
    explicit Context(const sv_settings& s)
        : settings(s),
          threads(ThreadsFor(s.threads)),
          budget(s.memory_limit),
          report(ForwardMessage, &settings, s.verbose)
    {
        report.SetBudget(&budget);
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

    sv_settings settings;
    // The threads the settings ask for, read here only: the library below
    // takes the number.
    int threads;
    MemoryBudget budget;
    Report report;
};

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

inline void ToMember(const MemberHeader& h, sv_member* member)
{
    member->offset = h.Offset;
    member->header_size = static_cast<uint32_t>(h.HeaderSize);
    member->arc_size = static_cast<uint32_t>(h.ArcSize);
    member->name = h.Name.data();
    member->name_size = static_cast<uint32_t>(h.Name.size());
    member->file_size = static_cast<uint32_t>(h.FileSize);
    member->method = h.Method;
    member->delta = h.Delta;
    member->crc = h.FileCRC;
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
