/*
 * Feeds the product header state and checks the layout, texts, hooks and meter that come out. A
 * test typically sets a hook, edits the active preset slot or stores renderer peaks, then calls
 * refreshStatus with a time in milliseconds, which is when the header takes the new state over to
 * its buttons and fader. Layout follows setSize instead, and presetBarText can be asked without a
 * refresh. Times are passed in by hand, so the clip lamp's hold can be tested to the millisecond.
 */
#include "product/TavuHeader.h"

#include "product/ProductFixture.h"
#include "support/MessagePump.h"
#include "ui/DrawingProbe.h"
#include "ui/TestHooks.h"
#include "ui/TextFit.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
struct TavuHeaderTest : ProductFixture
{
    TavuProcessor processor;
    // Held by pointer so that the destructor can drop it ahead of the other clean-up.
    std::unique_ptr<tavu::TavuHeader> header = std::make_unique<tavu::TavuHeader>(processor);

    // The header goes first, while the processor it was built on is still whole. The user preset
    // folder is then deleted, so that nothing saved there is left on disk; its path comes from the
    // processor, so this has to happen before the members are destroyed.
    ~TavuHeaderTest() override
    {
        header.reset();
        processor.presetManager().presetSpec().userPresetRoot().deleteRecursively();
    }

    // Looks the slot up at each call and returns the record itself, so a test can change the
    // active preset in place without loading one.
    SlotPreset& active()
    {
        auto& m = processor.presetManager();
        return m.slotPreset(m.presetState().activeSlot());
    }

    juce::Rectangle<int> kitArea(int i) { return header->kitButton(i).getBounds(); }
};
} // namespace

TEST_F(TavuHeaderTest, At1000x60TheSectionsLieLeftToRightAndTheLoadedKitHasTheAccentBar)
{
    // Set before refreshStatus, which picks the selected button by this name. The hook deals in
    // full kit names such as DorvGrande, while the button shows only Grande.
    header->currentKitName = [] { return juce::String("DorvGrande"); };
    header->setSize(1000, 60);
    header->refreshStatus(30.0);
    EXPECT_EQ(header->barHeight(), 60);
    EXPECT_EQ(header->kitButton(0).getButtonText(), "Grande");
    EXPECT_EQ(header->kitButton(1).getButtonText(), "Groove");
    EXPECT_EQ(header->masterLabel(), "MASTER");

    const juce::Rectangle<int> areas[] = {
        header->logoArea(),
        header->wordmarkArea(),
        kitArea(0),
        kitArea(1),
        header->presetButton().getBounds(),
        header->masterLabelArea(),
        header->masterFader().getBounds(),
        header->menuButton().getBounds(),
    };
    // Compares neighbours, so the array above must stay in left-to-right order. getRight is one
    // past the last pixel, so a section ending at 100 and the next starting at 100 touch without
    // overlapping.
    for (size_t i = 0; i + 1 < std::size(areas); ++i)
    {
        EXPECT_GT(areas[i].getWidth(), 0) << i;
        EXPECT_LE(areas[i].getRight(), areas[i + 1].getX()) << i;
    }
    EXPECT_GE(header->kitButton(0).getX(), header->kitBoxArea().getX());
    EXPECT_LE(header->kitButton(1).getRight(), header->kitBoxArea().getRight());
    EXPECT_EQ(header->masterFader().getWidth(), 102);
    EXPECT_EQ(header->masterFader().getHeight(), 22);
    EXPECT_EQ(header->menuButton().getRight(), 1000 - 16);
    // The arrows lie inside the preset button, flush with its two ends, which is why they are not
    // sections in the list above.
    EXPECT_EQ(header->previousButton().getX(), header->presetButton().getX());
    EXPECT_EQ(header->nextButton().getRight(), header->presetButton().getRight());

    const auto image = paintComponent(*header, juce::Colours::magenta);
    const juce::Colour accent(tavu::headerColours::accent);
    // Samples the middle of the lowest row, where the accent bar is drawn; getBottom is one past
    // that row.
    const auto bottomOf = [&image](juce::Rectangle<int> r)
    { return image.getPixelAt(r.getCentreX(), r.getBottom() - 1); };
    EXPECT_TRUE(near(bottomOf(kitArea(0)), accent, 8));
    EXPECT_FALSE(near(bottomOf(kitArea(1)), accent, 8));
    // Counts the pixels close to a colour within one area. The wide tolerance of 40 lets the
    // softened edges of letters and shapes count too.
    const auto inkIn = [&image](juce::Rectangle<int> r, juce::Colour c)
    { return countNear(image.getClippedImage(r), c, 40); };
    EXPECT_GT(inkIn(header->logoArea(), accent), 100) << "the logo mark";
    EXPECT_GT(inkIn(header->wordmarkArea(), juce::Colour(tavu::headerColours::bright)), 100) << "the wordmark";
    EXPECT_GT(inkIn(header->masterLabelArea(), juce::Colour(tavu::headerColours::light)), 10) << "MASTER";
    EXPECT_GT(inkIn(kitArea(0), juce::Colour(tavu::headerColours::bright)), 10) << "GRANDE";
    EXPECT_GT(inkIn(kitArea(1), juce::Colour(tavu::headerColours::muted)), 10) << "GROOVE";

    // Tags for a test driver.
    EXPECT_EQ(header->kitButton(1).getProperties()[e2e::testIdProperty].toString(), "header.kit.dorvgroove");
    EXPECT_EQ(header->masterFader().getProperties()[e2e::testIdProperty].toString(), "header.master");
    EXPECT_EQ(header->menuButton().getProperties()[e2e::testIdProperty].toString(), "header.settings");
}

TEST_F(TavuHeaderTest, KitButtonsFollowTheCurrentKitAndLoseTheirTooltipsWhileBusy)
{
    int chosen = 0;
    juce::String kit;
    header->onKitChosen = [&](const juce::String& name)
    {
        kit = name;
        ++chosen;
    };
    // No currentKitName hook is set here, and the refresh has to cope with that and select neither
    // button.
    header->refreshStatus(10.0);
    EXPECT_FALSE(header->kitButton(0).selected) << "no kit loaded";
    EXPECT_FALSE(header->kitButton(1).selected);

    bool busy = true;
    // Captures the flag by reference, so changing the variable is enough for the next refresh to
    // see the other state.
    header->isBusy = [&busy] { return busy; };
    header->refreshStatus(20.0);
    // The preset button is checked separately and only for being disabled, because its tooltip is
    // used for preset texts too long to show.
    for (juce::Button* b : std::initializer_list<juce::Button*>{&header->kitButton(0), &header->kitButton(1),
                                                                &header->previousButton(), &header->nextButton()})
    {
        EXPECT_FALSE(b->isEnabled());
        EXPECT_TRUE(b->getTooltip().isEmpty()) << b->getName();
    }
    EXPECT_FALSE(header->presetButton().isEnabled());
    busy = false;
    header->refreshStatus(30.0);
    EXPECT_EQ(header->kitButton(1).getTooltip(), "Load DorvGroove");
    EXPECT_EQ(header->nextButton().getTooltip(), "Next preset");
    EXPECT_TRUE(header->presetButton().isEnabled());

    // The click arrives through the message loop, and the hook receives the full kit name, not the
    // button's label.
    header->kitButton(1).triggerClick();
    EXPECT_TRUE(pumpUntil([&chosen] { return chosen == 1; }));
    EXPECT_EQ(kit, "DorvGroove");
}

TEST_F(TavuHeaderTest, ThePresetTextShowsFactoryTitlesAndALongTextBecomesTheTooltip)
{
    header->setSize(1000, 60);
    auto& record = active();
    // For a factory preset the part up to the separator is dropped, so "Halvek - Open Room" is
    // shown as "Open Room". That fits at this width, so no tooltip is needed.
    record.kind = PresetId::factory;
    record.path = "Factory/DorvGrande/Halvek - Open Room";
    record.name = "Halvek - Open Room";
    record.origin = SlotPreset::factory;
    record.reference = {};
    header->refreshStatus(10.0);
    EXPECT_EQ(header->presetBarText(), "Open Room");
    EXPECT_EQ(header->presetButton().shownText, "Open Room");
    EXPECT_TRUE(header->presetButton().getTooltip().isEmpty());

    record.kind = PresetId::user;
    record.name = "A preset whose name is far too long for the little button in the middle of the header bar";
    record.path = record.name;
    header->setSize(700, 60);
    header->refreshStatus(20.0);
    EXPECT_EQ(header->presetButton().getTooltip(), record.name);
    // Repeats the fitting with the button's width less 60 pixels, so a button of 200 leaves 140
    // for the text. An ellipsis in the result confirms that the name really is cut, which is what
    // calls for the tooltip.
    const auto room = (float)header->presetButton().getWidth() - 60.0f;
    EXPECT_TRUE(fitText(record.name, tavu::presetFont(), room).contains(ellipsis()));

    // A user preset with " - " keeps its whole name.
    record.name = "Mine - Too";
    header->refreshStatus(30.0);
    EXPECT_EQ(header->presetBarText(), "Mine - Too");
}

TEST_F(TavuHeaderTest, TheDefaultPresetIsNamedAfterTheDefaultKitsFirstFactoryPreset)
{
    // Without a defaultPresetKit hook there is no kit to name the default after, so the general
    // text is used.
    processor.presetManager().markDefault();
    EXPECT_EQ(header->presetBarText(), "Default Preset");
    header->defaultPresetKit = [] { return juce::String("DorvGrande"); };
    const auto list = processor.presetManager().presetLibrary().list();
    // Finds the expected preset in the product's own library, so the test does not depend on a
    // particular preset name.
    const auto def = drums::defaultPresetFor(list, processor.presetAccess(), "DorvGrande");
    ASSERT_FALSE(def.isEmpty()) << "the product has factory presets for its kits";
    const auto text = header->presetBarText();
    EXPECT_NE(text, "Default Preset");
    EXPECT_FALSE(text.contains(" - "));
    // The path ends in the preset's full name, and the shown title is the end of that:
    // "Factory/DorvGrande/Halvek - Open Room" would end with "Open Room".
    EXPECT_TRUE(def.path.endsWith(text));
}

TEST_F(TavuHeaderTest, OneClipKeepsTheLampOnFor1500MsAndTheMeterWidthsGoInQuarterPixels)
{
    header->setSize(1000, 60);
    auto& renderer = processor.blockRenderer();
    header->refreshStatus(1000.0);
    // 1.2 is over full scale, which is 1.0, and so counts as a clip; 0.5 is well under it and only
    // moves the meter.
    renderer.peaks[0][0].store(1.2f);
    renderer.peaks[1][0].store(0.5f);
    header->refreshStatus(1030.0);
    EXPECT_TRUE(header->clipLampOn());
    EXPECT_EQ(header->meterFollower().clipped[0], 0) << "the flag is cleared at once";
    for (const auto w : header->masterFader().shownWidths)
    {
        EXPECT_GT(w, 0.0f);
        // A width on a quarter pixel becomes whole when multiplied by 4: 10.25 gives 41, while
        // 10.3 would give 41.2 and fail. Quarters are exact in binary, so the equality test needs
        // no tolerance.
        EXPECT_EQ(w * 4.0f, std::round(w * 4.0f));
    }
    // The hold runs from the refresh at 1030 that saw the clip: 2529 is 1499 ms later and still
    // lit, 2530 is the full 1500 and dark. The header and the fader each keep a lamp state, and
    // the two must agree.
    header->refreshStatus(2529.0);
    EXPECT_TRUE(header->clipLampOn());
    EXPECT_TRUE(header->masterFader().lampOn);
    header->refreshStatus(2530.0);
    EXPECT_FALSE(header->clipLampOn());
    EXPECT_FALSE(header->masterFader().lampOn);
}

TEST_F(TavuHeaderTest, TheMasterValueReadsMinusInfAtTheBottomAndOneDecimalElsewhere)
{
    auto& fader = header->masterFader();
    struct Case
    {
        double value;
        const char* text;
    };
    // -59.995 is above the bottom but would round to -60.0 at one decimal, so it has to read
    // "-inf" as well. -6.04 rounds to -6.0.
    for (const auto& c : {Case{-60.0, "-inf"}, Case{-59.995, "-inf"}, Case{-6.04, "-6.0 dB"}, Case{12.0, "12.0 dB"}})
    {
        fader.setValue(c.value, juce::dontSendNotification);
        header->refreshStatus(10.0);
        EXPECT_EQ(header->masterValueText(), c.text) << c.value;
    }
    EXPECT_EQ(header->masterLabel(), "MASTER") << "the word shows while the fader is not handled";
}

TEST_F(TavuHeaderTest, PresetChangesAndTheBadgeReachTheirHooks)
{
    int changes = 0;
    header->onPresetChanged = [&changes] { ++changes; };
    // The first refresh must stay silent, since nothing has changed yet.
    header->refreshStatus(10.0);
    EXPECT_EQ(changes, 0);
    // Kind and path are changed together but reported once, because the comparison happens at the
    // refresh. A further refresh with the same record reports nothing.
    active().kind = PresetId::user;
    active().path = "Other";
    header->refreshStatus(20.0);
    EXPECT_EQ(changes, 1);
    header->refreshStatus(30.0);
    EXPECT_EQ(changes, 1);

    header->badge = [] { return true; };
    header->refreshStatus(40.0);
    EXPECT_TRUE(header->menuButton().badge);
}

TEST_F(TavuHeaderTest, TheMenuButtonRunsItsHookThenOpensTheSettingsMenuWithoutFolders)
{
    // Checks that the built-in menu function is there before the test replaces it with its own.
    EXPECT_TRUE(header->settingsMenu) << "the header comes with the settings menu";
    std::vector<juce::String> calls;
    header->beforeSettingsMenu = [&calls] { calls.push_back("before"); };
    header->settingsMenu = [&](juce::Component& anchor, bool withFolders)
    {
        EXPECT_EQ(&anchor, &header->menuButton());
        calls.push_back(withFolders ? "with folders" : "without folders");
    };
    // Calls the handler directly, so both hooks have run by the next line and no messages need
    // pumping.
    header->menuButton().onClick();
    EXPECT_EQ(calls, (std::vector<juce::String>{"before", "without folders"}));
}

TEST_F(TavuHeaderTest, AVeryNarrowHeaderGivesZeroWidthsNeverNegativeOnes)
{
    // Widths smaller than the fixed margins are the risky ones: at 10, taking off the right margin
    // of 16 would leave -6 if the layout did not stop at zero.
    for (int width : {0, 10, 120, 400})
    {
        header->setSize(width, 60);
        for (auto* child : header->getChildren())
            EXPECT_GE(child->getWidth(), 0) << width << " " << child->getName();
        EXPECT_GE(header->logoArea().getWidth(), 0);
        EXPECT_GE(header->wordmarkArea().getWidth(), 0);
        EXPECT_GE(header->kitBoxArea().getWidth(), 0);
        // Even with no room left, the preset button may not start to the left of the kit box's
        // end.
        EXPECT_GE(header->presetButton().getX() - header->kitBoxArea().getRight(), 0) << width;
    }
    header->setSize(120, 60);
    EXPECT_EQ(header->presetButton().getWidth(), 0);
    paintComponent(*header, juce::Colours::black); // draws without a fault
}
// Over a kit page 800 design pixels wide the preset bar keeps room for a name: the wordmark gives way, then the
// master fader shortens; the sections still lie left to right without touching.
TEST_F(TavuHeaderTest, At800WideThePresetBarKeepsRoomForANameAndNothingOverlaps)
{
    header->setSize(1000, 60);
    const int wide = header->presetButton().getWidth();
    ASSERT_GE(wide, 240);
    for (const int width : {900, 800, 760})
    {
        header->setSize(width, 60);
        EXPECT_GE(header->presetButton().getWidth(), 240) << width;
        // The wordmark is left out on purpose: it may shrink to nothing here, and the loop demands
        // a width above zero.
        const juce::Rectangle<int> areas[] = {header->logoArea(),
                                              kitArea(0),
                                              kitArea(1),
                                              header->presetButton().getBounds(),
                                              header->masterLabelArea(),
                                              header->masterFader().getBounds(),
                                              header->menuButton().getBounds()};
        for (size_t i = 0; i + 1 < std::size(areas); ++i)
        {
            EXPECT_GT(areas[i].getWidth(), 0) << width << " " << i;
            EXPECT_LE(areas[i].getRight(), areas[i + 1].getX()) << width << " " << i;
        }
        EXPECT_EQ(header->menuButton().getRight(), width - 16);
    }
    // Going back to the first width must give the first layout again, so nothing from the narrow
    // sizes may linger.
    header->setSize(1000, 60);
    EXPECT_EQ(header->presetButton().getWidth(), wide) << "the wide bar is laid out as before";
    EXPECT_GT(header->wordmarkArea().getWidth(), 0);
}
} // namespace halvek::test
