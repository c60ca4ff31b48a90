/*
 * Compares usableCores with the calling thread's affinity mask on Linux, first as found and then
 * narrowed to one and two cores. Elsewhere the reported hardware concurrency is the measure.
 */
#include "platform/UsableCores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

// A thread held to some of the cores counts only those; with every core it counts what the system reports.
TEST(UsableCores, CountsTheCoresTheAffinityMaskAllows)
{
#if defined(__linux__)
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    const int allowed = CPU_COUNT(&all);
    EXPECT_EQ(halvek::platform::usableCores(), allowed);
    for (const int keep : {1, 2})
    {
        if (allowed < keep)
            continue;
        cpu_set_t some;
        CPU_ZERO(&some);
        // Takes the lowest cores already allowed: from 2, 3 and 5, keeping two gives 2 and 3.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < keep; ++cpu)
            if (CPU_ISSET(static_cast<std::size_t>(cpu), &all))
            {
                CPU_SET(static_cast<std::size_t>(cpu), &some);
                ++taken;
            }
        ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(halvek::platform::usableCores(), keep);
        // Without the full mask back, the next round would start from the narrowed one.
        ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    }
#else
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    EXPECT_EQ(halvek::platform::usableCores(), static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
#endif
}
