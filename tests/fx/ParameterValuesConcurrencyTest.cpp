#include "fx/Module.h"
#include "fx/ParameterValues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace halvek::fx;

// The message thread writes values while the audio thread takes them up at
// block starts: once the changed flag is taken, every value written before it
// is visible, and the last write is never lost.
TEST(ParameterValuesConcurrency, TakenChangesSeeTheValuesWrittenBeforeThem)
{
    ParameterValues<5> values("tape");
    values.set(0, 0.0f);
    values.set(1, 0.0f);
    constexpr int writes = 20000;
    std::atomic<bool> done{false};
    std::thread writer(
        [&]
        {
            for (int i = 1; i <= writes; ++i)
            {
                values.set(0, static_cast<float>(i));
                values.set(1, static_cast<float>(i));
            }
            done = true;
        });

    ProcessContext context;
    float last = 0.0f;
    while (! done.load())
    {
        if (values.takeChanges(context))
        {
            const float second = values[1];
            const float first = values[0];
            // index 0 is written before index 1, so it is never behind it.
            EXPECT_GE(first, second);
            EXPECT_GE(second, last);
            last = second;
        }
    }
    writer.join();
    values.takeChanges(context);
    EXPECT_EQ(values[0], static_cast<float>(writes));
    EXPECT_EQ(values[1], static_cast<float>(writes));
}

TEST(MeterHistoryConcurrency, ReaderSeesTheLargestReading)
{
    MeterHistory history;
    history.peaks.assign(1, {0.0f, 0.0f});
    std::thread audio(
        [&]
        {
            for (int i = 0; i < 10000; ++i)
                history.record(static_cast<float>(i % 97));
        });
    int seen = 0;
    while (seen < 10000)
    {
        seen = history.blocks.load(std::memory_order_acquire);
        const float peak = std::atomic_ref<float>(history.peaks.front().first).load(std::memory_order_relaxed);
        EXPECT_LE(peak, 96.0f);
    }
    audio.join();
    EXPECT_EQ(history.peaks.front().first, 96.0f);
    EXPECT_EQ(history.peaks.front().second, 96.0f);
}
