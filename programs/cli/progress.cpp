// SPDX-License-Identifier: MIT
#include "cli/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// After this long the work counts as long, and the line appears; the
// tests shorten it through the environment.
constexpr int kShowAfterMs = 2000;
// Redrawn at most this often.
constexpr int kRedrawMs = 250;

// The single instance, Line, is shared by every function here and has no lock. Shown tells whether
// text stands on the terminal, which On does not: Draw sets it, and ClearProgress acts on it.
struct Progress {
    bool On = false;
    bool Shown = false;
    uint64_t Total = 0;
    uint64_t Done = 0;
    std::string Name;
    const char* Stage = nullptr;
    Clock::time_point Start;
    Clock::time_point LastDrawn;
    int ShowAfterMs = kShowAfterMs;
};

Progress Line;

double MiB(uint64_t bytes)
{
    // Dividing as a double keeps the fraction: 1572864 bytes give 1.5.
    return static_cast<double>(bytes) / (1 << 20);
}

void Draw(Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - Line.Start).count();
    // No time may have passed since the start; the test avoids a division by zero and also drops
    // the time left below.
    const double speed = seconds > 0 ? MiB(Line.Done) / seconds : 0;
    char text[160];
    int n = Line.Stage != nullptr ? snprintf(text, sizeof text, "\r%.60s, %s:", Line.Name.c_str(), Line.Stage)
                                  : snprintf(text, sizeof text, "\r%.60s:", Line.Name.c_str());
    if (Line.Total > 0 && n > 0) {
        // The input can turn out longer than the size taken at the start; the clamp holds the
        // figure at 100%. The division cuts off: 3 of 8 bytes give 37%.
        const uint64_t done = Line.Done < Line.Total ? Line.Done : Line.Total;
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), " %3d%%",
                      static_cast<int>(100 * done / Line.Total));
    }
    if (n > 0)
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), " %.1f MiB, %.1f MiB/s", MiB(Line.Done), speed);
    // Total > Done also keeps the unsigned subtraction from wrapping. With 30 MiB left at 10 MiB/s
    // this adds "3 s left".
    if (Line.Total > Line.Done && speed > 0 && n > 0)
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %.0f s left",
                      MiB(Line.Total - Line.Done) / speed);
    // snprintf returns the length the text wanted, so 160 or more means it was cut, and nothing is
    // drawn.
    if (n > 0 && static_cast<size_t>(n) < sizeof text) {
        fputs(text, stderr);
        fputs("\033[K", stderr);  // the rest of a longer line before it
        fflush(stderr);
        Line.Shown = true;
        Line.LastDrawn = now;
    }
}

// Draws the line when it is time: the work has lasted a while (or will:
// `lasting`), and the last drawing is not too recent (or `now` is asked).
void DrawWhenDue(bool lasting, bool soon)
{
    if (!Line.On)
        return;
    const Clock::time_point now = Clock::now();
    const auto since = [&](Clock::time_point then) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
    };
    // By default an update at 1500 ms draws nothing, one at 2000 ms does, and the next waits until
    // 2250 ms. After ClearProgress the redraw gap no longer holds, as Shown is false.
    if ((!lasting && since(Line.Start) < Line.ShowAfterMs) ||
        (!soon && Line.Shown && since(Line.LastDrawn) < kRedrawMs))
        return;
    Draw(now);
}

}  // namespace

void StartProgress(bool wanted, int verbose, uint64_t total)
{
    Line.On = wanted && verbose <= 1 && isatty(STDERR_FILENO) != 0;
    Line.Total = total;
    Line.Done = 0;
    Line.Start = Clock::now();
    Line.LastDrawn = Line.Start;
    if (const char* after = getenv("SORVANNE_PROGRESS_AFTER"))
        Line.ShowAfterMs = atoi(after);
}

bool ProgressOn()
{
    return Line.On;
}

void SetProgressName(const std::string& name)
{
    Line.Name = name;
    Line.Stage = nullptr;
}

void SetProgressStage(const char* stage, bool lasting)
{
    // Compares addresses, not text, and only the pointer is kept: the string must outlive its use
    // here. Repeating the same pointer does not redraw.
    const bool changed = stage != Line.Stage;
    Line.Stage = stage;
    if (changed && stage != nullptr)
        DrawWhenDue(lasting, true);
}

void SetProgressDone(uint64_t done)
{
    Line.Done = done;
    DrawWhenDue(false, false);
}

void ClearProgress()
{
    // Without a drawn line no escape sequence is written, so redirected output gets none.
    if (!Line.Shown)
        return;
    fputs("\r\033[K", stderr);
    fflush(stderr);
    Line.Shown = false;
}

void EndProgress()
{
    ClearProgress();
    Line.On = false;
}
