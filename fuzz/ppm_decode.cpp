// SPDX-License-Identifier: MIT
// Fuzz target: the PPM decoder on any bits.
//
// Input: the block length in two bytes (big-endian, so at most 64 KiB), a
// byte choosing the memory budget (1 to 32 MiB), then the coded bits.
// Checked:
//   - Decode returns n exactly when its report has not failed, and
//     fails only as damaged input or over the budget may;
//   - the model gives back everything it charged to the budget;
//   - the same model decodes the same bits again the same way, every byte
//     of the block written both times (the buffers start different), so
//     nothing of one block leaks into the next;
//   - what it decoded, coded again at the order it read, decodes back to
//     the same bytes.
#include "foundation/memory.h"
#include "fuzz_support.h"
#include "ppm/ppm.h"

namespace {

constexpr size_t kHeaderBytes = 3;

struct Decoded {
    bool ok;
    Status status;
    std::string failure;
    MessageLog messages;
    FuzzBytes block;
};

Decoded Decode(PpmModel& model, LoggedReport& report, const uint8_t* bits, size_t size, int n, uint8_t fill)
{
    report.ClearFailure();
    report.Log.clear();
    BitReader in(bits, size, &report);
    Decoded d;
    d.block.assign(static_cast<size_t>(n), fill);
    d.ok = model.Decode(in, d.block.data(), n) == n;
    d.status = report.GetStatus();
    d.failure = report.FailureText();
    d.messages = report.Log;
    if (d.ok == report.Failed())
        FuzzFailure("Decode returned %d with the report %s", d.ok, report.Failed() ? "failed" : "sound");
    if (!d.ok && d.status != Status::kDamaged && d.status != Status::kMemoryLimit)
        FuzzFailure("Decode failed with status %d (%s)", static_cast<int>(d.status), d.failure.c_str());
    MemoryBudget* const budget = report.Budget();
    if (budget->InUse() != 0)
        FuzzFailure("the model kept %llu bytes charged", static_cast<unsigned long long>(budget->InUse()));
    return d;
}

void CheckRecoded(const FuzzBytes& block, int order)
{
    const int n = static_cast<int>(block.size());
    LoggedReport report;
    PpmModel model(report);
    BitWriter out;
    if (!model.Encode(out, block.data(), n, order))
        FuzzFailure("Encode failed: %s", report.FailureText());
    out.AlignToByte();
    BitReader in(out.Data(), out.WholeBytes(), &report);
    FuzzBytes back(block.size());
    PpmModel decoder(report);
    if (decoder.Decode(in, back.data(), n) != n || decoder.Order() != order)
        FuzzFailure("PPM data just coded does not decode: %s", report.FailureText());
    if (back != block)
        FuzzFailure("PPM data just coded decodes to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < kHeaderBytes)
        return 0;
    const int n = data[0] << 8 | data[1];
    MemoryBudget budget(uint64_t{1} << (20 + data[2] % 6));
    LoggedReport report(2);
    report.SetBudget(&budget);
    PpmModel model(report);
    const uint8_t* const bits = data + kHeaderBytes;
    const size_t bitsSize = size - kHeaderBytes;
    const Decoded first = Decode(model, report, bits, bitsSize, n, 0xA5);
    const int order = model.Order();
    const Decoded again = Decode(model, report, bits, bitsSize, n, 0x5A);
    if (first.ok != again.ok || first.status != again.status || first.failure != again.failure ||
        first.messages != again.messages || model.Order() != order)
        FuzzFailure("a second decoding of the same bits ended differently");
    if (!first.ok)
        return 0;
    if (first.block != again.block)
        FuzzFailure("a second decoding of the same bits gave other bytes, or left some unwritten");
    CheckRecoded(first.block, order);
    return 0;
}
