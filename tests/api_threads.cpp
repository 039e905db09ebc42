// SPDX-License-Identifier: MIT
// Objects of the library on several threads at once share nothing: each
// thread's bytes are those of the same work done alone.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "api_util.h"
#include "sorvanne.h"
#include "test_util.h"

namespace {

// Runs the same eight jobs first one after another, then with a thread for each, and compares the
// bytes. A job carries its own settings, input and output buffers, so the threads have no buffer
// in common.
struct Work {
    sv_settings settings;
    Bytes input;
    Bytes crunched;
    Bytes restored;
    Bytes member;
};

void DoWork(Work& w)
{
    sorvanne::Encoder e(sv_encoder_new(&w.settings, AppendBytes, &w.crunched));
    sv_encoder_write(e.get(), w.input.data(), w.input.size());
    sv_encoder_finish(e.get());
    sorvanne::Decoder d(sv_decoder_new(&w.settings, AppendBytes, &w.restored));
    // The source reads crunched in place, so the encoder must have finished before decoding
    // starts.
    MemorySource source{&w.crunched};
    sv_decoder_run(d.get(), ReadPiece, &source);
    sv_member_encode(&w.settings, w.input.data(), w.input.size(), AppendBytes, &w.member, nullptr);
}

std::vector<Work> Jobs()
{
    std::vector<Work> jobs;
    const Bytes text = RepeatedData(120000);
    for (int k = 0; k < 8; k++) {
        Work w{};
        sv_settings_init(&w.settings);
        // Methods 0 to 3 come up twice with different orders: k = 7 gives method 3, order 8, no
        // merging, delta 2.
        w.settings.method = k % 4;
        w.settings.order = 1 + k;
        w.settings.merge_blocks = k % 3 == 0;
        w.settings.delta = k % 4 == 3 ? 2 : 0;
        // Lengths grow by 8000 a job; the last takes bytes 7000 to 103000, which text must cover.
        w.input.assign(text.begin() + k * 1000, text.begin() + 40000 + k * 9000);
        jobs.push_back(w);
    }
    return jobs;
}

TEST(ApiThreads, ObjectsOnManyThreadsGiveTheBytesOfOneAtATime)
{
    std::vector<Work> alone = Jobs();
    for (Work& w : alone)
        DoWork(w);
    std::vector<Work> together = Jobs();
    std::vector<std::thread> threads;
    // Threads hold references into together, so it must not be resized before they are joined.
    for (Work& w : together)
        threads.emplace_back(DoWork, std::ref(w));
    for (std::thread& t : threads)
        t.join();
    for (size_t k = 0; k < alone.size(); k++) {
        EXPECT_EQ(together[k].crunched, alone[k].crunched) << k;
        EXPECT_EQ(together[k].member, alone[k].member) << k;
        // Comparing with the input also catches an error that both runs share.
        EXPECT_EQ(together[k].restored, alone[k].input) << k;
    }
}

}  // namespace
