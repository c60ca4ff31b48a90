#include "skin/GroovePageFixture.h"

#include "kithost/KitSurface.h"
#include "processor/GrooveSession.h"
#include "support/RealWindow.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// The groove page in a real editor window under the window system.
class GrooveBrowserWindowTest : public GroovePageFixture
{
protected:
    ~GrooveBrowserWindowTest() override { window.reset(); }

    // Where a point of the kit page lands in the window, and on the screen.
    juce::Point<int> inWindow(juce::Point<int> pagePoint) { return editor->getLocalPoint(editor->page(), pagePoint); }
    juce::Rectangle<int> inWindow(juce::Rectangle<int> pageArea)
    {
        return pageArea.withPosition(inWindow(pageArea.getPosition()));
    }
    juce::Point<int> onScreen(juce::Point<int> pagePoint) { return editor->page()->localPointToGlobal(pagePoint); }

    bool playingRockBeats()
    {
        const auto* groove = processor->grooveSession().currentGroove();
        return processor->parameters().groovePlay->get() && groove != nullptr &&
               groove->name == "Rock Beats - 120bpm" &&
               processor->kitSurface().currentGroove == "Rock/Rock Beats - 120bpm.mid";
    }

    std::unique_ptr<RealWindow> window;
};

TEST_F(GrooveBrowserWindowTest, ADoubleClickOnTheRockGroovesRowStartsIt)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openGroovePage());
    window = std::make_unique<RealWindow>(*editor);
    ASSERT_TRUE(window->waitUntilDrawn());
    ASSERT_DOUBLE_EQ(window->displayScale(), 1.0);
    ASSERT_TRUE(window->focus());

    // The screen shows the tree and the Rock folder's rows; the strip is empty while no groove is loaded.
    auto shot = window->screenshot();
    keepScreenshot(shot, "groove-browser-before.png");
    const auto beats = rowArea(1, "Rock Beats - 120bpm");
    ASSERT_FALSE(beats.isEmpty());
    for (const auto& [slot, name] : std::vector<std::pair<int, const char*>>{
             {0, "Grooves"}, {0, "Rock"}, {0, "Soul"}, {1, "Fills"}, {1, "Intro"}, {1, "Rock Beats - 120bpm"}})
        EXPECT_GT(lightInk(shot, inWindow(rowArea(slot, name))), 15) << name;
    EXPECT_EQ(accentInk(shot, inWindow(beats)), 0);
    EXPECT_TRUE(inkRuns(shot, inWindow(nameArea)).empty());
    EXPECT_FALSE(playingRockBeats());

    // A person's double-click on the groove's row.
    const auto target = onScreen(beats.getCentre());
    ASSERT_TRUE(movePointer(target));
    pumpMessages(80);
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(pressButton(true));
        pumpMessages(30);
        ASSERT_TRUE(pressButton(false));
        pumpMessages(60);
    }
    EXPECT_TRUE(pumpUntil([&] { return playingRockBeats(); }, 3000)) << "the processor plays the groove";

    // The page shows it: the row in the accent, the strip with its name and tempo detail.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            editor->tick(juce::Time::getMillisecondCounterHiRes());
            auto* name = widget<drums::skin::GrooveName>();
            return name != nullptr && name->text() == "Rock Beats - 120bpm";
        },
        3000));
    pumpMessages(100);
    ASSERT_TRUE(window->waitUntilDrawn());
    shot = window->screenshot();
    keepScreenshot(shot, "groove-browser-playing.png");
    EXPECT_GT(accentInk(shot, inWindow(beats.withTrimmedLeft(rowHeight + 6))), 40);
    const auto runs = inkRuns(shot, inWindow(nameArea));
    ASSERT_EQ(runs.size(), 2u);
    const auto main = trackedFont(mediumTypeface(), 20.0f, 0.0f);
    const auto detail = trackedFont(regularTypeface(), 20.0f, 0.0f);
    const auto mainAlone = textAlone("Rock Beats", main, juce::Colours::white);
    const auto detailAlone = textAlone("120 bpm", detail, juce::Colour(0xffa0a0a0));
    EXPECT_LE(differingPixels(shot, runs[0], mainAlone, 4), 3);
    EXPECT_LE(differingPixels(shot, runs[1], detailAlone, 4), 3);
}
} // namespace
} // namespace halvek::test
