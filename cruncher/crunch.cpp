#include "cruncher/crunch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "cli/messages.h"
#include "cli/progress.h"
#include "cruncher/destination.h"

namespace {

// Bytes handed to the encoder per read: half a block keeps the reads few.
constexpr size_t kReadPiece = size_t{1} << 20;

int InputFd = -1;
const char* InputName = "<stdin>";

void OpenSource(const CrunchJob& job)
{
    const char* const path = job.Source;
    InputName = path != nullptr ? path : "<stdin>";
    InputFd = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : STDIN_FILENO;
    if (InputFd < 0)
        FatalError("Couldn't open file \"%s\" for reading", path);
    // The progress is the input's: its size is known for a file.
    struct stat status;
    const bool sized = fstat(InputFd, &status) == 0 && S_ISREG(status.st_mode);
    StartProgress(job.Program.Progress, job.Settings.verbose, sized ? static_cast<uint64_t>(status.st_size) : 0);
    SetProgressName(InputName);
}

// The library's read callback for the source. A failed read would otherwise
// look like the end of the file, and the run would go on with a short input.
long ReadSource(void*, void* buffer, size_t capacity)
{
    for (;;) {
        const ssize_t got = read(InputFd, buffer, capacity);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno != EINTR)
            return -1;
    }
}

// Reading a file while replacing it makes no sense; when the destination is
// written directly (a device), the input would be gone before it is read.
void RefuseSameFile(const char* destination)
{
    if (destination == nullptr)
        return;
    struct stat in;
    struct stat out;
    if (fstat(InputFd, &in) != 0 || stat(destination, &out) != 0)
        return;
    if (in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        FatalError("Source and destination are the same file \"%s\"", destination);
}

// A library call that did not end well ends the run with its own words,
// or with the file's name where reading or writing failed.
void CheckStatus(sv_status status, const char* text)
{
    switch (status) {
    case SV_OK:
        return;
    case SV_READ_FAILED:
        FatalError("Couldn't read file \"%s\"", InputName);
    case SV_WRITE_FAILED:
        DestinationFailed();
    default:
        FatalError("%s", text);
    }
}

// The progress counts the input of the blocks written: the input read runs
// ahead of them by the blocks in flight on other threads.
int WriteCrunched(void* user, const void* data, size_t size)
{
    const int failed = WriteDestination(nullptr, data, size);
    SetProgressDone(sv_encoder_done(*static_cast<sv_encoder* const*>(user)));
    return failed;
}

int WriteDecrunched(void* user, const void* data, size_t size)
{
    const int failed = WriteDestination(nullptr, data, size);
    SetProgressDone(sv_decoder_done(*static_cast<sv_decoder* const*>(user)));
    return failed;
}

sv_settings WithMessages(sv_settings settings)
{
    settings.message = PrintLibraryMessage;
    settings.message_user = nullptr;
    return settings;
}

}  // namespace

void Crunch(const CrunchJob& job)
{
    OpenSource(job);
    RefuseSameFile(job.Destination);
    OpenDestination(job.Destination);
    const sv_settings settings = WithMessages(job.Settings);
    sv_encoder* coding = nullptr;
    sorvanne::Encoder encoder(sv_encoder_new(&settings, WriteCrunched, &coding));
    if (encoder == nullptr)
        FatalError("Malloc(%d): malloc() = NULL", static_cast<int>(sizeof(sv_settings)));
    coding = encoder.get();
    std::vector<char> buffer(kReadPiece);
    for (;;) {
        const long got = ReadSource(nullptr, buffer.data(), buffer.size());
        if (got < 0)
            FatalError("Couldn't read file \"%s\"", InputName);
        if (got == 0)
            break;
        CheckStatus(sv_encoder_write(encoder.get(), buffer.data(), static_cast<size_t>(got)),
                    sv_encoder_error(encoder.get()));
    }
    CheckStatus(sv_encoder_finish(encoder.get()), sv_encoder_error(encoder.get()));
    EndProgress();
    FinishDestination();
}

void Decrunch(const CrunchJob& job)
{
    OpenSource(job);
    const sv_settings settings = WithMessages(job.Settings);
    sv_decoder* decoding = nullptr;
    sorvanne::Decoder decoder(sv_decoder_new(&settings, WriteDecrunched, &decoding));
    if (decoder == nullptr)
        FatalError("Malloc(%d): malloc() = NULL", static_cast<int>(sizeof(sv_settings)));
    decoding = decoder.get();
    // The output is prepared only once the input is known to be a stream.
    CheckStatus(sv_decoder_read_header(decoder.get(), ReadSource, nullptr), sv_decoder_error(decoder.get()));
    RefuseSameFile(job.Destination);
    OpenDestination(job.Destination);
    CheckStatus(sv_decoder_run(decoder.get(), ReadSource, nullptr), sv_decoder_error(decoder.get()));
    EndProgress();
    FinishDestination();
}
