// What a new user meets from the first start to a playing kit: the editor over a processor made as the product
// makes it, with a kit that loads as the program's start-up loads it.
#include "product/TavuEditor.h"

#include "content/KitPictures.h"
#include "platform/FakeAudioDevice.h"
#include "product/ProductFixture.h"
#include "product/TavuProcessor.h"
#include "settings/SettingsCard.h"
#include "settings/SettingsMenu.h"
#include "settings/StandaloneOptions.h"
#include "support/MessagePump.h"
#include "support/TaggedComponents.h"
#include "tools/DemoKitWriter.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
class FirstStart : public ProductFixture
{
protected:
    ~FirstStart() override
    {
        editor.reset();
        processor.reset();
    }

    // A small demo kit in the kit folder, under the folder and file name given, whose description names it as given.
    juce::File writeKit(const juce::String& fileName, const juce::String& kitName)
    {
        const auto kit = fixtures::writeDemoKit(kits().getFullPathName().toStdString(),
                                                fixtures::smallKitOptions(fileName.toStdString(), 0.05));
        const juce::File description(kit.description);
        const auto text = description.loadFileAsString();
        const auto named = text.replace("\"name\": \"" + fileName + "\"", "\"name\": \"" + kitName + "\"");
        EXPECT_TRUE(fileName == kitName || named != text) << "the description names its kit";
        description.replaceWithText(named);
        return description;
    }

    // Ticks the editor and the processor, as their timers do, until the condition holds (at most 20 s).
    template <typename Condition> bool tickUntil(Condition condition)
    {
        return pumpUntil(
            [&]
            {
                tickOnce();
                return condition();
            },
            20000);
    }
    void tickOnce()
    {
        processor->tick();
        if (editor != nullptr)
            editor->tick(juce::Time::getMillisecondCounterHiRes());
    }

    TavuEditor& open()
    {
        editor.reset(dynamic_cast<TavuEditor*>(processor->createEditor()));
        return *editor;
    }

    std::unique_ptr<TavuProcessor> processor = std::make_unique<TavuProcessor>();
    std::unique_ptr<TavuEditor> editor;
};

// A factory kit's file whose description gives the kit another name is still the chosen factory kit: it loads
// once and stays, rather than being asked for again on every tick.
TEST_F(FirstStart, AFactoryKitWhoseDescriptionNamesItOtherwiseLoadsOnce)
{
    const auto file = writeKit("DorvGrande", "Dorv Grande Studio");
    processor->chooseKit("DorvGrande");
    open();
    ASSERT_TRUE(tickUntil([&] { return processor->kitSession().isKitReady() && editor->kitPage() != nullptr; }));
    ASSERT_EQ(processor->kitSurface().loadedKitName(), "Dorv Grande Studio");
    const auto* loaded = processor->kits().loadedKit();
    for (int i = 0; i < 40; ++i)
    {
        tickOnce();
        pumpMessages(10);
        ASSERT_EQ(processor->kitSession().kitStatus(), drums::KitHost::ready) << "tick " << i;
    }
    EXPECT_EQ(processor->kits().loadedKit(), loaded) << "the kit was loaded again";
    const tavu::ContentHost& content = *processor;
    EXPECT_EQ(content.loadedKitName(), "DorvGrande");
    EXPECT_EQ(editor->kitManager().mode(), 0);
}

// A kit that is no factory kit, loading as the start-up loads the last kit: its page shows, the kit manager does
// not cover it, and opened later the manager can be closed again.
TEST_F(FirstStart, AnotherKitThatLoadsShowsItsPageAndTheKitManagerClosesOverIt)
{
    const auto description = writeKit("Tavu Demo", "Tavu Demo");
    processor->kitSession().loadKit(description.getFullPathName());
    auto& e = open();
    ASSERT_TRUE(tickUntil([&] { return processor->kitSession().isKitReady() && e.kitPage() != nullptr; }));
    for (int i = 0; i < 5; ++i)
        tickOnce();
    EXPECT_EQ(e.kitManager().mode(), 0);
    EXPECT_FALSE(e.kitManager().isVisible());

    e.kitManager().open();
    e.syncContentPanel();
    EXPECT_EQ(e.kitManager().mode(), 2) << "over the page, not full screen";
    EXPECT_TRUE(e.kitManager().closeGlyph().isVisible());
    e.kitManager().closeGlyph().triggerClick();
    pumpMessages(20);
    e.syncContentPanel();
    EXPECT_EQ(e.kitManager().mode(), 0);
    EXPECT_FALSE(e.kitManager().isVisible());
}

// A kit page narrower than the kit manager's card (the demo kit's 800 pixels, and a smaller one), at the smallest,
// the plain and a large scale, with the keys strip open or not: the manager over it keeps its card, the close glyph
// and the "Done" pill inside the editor's window.
TEST_F(FirstStart, TheKitManagerFitsTheEditorOverANarrowPageAtEveryScale)
{
    const auto description = writeKit("DorvGroove", "DorvGroove");
    struct Case
    {
        int canvasWidth, canvasHeight;
        float scale;
        bool keys;
    };
    for (const auto c : {Case{800, 400, 0.75f, false}, Case{800, 400, 1.0f, true}, Case{800, 400, 2.0f, false},
                         Case{640, 360, 0.75f, true}})
    {
        const auto skin = description.getSiblingFile("skin").getChildFile("skin.json");
        auto text = skin.loadFileAsString();
        text = text.replace("\"canvas\": [800, 400]",
                            "\"canvas\": [" + juce::String(c.canvasWidth) + ", " + juce::String(c.canvasHeight) + "]");
        ASSERT_TRUE(skin.replaceWithText(text));
        const auto label = juce::String(c.canvasWidth) + " at " + juce::String(c.scale) + (c.keys ? " with keys" : "");

        editor.reset();
        processor = std::make_unique<TavuProcessor>();
        processor->pluginState().skinScale.set(c.scale);
        processor->pluginState().keysOpen.set(c.keys);
        processor->chooseKit("DorvGroove");
        auto& e = open();
        ASSERT_TRUE(tickUntil([&] { return processor->kitSession().isKitReady() && e.kitPage() != nullptr; })) << label;
        ASSERT_NE(e.canvas(), nullptr);
        ASSERT_EQ(e.canvas()->getWidth(), c.canvasWidth) << label;
        EXPECT_NEAR(e.getWidth(), static_cast<double>(c.canvasWidth) * c.scale, 1.0) << label;

        e.kitManager().open();
        e.syncContentPanel();
        auto& manager = e.kitManager();
        ASSERT_EQ(manager.mode(), 2) << label;
        ASSERT_TRUE(manager.isVisible()) << label;
        EXPECT_EQ(manager.mainPill().getButtonText(), "Done") << label;
        const auto window = e.getLocalBounds();
        const auto card = e.getLocalArea(&manager, manager.contentArea());
        EXPECT_TRUE(window.contains(card)) << label << ": " << card.toString();
        for (juce::Component* part : {(juce::Component*)&manager.closeGlyph(), (juce::Component*)&manager.mainPill()})
        {
            ASSERT_TRUE(part->isVisible()) << label;
            const auto at = e.getLocalArea(part, part->getLocalBounds());
            EXPECT_TRUE(card.contains(at)) << label << ": " << at.toString();
        }
    }
}

// Right after a kit has loaded, with nothing changed, the preset bar shows the default preset unchanged and offers
// nothing to revert.
TEST_F(FirstStart, RightAfterAKitLoadsThePresetShowsNoChange)
{
    writeKit("DorvGrande", "DorvGrande");
    processor->chooseKit("DorvGrande");
    auto& e = open();
    ASSERT_TRUE(tickUntil([&] { return processor->kitSession().isKitReady() && e.kitPage() != nullptr; }));
    for (int i = 0; i < 10; ++i)
    {
        tickOnce();
        pumpMessages(10);
    }
    EXPECT_EQ(e.productHeader().presetBar().buttonText(), "Default Preset");
    EXPECT_FALSE(processor->presetManager().isModified());
}

// A first start offers both factory kits on tiles; each tile shows a picture of its own, so the two kits can be told
// apart at a glance.
TEST_F(FirstStart, EachFactoryKitTileShowsAPictureOfItsOwn)
{
    auto& e = open();
    ASSERT_TRUE(tickUntil([&] { return e.kitManager().mode() != 0 && tavu::kitPictures() != nullptr; }));
    e.syncContentPanel();
    auto& panel = e.kitManager();
    ASSERT_EQ(panel.tileCount(), 2);
    std::array<juce::Image, 2> shots;
    for (int i = 0; i < 2; ++i)
    {
        auto& tile = panel.tile(i);
        ASSERT_TRUE(tile.isVisible());
        ASSERT_GT(tile.getWidth(), 40);
        shots[(std::size_t)i] = tile.createComponentSnapshot(tile.getLocalBounds(), false, 1.0f);
    }
    ASSERT_EQ(shots[0].getBounds(), shots[1].getBounds());

    // Over the picture (the tile's top, above its texts), most pixels differ clearly between the two tiles.
    const int width = shots[0].getWidth(), height = std::min(shots[0].getHeight() / 2, 150);
    int differing = 0, total = 0;
    for (int y = 4; y < height; ++y)
        for (int x = 4; x < width - 4; ++x, ++total)
        {
            const auto a = shots[0].getPixelAt(x, y), b = shots[1].getPixelAt(x, y);
            const int d = std::max({std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                                    std::abs(a.getBlue() - b.getBlue())});
            differing += d > 40 ? 1 : 0;
        }
    EXPECT_GT(differing, total / 2) << differing << " of " << total << " pixels differ";
}

// Where a welcome movie is installed the product plays it while a kit loads, so its engine settings offer to switch
// it off; where none is (none ships with the program) the row, which would switch nothing, is not offered.
TEST_F(FirstStart, TheEngineSettingsOfferTheWelcomeVideoRowOnlyWhereAMovieIsInstalled)
{
    const auto offersRow = [](TavuProcessor& p)
    {
        juce::Component host;
        host.setSize(1000, 800);
        auto* card = drums::SettingsMenu::showEngineSettings(host, p);
        if (card == nullptr)
            return false;
        bool found = false;
        for (const auto& row : card->allRows())
            found = found || row->getName() == "Show Welcome Video";
        card->onClose();
        pumpMessages(20);
        return found;
    };
    EXPECT_FALSE(processor->product().hasWelcomeVideo);
    EXPECT_FALSE(offersRow(*processor));

    const WelcomeMovieScope movie(kits().getSiblingFile("welcome.hmovie"));
    TavuProcessor withMovie;
    EXPECT_TRUE(withMovie.product().hasWelcomeVideo);
    EXPECT_TRUE(offersRow(withMovie));
}
// The standalone program with no audio device open says so in the footer's status line, and a click on it opens the
// audio settings; with a device open the line is free again.
TEST_F(FirstStart, WithoutAnAudioDeviceTheStatusLineSaysSoAndOpensTheAudioSettings)
{
    juce::AudioDeviceManager devices;
    platform::FakeAudioScript::Device box;
    box.name = "Box";
    box.outputs = {"L", "R"};
    platform::addFakeAudio(devices, {{{"Fake", false, {box}}}});
    auto& record = standaloneOptions();
    record.deviceManager = &devices;
    auto& e = open();
    e.setSize(1100, 760);
    float progress = 0.0f;
    EXPECT_EQ(e.downloadStatus(&progress), TavuEditor::noAudioDeviceText);
    e.productTick(0.0);
    auto& footer = e.productFooter();
    ASSERT_TRUE(footer.onStatusClicked) << "the line can be clicked";
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent click(source, {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &footer, &footer, now, {}, now, 1,
                                 false);
    footer.onStatusClicked(click);
    pumpMessages(20);
    EXPECT_NE(findTagged(e, "audio-settings"), nullptr) << "the audio settings opened";

    ASSERT_TRUE(devices.initialise(0, 2, nullptr, true).isEmpty());
    ASSERT_NE(devices.getCurrentAudioDevice(), nullptr);
    EXPECT_NE(e.downloadStatus(&progress), TavuEditor::noAudioDeviceText);
    record.deviceManager = nullptr;
    editor.reset();
}
} // namespace
} // namespace halvek::test
