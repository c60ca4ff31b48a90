// Tavu Drums' description: its folders and their overrides, its factory content, and the outputs the host sees.
#include "mixer/MixerOutputs.h"
#include "product/TavuProcessor.h"

#include "product/ProductFixture.h"

#include <cstdlib>

namespace halvek::test
{
namespace
{
// Compares path texts and needs nothing on disk. The root itself doesn't count as inside:
// isAChildOf wants at least one more path component below it.
bool isInside(const juce::File& file, const std::filesystem::path& root)
{
    return file.isAChildOf(juce::File(root.string()));
}

// Covers both the configuration side and the content side of the product, so a default that
// pointed at a fixed place on the machine would fall outside runRoot() and fail here.
TEST(TavuProduct, EveryFolderLiesInsideTheUsersFolders)
{
    const auto product = drums::tavuProduct();
    const auto& root = runRoot();
    for (const auto& folder : {product.paths.dataFolder, product.kitsFolder, product.groovesFolder,
                               product.userGroovesFolder, product.spec.dataFolder()})
        EXPECT_TRUE(isInside(folder, root)) << folder.getFullPathName();
    // The exact folder is pinned as well, because the loop above would accept a wrong name
    // anywhere below the root.
    EXPECT_EQ(product.paths.dataFolder,
              juce::File(juce::String(std::getenv("XDG_CONFIG_HOME")) + "/Halvek/Tavu Drums"));
}

TEST(TavuProduct, TheDescriptionCarriesTheProductsSettings)
{
    const auto product = drums::tavuProduct();
    EXPECT_EQ(product.productName, "Tavu Drums");
    EXPECT_EQ(product.versionText, "1.1.1");
    // These two counts decide the bus list further down: 18 + 18 gives the 36 buses that the
    // processor is expected to report.
    EXPECT_EQ(product.stereoOutputs, 18);
    EXPECT_EQ(product.monoOutputs, 18);
    EXPECT_EQ(product.grooveMapName, "GM");
    EXPECT_EQ(product.overlayPages, (std::set<std::string>{"settings", "info"}));
    EXPECT_EQ(product.globalUiKeys, (std::set<std::string>{"ui.settingsPage"}));
    EXPECT_EQ(product.settingUiKeys, (std::set<std::string>{"ui.linkToms"}));
    EXPECT_EQ(product.kitUiKeys, (std::set<std::string>{"ui.selectedBus"}));
    EXPECT_EQ(product.uiDefaults,
              (std::map<std::string, std::string>{{"ui.linkToms", "1"}, {"ui.selectedBus", "master"}}));
    EXPECT_FALSE(product.hasWelcomeVideo) << "no welcome movie is installed";
    EXPECT_EQ(product.factoryPresets.size(), 35u);

    // The generic description keeps the drum layer's own outputs.
    const drums::DrumProduct generic;
    // A default-constructed description must not pick up the product's values, since other code
    // can build a DrumProcessor from a description of its own.
    EXPECT_EQ(generic.stereoOutputs, 16);
    EXPECT_EQ(generic.monoOutputs, 0);
    EXPECT_FALSE(generic.hasWelcomeVideo);
}

using TavuOutputs = ProductFixture;

// The host sees "Main Out", "Stereo 1" ... "Stereo 17" and "Mono 1" ... "Mono 18": the first 16 buses as a
// 16-output processor has them, the new ones after them and off until the host enables them.
TEST_F(TavuOutputs, TheHostSees36BusesWithTheOldOnesFirst)
{
    TavuProcessor processor;
    // The comparison processor differs from the product in its output counts alone, so a mismatch
    // in the first 16 buses comes from the added outputs.
    auto older = drums::tavuProduct();
    older.stereoOutputs = 16;
    older.monoOutputs = 0;
    drums::DrumProcessor sixteen(older);

    ASSERT_EQ(processor.getBusCount(false), 36);
    ASSERT_EQ(sixteen.getBusCount(false), 16);
    EXPECT_EQ(processor.getBusCount(true), 0);
    int channels = 0;
    for (int i = 0; i < 36; ++i)
    {
        const auto* bus = processor.getBus(false, i);
        // Index 0 is the main bus, so stereo names carry the index itself, up to "Stereo 17" at
        // 17. Mono names subtract 17: index 18 gives "Mono 1" and index 35 gives "Mono 18".
        const auto expectedName = i == 0   ? juce::String("Main Out")
                                  : i < 18 ? "Stereo " + juce::String(i)
                                           : "Mono " + juce::String(i - 17);
        EXPECT_EQ(bus->getName(), expectedName);
        EXPECT_EQ(bus->getDefaultLayout(), i < 18 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono());
        EXPECT_EQ(bus->isEnabledByDefault(), i == 0) << i;
        channels += bus->getDefaultLayout().size();
        if (i < 16)
        {
            EXPECT_EQ(bus->getName(), sixteen.getBus(false, i)->getName());
            EXPECT_EQ(bus->getDefaultLayout(), sixteen.getBus(false, i)->getDefaultLayout());
        }
    }
    // 18 stereo buses of two channels and 18 mono buses of one: 36 + 18 = 54.
    EXPECT_EQ(channels, 54);
}

// A session saved with 16 stereo outputs holds no bus layout, only routing texts, which keep their meaning.
TEST_F(TavuOutputs, ASessionOfTheSixteenOutputLayoutLoadsWithTheSameRouting)
{
    const juce::String routing = "bus:kick.output=out:16\nmaster.output=out:3";
    juce::MemoryBlock session;
    {
        // The block destroys the 16-output processor before the new one exists, so the routing can
        // travel through the saved session alone.
        auto older = drums::tavuProduct();
        older.stereoOutputs = 16;
        older.monoOutputs = 0;
        drums::DrumProcessor sixteen(older);
        sixteen.pluginState().outputs.set(routing);
        sixteen.getStateInformation(session);
    }
    TavuProcessor processor;
    processor.setStateInformation(session.getData(), (int)session.getSize());
    // Reading the text after a tick also catches a processor that would rewrite the routing on its
    // first pass.
    processor.tick();
    EXPECT_EQ(processor.pluginState().outputs.get(), routing);
    // The same text is parsed against both output layouts. The first stereo outputs keep their
    // numbers, so the resulting maps must be equal.
    const auto before = drums::mixer::parseOutputsText({16, 0}, routing);
    const auto after = drums::mixer::parseOutputsText({18, 18}, processor.pluginState().outputs.get());
    EXPECT_EQ(after, before);
    // The two entries count differently: a bus keeps the number in its text, so "out:16" gives 16,
    // while the master is one lower, so "out:3" gives 2.
    EXPECT_EQ(after.at("bus:kick.output"), 16);
    EXPECT_EQ(after.at("master.output"), 2);
}
} // namespace
} // namespace halvek::test
