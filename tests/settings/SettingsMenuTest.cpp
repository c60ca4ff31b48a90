/*
 * Checks the engine settings card that the settings menu opens, at three levels. Plain helper
 * functions are called with fixed numbers. The card's rows are then tested over a bare plugin
 * state, where a click or a choice must end up in the right setting. Last, the card is opened over
 * a full processor in a host component, to test the memory figures of a loaded kit and the step to
 * the audio settings. Clicks and closing take effect through the message loop, so each is followed
 * by pumping.
 */
#include "settings/SettingsMenu.h"

#include "kithost/KitHost.h"
#include "kithost/LoadedKit.h"
#include "platform/FakeAudioDevice.h"
#include "sampler/SamplePool.h"
#include "settings/AudioSettingsCard.h"
#include "settings/StandaloneOptions.h"
#include "state/PluginState.h"
#include "support/MessagePump.h"
#include "support/TaggedComponents.h"
#include "support/TempDir.h"
#include "ui/EditorFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace halvek::test
{
namespace
{
using drums::SettingsMenu;

// Choices 0, 1 and 2 stand for 16384, 32768 and 65536 frames. 20000 is 1.22 times the first and
// the second is 1.64 times 20000, so it gives 0. For 25000 the ratios are 1.53 and 1.31, so it
// gives 1. Zero and negative counts mean the full kit, choice 3.
TEST(EngineSettings, PreloadLengthsSelectTheNearestChoiceByRatio)
{
    struct Case
    {
        int frames, choice;
    };
    const Case cases[] = {{20000, 0}, {25000, 1}, {16384, 0}, {32768, 1}, {100000, 2},
                          {65536, 2}, {1, 0},     {0, 3},     {-5, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(SettingsMenu::preloadChoice(c.frames), c.choice) << c.frames;
}

TEST(EngineSettings, MemoryReadsInMegabytesBelowAThousandElseGigabytes)
{
    EXPECT_EQ(SettingsMenu::memoryText(0), "0 MB");
    EXPECT_EQ(SettingsMenu::memoryText(999999999), "999 MB");
    EXPECT_EQ(SettingsMenu::memoryText(1000000000), "1.0 GB");
    EXPECT_EQ(SettingsMenu::memoryText(2460000000), "2.5 GB");
}

class EngineCard : public ::testing::Test
{
protected:
    // Finds a row by its label. An unknown label fails the test but still returns the first row,
    // so that the caller has a valid reference; the card must therefore have at least one row.
    SettingsCard::Row& row(SettingsCard& card, const juce::String& label)
    {
        for (const auto& r : card.allRows())
            if (r->getName() == label)
                return *r;
        ADD_FAILURE() << "no row " << label;
        return *card.allRows().front();
    }

    drums::PluginState state{"TAVU_DRUMS"};
};

TEST_F(EngineCard, QualityOutOfRangeShowsTheNearestAndMakeDefaultWritesIt)
{
    // Stored qualities count from 1 and the row's choices from 0. The stored 0 shows as index 0
    // and is written as 1; 7 shows as index 2 and is written as 3. The default thus gets the value
    // on show, not the stored one that is out of range.
    for (const auto& [value, shown, written] : {std::tuple{0, 0, 1}, std::tuple{7, 2, 3}})
    {
        state.playQuality.set(value);
        SettingsCard card(SettingsMenu::engineSettingsSpec(state, nullptr, {}), SettingsMenu::engineSettingsMetrics());
        auto& quality = row(card, "Playback Quality");
        EXPECT_EQ(quality.item().selected(), shown);
        quality.link()->triggerClick();
        pumpMessages(20);
        EXPECT_EQ(state.defaultPlayQuality.get(), written);
    }
}

TEST_F(EngineCard, OneColumnOfLinkHighRowsAtLeast552WideWithoutAudioSettingsInThePlugin)
{
    SettingsCard card(SettingsMenu::engineSettingsSpec(state, nullptr, {}), SettingsMenu::engineSettingsMetrics());
    EXPECT_GE(card.getWidth(), 552);
    ASSERT_EQ(card.columns().size(), 1u);
    // The 40 matches the height that rows take when any of them has a link, and four of them do
    // here.
    for (const auto& r : card.allRows())
        EXPECT_EQ(r->getHeight(), 40) << r->getName();
    EXPECT_EQ(card.footerButton(), nullptr);
    EXPECT_FALSE(card.description().closeOnOutsideClick);
    EXPECT_EQ(card.allRows().size(), 10u);
    const juce::StringArray linked{"Voice Limit", "Playback Quality", "Bouncing Quality", "Window Size"};
    // Checks both directions: the four named rows have a link and the other six have none.
    for (const auto& r : card.allRows())
    {
        EXPECT_EQ(r->link() != nullptr, linked.contains(r->getName())) << r->getName();
        // The row's area is converted to the card's coordinates first, because its own bounds are
        // relative to whatever component holds it.
        EXPECT_TRUE(card.getLocalBounds().contains(card.getLocalArea(r.get(), r->getLocalBounds()))) << r->getName();
    }

    // A scale of 0 is not a size of its own and must count as being at the default.
    state.skinScale.set(0.0f);
    EXPECT_TRUE(row(card, "Window Size").item().isDefault());

    // The first option adds one row, so 10 become 11.
    SettingsCard withVideo(SettingsMenu::engineSettingsSpec(state, nullptr, {true, {}}), {});
    EXPECT_EQ(withVideo.allRows().size(), 11u);
}

TEST_F(EngineCard, PreloadChoicesCarryTheKitsMemory)
{
    drums::EngineSettingsOptions options;
    // Pretends that a frame takes 1000 bytes, so 16384 frames give 16.384 million bytes, shown as
    // 16 MB, and 65536 give 65 MB. A count of 0 asks for the whole kit.
    options.kitBytes = [](int frames) { return frames == 0 ? juce::int64(3000000000) : juce::int64(frames) * 1000; };
    SettingsCard card(SettingsMenu::engineSettingsSpec(state, nullptr, options), {});
    EXPECT_EQ(row(card, "RAM Preload").item().choices,
              juce::StringArray("Small, 16 MB", "Normal, 32 MB", "Large, 65 MB", "Full, 3.0 GB"));
    // The last choice is stored as 0 frames, the same value that stands for the whole kit above.
    row(card, "RAM Preload").item().choose(3);
    EXPECT_EQ(state.defaultPreloadFrames.get(), 0);
}

TEST_F(EngineCard, ResetDefaultsResetsEveryRowButALatchedSoloMode)
{
    // Each setting checked below first gets a value other than its default, so that a reset which
    // skips one of them is caught. Current values and their stored defaults are set separately,
    // since both have to be reset.
    state.defaultPreloadFrames.set(0);
    state.voiceLimit.set(0);
    state.playQuality.set(3);
    state.bounceQuality.set(1);
    state.defaultVoiceLimit.set(1);
    state.defaultPlayQuality.set(3);
    state.defaultBounceQuality.set(1);
    state.stopOnMiss.set(true);
    state.keyLights.set(false);
    state.defaultBothKits.set(false);
    state.showValues.set(false);
    state.defaultSkinScale.set(1.5f);
    state.soloLatch.set(true);

    SettingsCard card(SettingsMenu::engineSettingsSpec(state, nullptr, {}), {});
    ASSERT_NE(card.textActionButton(), nullptr);
    card.textActionButton()->triggerClick();
    pumpMessages(20);

    EXPECT_EQ(state.defaultPreloadFrames.get(), 32768);
    EXPECT_EQ(state.voiceLimit.get(), 2);
    EXPECT_EQ(state.playQuality.get(), 2);
    EXPECT_EQ(state.bounceQuality.get(), 3);
    EXPECT_EQ(state.defaultVoiceLimit.get(), 2);
    EXPECT_EQ(state.defaultPlayQuality.get(), 2);
    EXPECT_EQ(state.defaultBounceQuality.get(), 3);
    EXPECT_FALSE(state.stopOnMiss.get());
    EXPECT_TRUE(state.keyLights.get());
    EXPECT_TRUE(state.defaultBothKits.get());
    EXPECT_TRUE(state.showValues.get());
    EXPECT_FLOAT_EQ(state.defaultSkinScale.get(), 1.0f);
    // The latched solo mode is the one value that survives, and its row must go on showing it as
    // index 1.
    EXPECT_TRUE(state.soloLatch.get());
    EXPECT_EQ(row(card, "Solo Mode").item().selected(), 1);
    // Current values and defaults were reset together, so each row with a link must again see
    // itself at its default.
    for (const auto* label : {"Voice Limit", "Playback Quality", "Bouncing Quality", "Window Size"})
        EXPECT_TRUE(row(card, label).item().isDefault()) << label;
}
} // namespace
} // namespace halvek::test

namespace halvek::test
{
namespace
{
// The engine card as the settings menu opens it, over a drum processor made as the product makes it.
class EngineCardOverProcessor : public ::testing::Test
{
protected:
    EngineCardOverProcessor() { host.setSize(1000, 800); }

    PrivateSettings settings;
    TempDir kits;
    std::unique_ptr<EditorProcessor> processor = makeProcessor();
    // Declared after the processor, so it is destroyed first.
    juce::Component host;
};

TEST_F(EngineCardOverProcessor, PreloadChoicesShowWhatTheLoadedKitWouldTake)
{
    auto* before = SettingsMenu::showEngineSettings(host, *processor);
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->allRows().front()->item().choices, juce::StringArray("Small", "Normal", "Large", "Full"))
        << "no kit: names only";
    // No kit gives no value at all, not 0, which is how the card knows to leave the sizes out of
    // the names.
    EXPECT_FALSE(SettingsMenu::loadedKitsBytes(processor->kits(), 0).has_value());
    // Closes the first card before the kit is loaded, so that the next card is built from new
    // figures. The pointer is not used after this.
    before->onClose();
    pumpMessages(20);

    loadSmallKit(*processor, kits.path().string(), "Memory Kit");
    auto* pool = processor->kits().loadedKit()->pool.get();
    ASSERT_NE(pool, nullptr);
    // Asks the pool itself for the whole kit and uses the answer as the expected value, so the
    // test does not depend on the size of the demo kit.
    const auto whole = pool->preloadBytes(0);
    ASSERT_GT(whole, 0);
    EXPECT_EQ(SettingsMenu::loadedKitsBytes(processor->kits(), 0), std::optional<juce::int64>(whole));

    auto* card = SettingsMenu::showEngineSettings(host, *processor);
    ASSERT_NE(card, nullptr);
    const auto choices = card->allRows().front()->item().choices;
    ASSERT_EQ(choices.size(), 4);
    EXPECT_EQ(choices[3], "Full, " + SettingsMenu::memoryText(whole));
    EXPECT_EQ(choices[0], "Small, " + SettingsMenu::memoryText(pool->preloadBytes(16384)));

    // A kit whose pool is busy loading answers what it found before, at once.
    std::atomic<bool> held{false}, release{false};
    // Holds the pool's mutex on another thread, as a busy load would. The lock lasts until the
    // lambda returns, which it does after release is set.
    std::thread loader(
        [&]
        {
            const auto lock = pool->holdMutex();
            held = true;
            while (! release)
                std::this_thread::yield();
        });
    // Without this wait the refresh could run before the lock is taken and prove nothing.
    while (! held)
        std::this_thread::yield();
    // Must return while the mutex is still held. If it waited for the pool, release would not be
    // set and the test would hang here; instead it has to show the figure it found earlier.
    card->refresh();
    EXPECT_EQ(card->allRows().front()->item().choices[3], "Full, " + SettingsMenu::memoryText(whole));
    release = true;
    loader.join();
}

TEST_F(EngineCardOverProcessor, TheStandaloneProgramsCardOpensTheAudioSettingsInItsPlace)
{
    auto* plugin = SettingsMenu::showEngineSettings(host, *processor);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->footerButton(), nullptr) << "no device manager, no audio settings";
    plugin->onClose();
    pumpMessages(20);

    juce::AudioDeviceManager manager;
    platform::FakeAudioScript::Device box;
    box.name = "Box";
    box.outputs = {"L", "R"};
    platform::addFakeAudio(manager, {{{"Fake", false, {box}}}});
    // Asks for no inputs and two outputs, with no saved state and no fallback device. JUCE returns
    // an error text, so an empty one means success.
    ASSERT_TRUE(manager.initialise(0, 2, nullptr, false).isEmpty());
    // A record shared by the whole program. The manager is a local of this test, so its address is
    // put in just around the calls that need it and taken out before the next check, which could
    // end the test early.
    auto& record = standaloneOptions();
    record.deviceManager = &manager;
    auto* card = SettingsMenu::showEngineSettings(host, *processor);
    record.deviceManager = nullptr;
    ASSERT_NE(card, nullptr);
    auto* button = card->footerButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->getButtonText(), "Audio Settings...");
    EXPECT_EQ(button->getProperties()["test-id"].toString(), "settings.audio-settings");
    EXPECT_FALSE(card->description().button->keepOpen);

    // Set again because the button's action runs while messages are pumped, and the address was
    // taken out after the card opened.
    record.deviceManager = &manager;
    button->triggerClick();
    pumpMessages(50);
    record.deviceManager = nullptr;
    // With keepOpen false the card closes before the action runs, so the audio settings take its
    // place and do not open on top of it.
    EXPECT_EQ(findTagged(host, "dialog"), nullptr) << "the engine card closed first";
    auto* audio = dynamic_cast<AudioSettingsCard*>(findTagged(host, "audio-settings"));
    ASSERT_NE(audio, nullptr);
    audio->onClose();
    pumpMessages(20);
}
} // namespace
} // namespace halvek::test
