/*
 * Opens real windows and clicks in them to check the header's menus from the mouse press to the
 * pixels on screen. One test puts header and footer in a small component of its own, the other
 * opens the product editor on a newly created processor. Both wait until the window is drawn and
 * focused, click through its peer, pump messages until one menu window exists and inspect its
 * entries. They then dismiss the menu and wait for it to go, so that it does not outlive the
 * window it belongs to.
 */
#include "product/TavuFooter.h"
#include "product/TavuHeader.h"
#include "product/TavuProcessor.h"
#include "ui/HeaderBar.h"

#include "support/RealWindow.h"
#include "support/TempDir.h"
#include "ui/DrawingProbe.h"
#include "ui/EditorFixture.h"
#include "ui/MenuPresentation.h"
#include "ui/TestHooks.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// The product header on top and the footer at the bottom of one top-level window, with the presentation the
// drum editor gives (menus as windows of their own).
class HeaderAndFooter : public juce::Component, public MenuPresentation
{
public:
    explicit HeaderAndFooter(drums::DrumProcessor& processor) : header(processor), footer(processor)
    {
        // An opaque component has to cover its whole area, which the fillAll in paint does.
        setOpaque(true);
        addAndMakeVisible(header);
        addAndMakeVisible(footer);
        // Comes last because it calls resized, which places the two bars.
        setSize(1000, 480);
    }

    int hostMode() override { return 0; }
    // With no parent component a menu becomes a desktop window of its own, which is what
    // shownMenuWindows counts below.
    juce::Component* menuParent() override { return nullptr; }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff303236)); }
    void resized() override
    {
        header.setBounds(0, 0, getWidth(), header.barHeight());
        // Tied to the bottom edge: a footer 32 high in a height of 480 starts at 448.
        footer.setBounds(0, getHeight() - footer.barHeight(), getWidth(), footer.barHeight());
    }

    tavu::TavuHeader header;
    tavu::TavuFooter footer;
};
} // namespace

TEST(TavuHeaderWindow, ThePresetMenuOpensUnderThePresetButtonWithTheKitHeadingAndTheFooterShowsItsReadout)
{
    TAVU_NEED_WINDOW_SYSTEM();
    juce::MessageManager::getInstance();
    ScopedDefaultTypeface typeface;
    TempDir dir;
    auto processor = makeProcessor();
    loadSmallKit(*processor, dir.path().string(), "Demo Kit");
    ASSERT_EQ(processor->kitSurface().loadedKitName(), "Demo Kit");

    HeaderAndFooter content(*processor);
    // Both bars are refreshed before the window opens, so its first drawing already has their
    // content.
    content.header.refreshStatus(10.0);
    content.footer.refreshReadout(10.0);
    RealWindow window(content);
    ASSERT_TRUE(window.waitUntilDrawn());
    ASSERT_TRUE(window.focus());
    EXPECT_TRUE(content.footer.readout().startsWith("CPU "));

    auto& preset = content.header.presetButton();
    // The click is given in the content's coordinates, so the button's own area has to be
    // converted first.
    const auto presetArea = content.getLocalArea(&preset, preset.getLocalBounds());
    ASSERT_TRUE(clickThroughPeer(content, presetArea.getCentre().toFloat(), 80));
    ASSERT_TRUE(pumpUntil([] { return shownMenuWindows().size() == 1; }, 3000));
    // The menu window exists by now; the extra time lets it paint before the screenshot is taken.
    pumpMessages(200);

    const auto& entries = e2e::shownMenuEntries();
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [](const e2e::MenuEntry& e) { return e.label == "No Presets Saved Yet"; });
    ASSERT_NE(entry, entries.end());
    EXPECT_FALSE(entry->enabled);

    // The menu hangs below the preset button, over the window, where the screenshot sees it.
    const double scale = window.displayScale();
    const auto menuScreen = shownMenuWindows()[0]->getScreenBounds();
    const auto presetScreen = preset.getScreenBounds();
    // Allows a small overlap or gap: with the button's bottom at 50, the menu may start anywhere
    // from 46 to 69.
    EXPECT_GE(menuScreen.getY(), presetScreen.getBottom() - 4);
    EXPECT_LT(menuScreen.getY(), presetScreen.getBottom() + 20);
    EXPECT_TRUE(menuScreen.getHorizontalRange().intersects(presetScreen.getHorizontalRange()));

    const auto shot = window.screenshot();
    ASSERT_TRUE(shot.isValid());
    // Turns screen coordinates into screenshot pixels by taking off the content's origin and then
    // applying the display scale. At scale 2, a point 100 right and 50 down from the origin lands
    // on 200, 100.
    const auto inWindow = [&content, scale](juce::Rectangle<int> screen)
    { return ((screen - content.getScreenPosition()).toDouble() * scale).toNearestInt(); };
    const auto menuInShot = inWindow(menuScreen);
    // Only the menu's top left corner has to be inside the picture, since just its first rows are
    // examined.
    ASSERT_TRUE(shot.getBounds().contains(menuInShot.getTopLeft()));
    // The first rows: the kit heading, then the empty row.
    EXPECT_GT(inkIn(shot, menuInShot.withHeight((int)(60 * scale)).reduced(4, 2)), 40) << "heading and first row";
    const auto readoutInShot =
        (content.getLocalArea(&content.footer, content.footer.readoutBounds()).toDouble() * scale).toNearestInt();
    EXPECT_GT(inkIn(shot, readoutInShot), 60) << "the footer's readout";

    keepScreenshot(shot, "tavu-header-menu.png");

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE(pumpUntil([] { return shownMenuWindows().empty(); }, 2000));
}

TEST(TavuHeaderWindow, TheSettingsButtonOfAHeaderTheDrumEditorBuiltOpensTheProgramsSettingsMenu)
{
    TAVU_NEED_WINDOW_SYSTEM();
    juce::MessageManager::getInstance();
    ScopedDefaultTypeface typeface;
    PrivateSettings settings;
    std::unique_ptr<juce::AudioProcessor> made(createTavuProcessor(juce::AudioProcessor::wrapperType_VST3));
    // The reference cast throws if the processor is of another kind. Ownership stays with the
    // pointer above, which outlives the editor declared after it.
    auto& processor = dynamic_cast<drums::DrumProcessor&>(*made);
    ProductEditor editor(processor);
    editor.displayArea = displayOf(std::nullopt);
    editor.finishOpening();
    // The pointer cast gives null for any other header, so the assertion ends the test before the
    // bar is used.
    auto* bar = dynamic_cast<drums::HeaderBar*>(&editor.headerBar());
    ASSERT_NE(bar, nullptr);
    RealWindow window(editor);
    ASSERT_TRUE(window.waitUntilDrawn());
    ASSERT_TRUE(window.focus());

    auto& button = bar->settingsButton();
    ASSERT_TRUE(
        clickThroughPeer(editor, editor.getLocalArea(&button, button.getLocalBounds()).getCentre().toFloat(), 80));
    ASSERT_TRUE(pumpUntil([] { return shownMenuWindows().size() == 1; }, 3000));
    const auto& entries = e2e::shownMenuEntries();
    // Guards front and back below, and makes sure that they are two different entries.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries.front().label, "Settings...");
    EXPECT_EQ(entries.back().label, "About...");
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE(pumpUntil([] { return shownMenuWindows().empty(); }, 3000));
}
} // namespace halvek::test
