/*
 * Checks that effect modules are built ahead for the insert chains of a loaded kit and then handed
 * out one at a time. prewarmEffects fills a map from module type to instances, and takePrewarmed
 * removes one instance or gives null.
 */
#include "kithost/LoadedKit.h"

#include <gtest/gtest.h>

#include <thread>

using namespace halvek;

TEST(Prewarm, OneModulePerInsertAndUnknownTypesSkipped)
{
    auto kit = std::make_shared<drums::KitModel>();
    kit->buses = {{"kick", "Kick", false, 0.0f}, {"snare", "Snare", true, 0.0f}, {"oh", "OH", true, 0.0f}};
    kit->returns = {{"hall", "Hall", "reverb_long", 0.0f}, {"plate", "Plate", "", -3.0f}};
    auto chain = [](const std::string& target, std::vector<std::string> types)
    {
        drums::KitChain c;
        c.target = target;
        for (auto& type : types)
            c.modules.emplace_back().type = type;
        return c;
    };
    kit->chains = {chain("bus:kick", {"channel_eq", "bus_comp"}), chain("bus:snare", {"bus_comp", "no_such_module"}),
                   chain("master", {"tape"})};
    sampler::Engine::Settings settings;
    settings.sampleRate = 44100.0;
    auto engine = std::make_unique<sampler::Engine>(kit, settings);
    // Asked before the move below, which leaves `engine` null.
    EXPECT_EQ(engine->channelCount(), 12) << "3 buses and 2 returns";
    drums::LoadedKit loaded("kit", kit, std::move(engine));
    EXPECT_EQ(loaded.outputs.size(), 12u);

    drums::prewarmEffects(loaded, 512);
    EXPECT_EQ(loaded.prewarmed.size(), 3u);
    EXPECT_EQ(loaded.prewarmed["bus_comp"].size(), 2u) << "two chains using one type get two instances";
    EXPECT_EQ(loaded.prewarmed.count("no_such_module"), 0u);

    // The instance leaves the map with its new owner, so one of the two remains.
    auto module = drums::takePrewarmed(loaded, "bus_comp");
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->pendingReset);
    EXPECT_EQ(loaded.prewarmed["bus_comp"].size(), 1u);
    {
        const std::lock_guard<std::mutex> busy(loaded.mutex);
        std::unique_ptr<fx::Module> taken;
        // Runs on another thread because a std::mutex must not be tried again by the thread that
        // holds it. If the call waited for the lock, join() would never return.
        std::thread([&] { taken = drums::takePrewarmed(loaded, "bus_comp"); }).join();
        EXPECT_EQ(taken, nullptr) << "the message thread never waits for the kit's mutex";
    }
    EXPECT_EQ(drums::takePrewarmed(loaded, "reverb"), nullptr);

    drums::prewarmEffects(loaded, 512);
    // One instance was left, so adding to the map would give 3.
    EXPECT_EQ(loaded.prewarmed["bus_comp"].size(), 2u) << "a second prewarm replaces the whole map";
}
