// The PPM data of a block as PPMEncode writes it, for the PPM tests.
#pragma once

#include "engine/engine.h"
#include "foundation/bitstream.h"
#include "ppm/ppm.h"
#include "test_util.h"

// Codes `data` at `order`; `trailerBits` bits of `trailer` follow at once.
inline Bytes PPMData(Bytes data, int order, uint32_t trailer = 0, int trailerBits = 0)
{
    TempDir dir;
    OpenOutput(dir.File("ppm").c_str());
    StartBits(&OutStream);
    Block = data.data();
    N = static_cast<int>(data.size());
    Order = order;
    PPMEncode();
    if (trailerBits > 0)
        PutBits(trailerBits, trailer);
    EndBits(&OutStream);
    CloseOutput();
    Block = nullptr;
    return ReadFile(dir.File("ppm"));
}
