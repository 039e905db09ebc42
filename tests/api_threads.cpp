// Objects of the library on several threads at once share nothing: each
// thread's bytes are those of the same work done alone.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sorvanne.h"
#include "test_util.h"

namespace {

int Append(void* user, const void* data, size_t size)
{
    auto* const out = static_cast<Bytes*>(user);
    out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    return 0;
}

struct Source {
    const Bytes* data;
    size_t at;
};

long Read(void* user, void* buffer, size_t capacity)
{
    auto* const s = static_cast<Source*>(user);
    const size_t n = std::min(capacity, s->data->size() - s->at);
    if (n > 0)
        memcpy(buffer, s->data->data() + s->at, n);
    s->at += n;
    return static_cast<long>(n);
}

struct Work {
    sv_settings settings;
    Bytes input;
    Bytes crunched;
    Bytes restored;
    Bytes member;
};

void DoWork(Work& w)
{
    sorvanne::Encoder e(sv_encoder_new(&w.settings, Append, &w.crunched));
    sv_encoder_write(e.get(), w.input.data(), w.input.size());
    sv_encoder_finish(e.get());
    sorvanne::Decoder d(sv_decoder_new(&w.settings, Append, &w.restored));
    Source source{&w.crunched, 0};
    sv_decoder_run(d.get(), Read, &source);
    sv_member_encode(&w.settings, w.input.data(), w.input.size(), Append, &w.member, nullptr);
}

std::vector<Work> Jobs()
{
    std::vector<Work> jobs;
    const Bytes text = RepeatedData(120000);
    for (int k = 0; k < 8; k++) {
        Work w{};
        sv_settings_init(&w.settings);
        w.settings.method = k % 4;
        w.settings.order = 1 + k;
        w.settings.merge_blocks = k % 3 == 0;
        w.settings.delta = k % 4 == 3 ? 2 : 0;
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
    for (Work& w : together)
        threads.emplace_back(DoWork, std::ref(w));
    for (std::thread& t : threads)
        t.join();
    for (size_t k = 0; k < alone.size(); k++) {
        EXPECT_EQ(together[k].crunched, alone[k].crunched) << k;
        EXPECT_EQ(together[k].member, alone[k].member) << k;
        EXPECT_EQ(together[k].restored, alone[k].input) << k;
    }
}

}  // namespace
