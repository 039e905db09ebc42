// SPDX-License-Identifier: MIT
#include "cruncher/crunch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "cli/progress.h"
#include "cruncher/destination.h"
#include "file_system/terminal_text.h"

namespace {

// Bytes handed to the encoder per read: half a block keeps the reads few.
constexpr size_t kReadPiece = size_t{1} << 20;

int InputFd = -1;
std::string InputName = "<stdin>";  // as messages show it
struct stat InputStatus;
bool InputIsFile = false;  // a regular file, named or as the standard input
int ReadErrno = 0;         // why the last read failed

// Opens the source: true, or false with errno set.
bool OpenSource(const CrunchJob& job, const char* path)
{
    InputName = path != nullptr ? EscapeForTerminal(path) : "<stdin>";
    InputFd = path != nullptr ? open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC) : STDIN_FILENO;
    if (InputFd < 0)
        return false;
    // The progress is the input's: its size is known for a file.
    InputIsFile = fstat(InputFd, &InputStatus) == 0 && S_ISREG(InputStatus.st_mode);
    StartProgress(job.Program.Progress, job.Settings.verbose,
                  InputIsFile ? static_cast<uint64_t>(InputStatus.st_size) : 0);
    SetProgressName(InputName);
    return true;
}

// What the output takes after: a named input file, not the standard input.
const struct stat* SourceToFollow(const CrunchJob& job)
{
    return job.Source != nullptr && InputIsFile ? &InputStatus : nullptr;
}

void OpenSourceOrDie(const CrunchJob& job)
{
    if (!OpenSource(job, job.Source))
        FatalError("Couldn't open file \"%s\" for reading (%s)", InputName.c_str(), strerror(errno));
}

void CloseSource()
{
    if (InputFd != STDIN_FILENO)
        close(InputFd);
    InputFd = -1;
}

// The library's read callback for the source. A failed read would otherwise
// look like the end of the file, and the run would go on with a short input.
long ReadSource(void*, void* buffer, size_t capacity)
{
    for (;;) {
        const ssize_t got = read(InputFd, buffer, capacity);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno != EINTR) {
            ReadErrno = errno;
            return -1;
        }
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
        FatalError("Source and destination are the same file \"%s\"", EscapeForTerminal(destination).c_str());
}

// What a library call that did not end well says: its own words, or the
// file's name and the system's reason where reading failed.
std::string FailureText(sv_status status, const char* text)
{
    if (status == SV_READ_FAILED)
        return "Couldn't read file \"" + InputName + "\" (" + strerror(ReadErrno != 0 ? ReadErrno : EIO) + ")";
    return text;
}

// A decoder's run that ended with damaged blocks alone: each was reported
// as it came, and its bytes written; the run went on to the end.
bool OnlyBlocksDamaged(sv_status status, const sv_decoder* decoder)
{
    return status == SV_DAMAGED && sv_decoder_error(decoder)[0] == '\0';
}

void CheckStatus(sv_status status, const char* text)
{
    if (status == SV_OK)
        return;
    if (status == SV_WRITE_FAILED)
        DestinationFailed();
    FatalError("%s", FailureText(status, text).c_str());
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

int CountTested(void* user, const void*, size_t)
{
    SetProgressDone(sv_decoder_done(*static_cast<sv_decoder* const*>(user)));
    return 0;
}

sv_settings WithMessages(sv_settings settings, sv_message_fn message = PrintLibraryMessage, void* user = nullptr)
{
    settings.message = message;
    settings.message_user = user;
    return settings;
}

// A test's messages name the file, as there may be several.
void PrintTestMessage(void* user, sv_message_kind kind, const char* text)
{
    if (kind == SV_MESSAGE_VERBOSE)
        return PrintLibraryMessage(nullptr, kind, text);
    const std::string named = "\"" + *static_cast<const std::string*>(user) + "\": " + text;
    PrintLibraryMessage(nullptr, kind, named.c_str());
}

// A decoder of concatenated streams writing through `write`.
sorvanne::Decoder NewDecoder(const sv_settings& settings, sv_write_fn write, sv_decoder** self)
{
    sorvanne::Decoder decoder(sv_decoder_new(&settings, write, self));
    if (decoder == nullptr)
        FatalError("Malloc(%d): malloc() = NULL", static_cast<int>(sizeof(sv_settings)));
    *self = decoder.get();
    sv_decoder_set_concatenated(decoder.get(), 1);
    return decoder;
}

// Bytes after the last stream that are none: a warning, and the run fails.
bool NothingLeftOver(const sv_decoder* decoder, const std::string& prefix)
{
    const uint64_t left = sv_decoder_trailing(decoder);
    if (left == 0)
        return true;
    Warning("%s%llu byte%s after the end of the stream ignored", prefix.c_str(), static_cast<unsigned long long>(left),
            left == 1 ? "" : "s");
    return false;
}

// Fills `buffer` as far as the source goes: the number of bytes, fewer only
// at its end. A read error is fatal.
size_t ReadPiece(std::vector<char>& buffer)
{
    size_t filled = 0;
    while (filled < buffer.size()) {
        const long got = ReadSource(nullptr, buffer.data() + filled, buffer.size() - filled);
        if (got < 0)
            CheckStatus(SV_READ_FAILED, "");
        if (got == 0)
            break;
        filled += static_cast<size_t>(got);
    }
    return filled;
}

// Crunching a crunched stream again is most often a slip: -d or --test
// was meant, or -t was taken for a test. Refused, with nothing written,
// unless -f.
void RefuseCrunchedSource(const std::vector<char>& first, size_t size, bool force)
{
    if (force || size < 4 || memcmp(first.data(), "SCr", 3) != 0 || first[3] < '0' || first[3] > '3')
        return;
    Complain("\"%s\" is a crunched stream already; use -d to restore it, --test to check it, or -f to crunch it "
             "again",
             InputName.c_str());
    exit(1);
}

}  // namespace

void Crunch(const CrunchJob& job)
{
    OpenSourceOrDie(job);
    RefuseSameFile(job.Destination);
    RefuseExistingDestination(job.Destination, job.Force);
    std::vector<char> buffer(kReadPiece);
    size_t got = ReadPiece(buffer);
    RefuseCrunchedSource(buffer, got, job.Force);
    OpenDestination(job.Destination);
    // Coded bytes are of no use on a screen and can drive the terminal.
    if (!job.Force && DestinationIsTerminal())
        FatalError("Crunched data not written to a terminal");
    const sv_settings settings = WithMessages(job.Settings);
    sv_encoder* coding = nullptr;
    sorvanne::Encoder encoder(sv_encoder_new(&settings, WriteCrunched, &coding));
    if (encoder == nullptr)
        FatalError("Malloc(%d): malloc() = NULL", static_cast<int>(sizeof(sv_settings)));
    coding = encoder.get();
    for (; got > 0; got = ReadPiece(buffer))
        CheckStatus(sv_encoder_write(encoder.get(), buffer.data(), got), sv_encoder_error(encoder.get()));
    CheckStatus(sv_encoder_finish(encoder.get()), sv_encoder_error(encoder.get()));
    EndProgress();
    FinishDestination(SourceToFollow(job));
}

bool Decrunch(const CrunchJob& job)
{
    OpenSourceOrDie(job);
    RefuseSameFile(job.Destination);
    RefuseExistingDestination(job.Destination, job.Force);
    sv_decoder* decoding = nullptr;
    const sorvanne::Decoder decoder = NewDecoder(WithMessages(job.Settings), WriteDecrunched, &decoding);
    // The output is prepared only once the input is known to be a stream.
    CheckStatus(sv_decoder_read_header(decoder.get(), ReadSource, nullptr), sv_decoder_error(decoder.get()));
    OpenDestination(job.Destination);
    const sv_status status = sv_decoder_run(decoder.get(), ReadSource, nullptr);
    if (!OnlyBlocksDamaged(status, decoder.get()))
        CheckStatus(status, sv_decoder_error(decoder.get()));
    EndProgress();
    FinishDestination(SourceToFollow(job));
    return NothingLeftOver(decoder.get(), "");
}

bool TestStream(const CrunchJob& job, const char* path)
{
    if (!OpenSource(job, path)) {
        Error("Couldn't open file \"%s\" for reading (%s)", InputName.c_str(), strerror(errno));
        return false;
    }
    std::string name = InputName;
    sv_decoder* decoding = nullptr;
    const sorvanne::Decoder decoder =
        NewDecoder(WithMessages(job.Settings, PrintTestMessage, &name), CountTested, &decoding);
    const int errorsBefore = ErrorCount();
    const sv_status status = sv_decoder_run(decoder.get(), ReadSource, nullptr);
    EndProgress();
    CloseSource();
    const bool finished = status == SV_OK || OnlyBlocksDamaged(status, decoder.get());
    if (status == SV_READ_FAILED)
        Error("%s", FailureText(status, "").c_str());
    else if (!finished)
        Error("\"%s\": %s", name.c_str(), sv_decoder_error(decoder.get()));
    const bool whole = NothingLeftOver(decoder.get(), "\"" + name + "\": ");
    return finished && whole && ErrorCount() == errorsBefore;
}
