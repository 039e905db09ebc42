// Fuzz driver support.
//
// Algorithm
//   FatalError ends the process by design; a driver hooks it and jumps back
//   to RunGuarded with longjmp. The jump skips every release the abandoned
//   decoder would have made, so while an input runs an allocator hook
//   records every live block in an open-addressing set; after a jump the
//   driver closes the streams, calls the release functions of the modules
//   that keep pointers in globals (so none dangles into the next input), and
//   frees whatever the set still holds. The codec uses no destructors, so
//   the jump leaves nothing else behind.
//
//   Without a sanitizer runtime (the replay driver of the plain build) there
//   is no allocator hook: blocks abandoned by a fatal end simply stay, which
//   only a leak checker would mind, and there is none then.
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"
#include "files/file_lock.h"
#include "files/temp_files.h"
#include "foundation/bitstream.h"
#include "foundation/messages.h"

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                          void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace {

// ---- The set of live blocks ----

constexpr int kSlotBits = 16;  // the codec keeps a few hundred blocks live at most
constexpr size_t kSlotNb = size_t{1} << kSlotBits;
constexpr size_t kMaxLive = kSlotNb / 2;  // keeps the probe runs short

uintptr_t Slots[kSlotNb];  // 0 = empty
size_t LiveNb = 0;
bool Tracking = false;
bool Overflowed = false;  // some block went unrecorded: it cannot be freed

size_t SlotOf(uintptr_t p)
{
    return static_cast<size_t>(((p >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
}

void OnMalloc(const volatile void* block, size_t)
{
    if (!Tracking || block == nullptr)
        return;
    if (LiveNb >= kMaxLive) {
        Overflowed = true;
        return;
    }
    const auto p = reinterpret_cast<uintptr_t>(block);
    size_t i = SlotOf(p);
    while (Slots[i] != 0)
        i = (i + 1) & (kSlotNb - 1);
    Slots[i] = p;
    LiveNb++;
}

// Removal shifts the rest of the probe run back, so no tombstones are needed.
void OnFree(const volatile void* block)
{
    if (!Tracking || block == nullptr)
        return;
    const auto p = reinterpret_cast<uintptr_t>(block);
    size_t i = SlotOf(p);
    while (Slots[i] != p) {
        if (Slots[i] == 0)
            return;  // allocated before the input started
        i = (i + 1) & (kSlotNb - 1);
    }
    size_t hole = i;
    for (size_t j = (hole + 1) & (kSlotNb - 1); Slots[j] != 0; j = (j + 1) & (kSlotNb - 1)) {
        const size_t home = SlotOf(Slots[j]);
        // Slots[j] may move to the hole when its home is not in (hole, j].
        const bool between = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!between) {
            Slots[hole] = Slots[j];
            hole = j;
        }
    }
    Slots[hole] = 0;
    LiveNb--;
}

void StartTracking()
{
    Tracking = __sanitizer_install_malloc_and_free_hooks != nullptr;
}

void ForgetTracked()
{
    Tracking = false;
    if (LiveNb > 0)
        memset(Slots, 0, sizeof Slots);
    LiveNb = 0;
    Overflowed = false;
}

void FreeTracked()
{
    Tracking = false;
    for (size_t i = 0; i < kSlotNb && LiveNb > 0; i++) {
        if (Slots[i] != 0) {
            free(reinterpret_cast<void*>(Slots[i]));
            Slots[i] = 0;
            LiveNb--;
        }
    }
    ForgetTracked();
}

// ---- The fatal jump ----

jmp_buf FatalJump;
bool Guarded = false;

void JumpBack()
{
    if (Guarded)
        longjmp(FatalJump, 1);
}

// Pointers that modules keep in globals and free at their next start.
void ReleaseModules()
{
    if (InStream.Mode != 0)
        CloseInput();
    if (OutStream.Mode != 0)
        CloseOutput();
    // The exit path would remove the temporary files and drop the locks.
    RemovePendingTemps();
    ReleaseAllLocks();
    ReleaseCoders();
    Block = nullptr;
    N = 0;
    ResetSettings();
    MergeBlocks = 0;
}

// ---- Files ----

char InPath[256];
char MidPath[256];
char OutPath[256];

// Output of the library goes nowhere; full buffers of static memory keep
// the stdio buffers out of the allocation set.
char QuietOut[1 << 16];
char QuietErr[1 << 12];

void Silence()
{
    const char* const verbose = getenv("FUZZ_VERBOSE");
    if (verbose != nullptr && verbose[0] == '1')
        return;
    FILE* const out = fopen("/dev/null", "w");
    FILE* const err = fopen("/dev/null", "w");
    if (out == nullptr || err == nullptr)
        return;
    setvbuf(out, QuietOut, _IOFBF, sizeof QuietOut);
    setvbuf(err, QuietErr, _IOFBF, sizeof QuietErr);
    stdout = out;
    stderr = err;
}

}  // namespace

void FuzzInit()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : getenv("TMPDIR");
    if (dir == nullptr)
        dir = "/tmp";
    const int pid = static_cast<int>(getpid());
    snprintf(InPath, sizeof InPath, "%s/sorvanne-fuzz-%d.in", dir, pid);
    snprintf(MidPath, sizeof MidPath, "%s/sorvanne-fuzz-%d.mid", dir, pid);
    snprintf(OutPath, sizeof OutPath, "%s/sorvanne-fuzz-%d.out", dir, pid);
    Silence();
    SetFatalHook(JumpBack);
    if (__sanitizer_install_malloc_and_free_hooks != nullptr)
        __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    atexit([] {
        unlink(InPath);
        unlink(MidPath);
        unlink(OutPath);
    });
}

const char* InputPath()
{
    return InPath;
}

const char* MiddlePath()
{
    return MidPath;
}

const char* OutputPath()
{
    return OutPath;
}

void WriteFileBytes(const char* path, const uint8_t* data, size_t size)
{
    FILE* const file = fopen(path, "wb");
    if (file == nullptr)
        FuzzFailure("cannot create a scratch file");
    if (size > 0 && fwrite(data, 1, size, file) != size)
        FuzzFailure("cannot write a scratch file");
    fclose(file);
}

void WriteInput(const uint8_t* data, size_t size)
{
    WriteFileBytes(InPath, data, size);
}

FuzzBytes ReadFileBytes(const char* path)
{
    FuzzBytes bytes;
    FILE* const file = fopen(path, "rb");
    if (file == nullptr)
        return bytes;
    uint8_t chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    fclose(file);
    return bytes;
}

bool RunGuarded(void (*body)())
{
    StartTracking();
    Guarded = true;
    if (setjmp(FatalJump) == 0) {
        body();
        Guarded = false;
        ForgetTracked();
        return true;
    }
    Guarded = false;
    ReleaseModules();
    if (Overflowed)
        FuzzFailure("more live blocks than the allocation set holds");
    FreeTracked();
    return false;
}

void FuzzFailure(const char* what)
{
    // The real standard error: stderr may have been silenced.
    const char* const prefix = "FUZZ FAILURE: ";
    (void)!write(2, prefix, strlen(prefix));
    (void)!write(2, what, strlen(what));
    (void)!write(2, "\n", 1);
    abort();
}
