// SPDX-License-Identifier: MIT
#include "foundation/report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

// Formats messages into a fixed buffer and hands them to the sink at once, while a failure is only
// stored for the caller to read. Warnings, notices, errors and verbose text all go through Send;
// progress and stages go to the tally, followed by its News callback. HeldMessages can serve as
// the sink and later replays what it kept into another Report.
void Report::Send(MessageKind kind, const char* format, va_list args)
{
    if (sink_ == nullptr)
        return;
    char text[kTextSize];
    // Cuts the text at 255 characters and a null. The buffer ends with this call, so a sink that
    // keeps the text must copy it, as HeldMessages does.
    vsnprintf(text, sizeof text, format, args);
    sink_(user_, kind, text);
}

void Report::Warning(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Send(MessageKind::kWarning, format, args);
    va_end(args);
}

void Report::Notice(const char* format, ...)
{
    if (verbose_ < 2)
        return;
    va_list args;
    va_start(args, format);
    Send(MessageKind::kWarning, format, args);
    va_end(args);
}

void Report::Error(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Send(MessageKind::kError, format, args);
    va_end(args);
}

void Report::Print(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Send(MessageKind::kVerbose, format, args);
    va_end(args);
}

// Relies on Progress having found tally_ non-null.
void Report::TellProgress(int pos)
{
    told_ = pos;
    tally_->Done.store(static_cast<uint64_t>(pos), std::memory_order_relaxed);
    if (tally_->News != nullptr)
        tally_->News(tally_->User);
}

void Report::Stage(const char* name)
{
    if (tally_ == nullptr)
        return;
    tally_->Stage.store(name, std::memory_order_relaxed);
    if (tally_->News != nullptr)
        tally_->News(tally_->User);
}

bool Report::Fail(Status status, const char* format, ...)
{
    // Later failures met while the coder unwinds are dropped, so the first cause survives.
    if (status_ == Status::kOk) {
        status_ = status;
        va_list args;
        va_start(args, format);
        vsnprintf(failure_, sizeof failure_, format, args);
        va_end(args);
    }
    return false;
}

void Report::ClearFailure()
{
    status_ = Status::kOk;
    failure_[0] = '\0';
}

void HeldMessages::Sink(void* user, MessageKind kind, const char* text)
{
    static_cast<HeldMessages*>(user)->messages_.push_back(Message{kind, text});
}

void HeldMessages::PassOn(Report& report) const
{
    for (const Message& m : messages_) {
        // The text is already formatted: passing it through "%s" keeps a percent sign in it from
        // being read as a conversion.
        if (m.Kind == MessageKind::kWarning)
            report.Warning("%s", m.Text.c_str());
        else if (m.Kind == MessageKind::kError)
            report.Error("%s", m.Text.c_str());
        else
            report.Print("%s", m.Text.c_str());
    }
}
