// SPDX-License-Identifier: MIT
// The PPM data of a block as Encode writes it, for the PPM tests.
#pragma once

#include "codec_util.h"
#include "ppm/ppm.h"
#include "test_util.h"

// Codes `data` at `order`; `trailerBits` bits of `trailer` follow at once.
// `usedOrder` receives the order the model used.
inline Bytes PPMData(const Bytes& data, int order, uint32_t trailer = 0, int trailerBits = 0, int* usedOrder = nullptr)
{
    CapturedReport report;
    PpmModel model(report);
    BitWriter out;
    EXPECT_TRUE(model.Encode(out, data.data(), static_cast<int>(data.size()), order));
    if (trailerBits > 0)
        out.PutBits(trailerBits, trailer);
    if (usedOrder != nullptr)
        *usedOrder = model.Order();
    return BytesOf(out);
}
