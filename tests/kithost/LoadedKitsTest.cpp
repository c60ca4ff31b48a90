/*
 * Checks the register behind loadedKits(), where a LoadedKitRegistration counts its key up while
 * it lives and down when it is destroyed. Both tests use the same register, so they use different
 * keys.
 */
#include "kithost/LoadedKits.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace halvek::drums;

TEST(LoadedKits, CountsLiveKitsByKey)
{
    auto first = std::make_unique<LoadedKitRegistration>("/kits/Rock|48000|16384|128");
    auto second = std::make_unique<LoadedKitRegistration>("/kits/Rock|48000|16384|128");
    LoadedKitRegistration other("/kits/Jazz|48000|16384|128");
    EXPECT_EQ(loadedKits().count("/kits/Rock|48000|16384|128"), 2);
    first.reset();
    EXPECT_EQ(loadedKits().count("/kits/Rock|48000|16384|128"), 1);
    second.reset();
    EXPECT_EQ(loadedKits().count("/kits/Rock|48000|16384|128"), 0);
    // The map is read directly here, so its mutex is held. A key whose count reaches zero is
    // erased rather than kept at 0; Jazz stays because `other` still lives.
    std::lock_guard<std::mutex> lock(loadedKits().mutex);
    EXPECT_EQ(loadedKits().counts.count("/kits/Rock|48000|16384|128"), 0u);
    EXPECT_EQ(loadedKits().counts.count("/kits/Jazz|48000|16384|128"), 1u);
}

TEST(LoadedKitsConcurrency, InstancesRegisterFromManyThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(
            []
            {
                for (int i = 0; i < 200; ++i)
                {
                    // Both objects end with each pass, so four threads keep creating and erasing
                    // the same few entries.
                    LoadedKitRegistration a("shared");
                    LoadedKitRegistration b("kit" + std::to_string(i % 3));
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(loadedKits().count("shared"), 0);
    EXPECT_EQ(loadedKits().count("kit1"), 0);
}
