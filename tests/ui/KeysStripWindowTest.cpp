#include "ui/KeysStrip.h"

#include "support/RealWindow.h"
#include "support/TempDir.h"
#include "ui/EditorFixture.h"
#include "ui/MenuPresentation.h"
#include "ui/PopupMenus.h"
#include "ui/TestHooks.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using drums::KeysStrip;

// Holds the strip as the editor does: its menus open as windows of their own.
class StripHost : public juce::Component, public MenuPresentation
{
public:
    int hostMode() override { return 0; }
    juce::Component* menuParent() override { return nullptr; }
};

// The strip over the demo kit (with a fifth tom on note 60) in a real window, so that the keyboard finds the keys
// under the pointer as it does in the editor.
class KeysStripWindowTest : public testing::Test
{
protected:
    KeysStripWindowTest() { juce::MessageManager::getInstance(); }

    bool openWindow()
    {
        fixtures::DemoKitOptions options;
        options.name = "Strip Kit";
        options.layers = 1;
        options.robins = 1;
        options.lengthScale = 0.05;
        options.extraPieces = 1;
        const auto kit = fixtures::writeDemoKit(dir.path().string(), options);
        // The processor comes after the window system: a processor made first leaves the first window undrawn.
        processor = makeProcessor();
        processor->kitSession().loadKit(juce::String(kit.description));
        if (! processor->waitUntilReady(60.0) || ! processor->kitSession().isKitReady())
            return false;
        strip = std::make_unique<KeysStrip>(*processor);
        strip->setSize(1000, 78);
        strip->refresh(1000.0);
        host.setSize(1000, 78);
        host.addAndMakeVisible(*strip);
        window = std::make_unique<RealWindow>(host);
        return window->waitUntilDrawn() && window->focus();
    }

    juce::MouseEvent mouseAt(int note, juce::ModifierKeys mods = {})
    {
        auto& keyboard = strip->keys();
        const auto area = keyboard.getRectangleForKey(note);
        const juce::Point<float> p(area.getCentreX(), area.getY() + area.getHeight() * 0.3f);
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods, 1.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, &keyboard, &keyboard, now, p, now, 1, false);
    }

    ScopedDefaultTypeface typeface;
    PrivateSettings settings;
    TempDir dir;
    std::unique_ptr<EditorProcessor> processor;
    StripHost host;
    std::unique_ptr<KeysStrip> strip;
    std::unique_ptr<RealWindow> window;
};

TEST_F(KeysStripWindowTest, TheTooltipNamesTheKeyAndWhatItPlays)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    auto& keyboard = strip->keys();
    keyboard.mouseMove(mouseAt(60));
    EXPECT_EQ(strip->hoveredNote(), 60);
    EXPECT_EQ(keyboard.getTooltip(), juce::String::fromUTF8("C3 \xc2\xb7 Tom 4"));
    keyboard.mouseMove(mouseAt(61));
    // A key that plays nothing is named alone, with no separator after its name.
    EXPECT_EQ(keyboard.getTooltip(), "C#3");
    keyboard.mouseExit(mouseAt(61));
    EXPECT_EQ(keyboard.getTooltip(), "");
}

TEST_F(KeysStripWindowTest, ARightClickOpensTheAssignMenuAndPlaysNothing)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    auto& keyboard = strip->keys();
    processor->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(processor->getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    const int before = processor->playedCount(38);

    keyboard.mouseDown(mouseAt(38, juce::ModifierKeys::rightButtonModifier));
    keyboard.mouseUp(mouseAt(38, juce::ModifierKeys::rightButtonModifier));
    ASSERT_TRUE(pumpUntil([] { return shownMenuWindows().size() == 1; }, 3000));
    const auto& entries = e2e::shownMenuEntries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front().label, "Remove from Snare");
    processor->processBlock(buffer, midi);
    EXPECT_EQ(processor->playedCount(38), before);

    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(pumpUntil([] { return shownMenuWindows().empty(); }, 3000));

    // A left click plays the key, with a velocity the processor takes.
    keyboard.mouseDown(mouseAt(38));
    keyboard.mouseUp(mouseAt(38));
    processor->processBlock(buffer, midi);
    EXPECT_EQ(processor->playedCount(38), before + 1);
}

TEST_F(KeysStripWindowTest, ASecondClickOnDrumMapWithinItsGuardDoesNotReopenTheMenu)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    double clock = 10000.0;
    detail::setMenuClock([&clock] { return clock; });

    auto& button = strip->mapControl();
    const auto centre = strip->getLocalArea(&button, button.getLocalBounds()).getCentre().toFloat();
    // The pointer rests on the button, as a person's does while clicking it.
    ASSERT_TRUE(movePointer((button.getScreenBounds().getCentre().toDouble() * window->displayScale()).toInt()));
    ASSERT_TRUE(clickThroughPeer(host, centre, 200));
    ASSERT_TRUE(pumpUntil([] { return shownMenuWindows().size() == 1; }, 3000));
    EXPECT_EQ(e2e::shownMenuEntries().size(), 2u);

    // The click on the button closes the menu and does not open it again.
    ASSERT_TRUE(clickThroughPeer(host, centre, 200));
    EXPECT_TRUE(pumpUntil([] { return shownMenuWindows().empty(); }, 3000));
    pumpMessages(300);
    EXPECT_TRUE(shownMenuWindows().empty());

    // Later than 600 ms, a click opens it.
    clock += 700.0;
    ASSERT_TRUE(clickThroughPeer(host, centre, 200));
    EXPECT_TRUE(pumpUntil([] { return shownMenuWindows().size() == 1; }, 3000));
    juce::PopupMenu::dismissAllActiveMenus();
    pumpUntil([] { return shownMenuWindows().empty(); }, 3000);
    detail::setMenuClock({});
}
} // namespace
} // namespace halvek::test
