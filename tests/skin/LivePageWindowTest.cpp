#include "skin/LivePageFixture.h"

#include "kithost/KitSurface.h"
#include "skin/SheetButton.h"
#include "skin/SkinWidgets.h"
#include "state/PluginState.h"
#include "support/RealWindow.h"
#include "ui/TestHooks.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// The live page in a real editor window.
class LivePageWindowTest : public LivePageFixture
{
protected:
    ~LivePageWindowTest() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages(50);
        window.reset();
    }

    // The mouse as the window system hands it to the window, with the right button held or not.
    void mouseThroughPeer(juce::Point<float> at, bool rightHeld)
    {
        auto* peer = editor->getPeer();
        ASSERT_NE(peer, nullptr);
        using Source = juce::MouseInputSource;
        peer->handleMouseEvent(Source::InputSourceType::mouse, at,
                               rightHeld ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys(),
                               Source::defaultPressure, Source::defaultOrientation, juce::Time::currentTimeMillis());
    }

    bool openWindow()
    {
        if (! openLivePage())
            return false;
        window = std::make_unique<RealWindow>(*editor);
        return window->waitUntilDrawn() && settlePage() && window->waitUntilDrawn();
    }

    // A canvas area of the page as the window shows it.
    juce::Rectangle<int> onScreen(juce::Rectangle<int> area) { return editor->getLocalArea(editor->page(), area); }

    static bool near(juce::Colour a, juce::Colour b, int tolerance)
    {
        return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
               std::abs(a.getBlue() - b.getBlue()) <= tolerance;
    }

    static int countOf(const juce::Image& shot, juce::Rectangle<int> area, juce::uint32 colour)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += near(shot.getPixelAt(x, y), juce::Colour(colour), 3) ? 1 : 0;
        return count;
    }

    std::unique_ptr<RealWindow> window;
};

TEST_F(LivePageWindowTest, APlayedNoteLightsTheLampAndTheMeterAndAClickedSwitchTurnsOn)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    ASSERT_DOUBLE_EQ(window->displayScale(), 1.0);
    auto* meter = dynamic_cast<drums::skin::BarMeter*>(widget("bars"));
    auto* lamp = dynamic_cast<drums::skin::SheetPicture*>(widget("lamp"));
    auto* toggle = dynamic_cast<drums::skin::SheetButton*>(widget("switch"));
    ASSERT_NE(meter, nullptr);
    ASSERT_NE(lamp, nullptr);
    ASSERT_NE(toggle, nullptr);

    const auto lampArea = onScreen(LivePage::lamp()).reduced(2);
    const auto barsArea = onScreen(LivePage::bars());
    const auto toggleArea = onScreen(LivePage::toggle()).reduced(2);
    auto shot = window->screenshot();
    EXPECT_EQ(countOf(shot, lampArea, LivePage::lampOff), lampArea.getWidth() * lampArea.getHeight());
    EXPECT_EQ(countOf(shot, barsArea, LivePage::meter), 0);

    // A loud kick played into the processor, as a host's blocks bring it.
    playKick();
    ASSERT_TRUE(pumpUntil([&] { return lamp->frame() == 1 && meter->level > 0.0f; }, 3000));
    pumpMessages(50);
    shot = window->screenshot();
    keepScreenshot(shot, "live-page-hit.png");
    EXPECT_EQ(countOf(shot, lampArea, LivePage::lampOn), lampArea.getWidth() * lampArea.getHeight())
        << "the lamp is lit at full brightness";
    const auto left = barsArea.withWidth(4);
    const auto right = barsArea.withTrimmedLeft(7);
    EXPECT_GT(countOf(shot, left, LivePage::meter), 4 * 5) << "the left bar";
    EXPECT_GT(countOf(shot, right, LivePage::meter), 4 * 5) << "the right bar";
    processor->releaseResources();

    // A person clicks the switch: the next screenshot shows its on frame.
    EXPECT_EQ(countOf(shot, toggleArea, LivePage::switchOff), toggleArea.getWidth() * toggleArea.getHeight());
    const auto centre = toggle->localPointToGlobal(toggle->getLocalBounds().getCentre());
    ASSERT_TRUE(movePointer(centre));
    pumpMessages(100);
    ASSERT_TRUE(pressButton(true));
    pumpMessages(60);
    ASSERT_TRUE(pressButton(false));
    ASSERT_TRUE(pumpUntil([&] { return toggle->getToggleState(); }, 2000));
    EXPECT_EQ(editor->page()->stateValue("ui.switch"), "1");
    pumpMessages(100);
    shot = window->screenshot();
    keepScreenshot(shot, "live-page-switch.png");
    EXPECT_EQ(countOf(shot, toggleArea, LivePage::switchOn), toggleArea.getWidth() * toggleArea.getHeight());
}

TEST_F(LivePageWindowTest, ARightDragOnAFaderOpensItsAutomationMenuAndLeavesItsValue)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    ASSERT_TRUE(window->focus()); // a popup of a program in the background closes at once
    auto* fader = dynamic_cast<juce::Slider*>(widget("fader"));
    ASSERT_NE(fader, nullptr);
    auto& surface = processor->kitSurface();
    const float before = surface.controlValue("bus:kick.volume");
    const double shownBefore = fader->getValue();

    const auto centre = editor->getLocalPoint(fader, fader->getLocalBounds().getCentre()).toFloat();
    // The press and the drag reach the page through the window's peer at once; the message loop is not run between
    // them. The X server knows nothing of this held button, so a popup left to its timers for a quarter of a second
    // would take it for released outside and close.
    mouseThroughPeer(centre, true);
    for (int dy = 6; dy <= 48; dy += 6)
        mouseThroughPeer(centre - juce::Point<float>(0.0f, static_cast<float>(dy)), true);
    juce::StringArray labels;
    for (const auto& entry : e2e::shownMenuEntries())
        labels.add(entry.label);
    EXPECT_TRUE(labels.contains("Automate from Your DAW/Automation 1")) << labels.joinIntoString(", ");
    pumpMessages(50);
    EXPECT_EQ(surface.controlValue("bus:kick.volume"), before);
    EXPECT_EQ(fader->getValue(), shownBefore);
    mouseThroughPeer(centre - juce::Point<float>(0.0f, 48.0f), false);
    pumpMessages(50);
    EXPECT_EQ(surface.controlValue("bus:kick.volume"), before) << "nor does the release";
}
} // namespace
} // namespace halvek::test
