/*
 * Drives the dismisser by hand: its hooks for mouse, button, window and menus read the fixture's
 * fields, each poll is a direct call of timerCallback, and dismissals are only counted. A press is
 * recognised by comparison with the poll before it, so the order of polls within a test matters.
 */
#include "ui/MenuAutoDismiss.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
// The dismisser over a scripted mouse: the editor's window at (100, 100, 400, 300) and a menu beside it.
struct MenuAutoDismissTest : testing::Test
{
    // The hooks read the fields when called, so a test only has to change a field to script the
    // next poll.
    MenuAutoDismissTest()
    {
        juce::MessageManager::getInstance();
        dismisser.dismiss = [this] { ++dismissed; };
        dismisser.mousePosition = [this] { return mouse; };
        dismisser.watchedBounds = [this] { return window; };
        dismisser.anyButtonDown = [this] { return down; };
        dismisser.isOverMenu = [this](juce::Point<int> p) { return menu.contains(p); };
    }

    // One poll with the mouse at p, its button down or not.
    void poll(juce::Point<int> p, bool isDown)
    {
        mouse = p;
        down = isDown;
        dismisser.timerCallback();
    }

    // Declared before the dismisser, which is constructed from it.
    juce::Component editor;
    MenuAutoDismiss dismisser{editor};
    int dismissed = 0;
    juce::Point<int> mouse;
    bool down = false;
    juce::Rectangle<int> window{100, 100, 400, 300};
    juce::Rectangle<int> menu{500, 150, 150, 200};
};

TEST_F(MenuAutoDismissTest, OnlyAPressOutsideTheWindowAndEveryMenuCloses)
{
    struct Case
    {
        const char* where;
        juce::Point<int> at;
        int dismissed;
    };
    // The window covers x 100 to 499, so 500 is just outside it; y 120 is also above the menu,
    // which starts at 150.
    for (const auto& c : {Case{"on another window", {50, 50}, 1}, Case{"inside the editor's window", {300, 200}, 0},
                          Case{"on the menu outside the window", {560, 200}, 0},
                          Case{"just past the window's right edge", {500, 120}, 1}})
    {
        SCOPED_TRACE(c.where);
        dismissed = 0;
        poll(c.at, false);
        poll(c.at, true);
        EXPECT_EQ(dismissed, c.dismissed);
        // Releases the button so that the next case starts from the up state.
        poll(c.at, false);
    }
}

TEST_F(MenuAutoDismissTest, OnlyTheMomentAButtonGoesDownCounts)
{
    // The press begins inside the window; the later polls see the same press, not a new one.
    poll({300, 200}, true);
    for (int i = 0; i < 5; ++i)
        poll({20 + i, 20}, true); // held and dragged out of the window
    EXPECT_EQ(dismissed, 0);
    poll({20, 20}, false);
    poll({20, 20}, true);
    EXPECT_EQ(dismissed, 1) << "released and pressed again outside";
}

TEST_F(MenuAutoDismissTest, AHiddenEditorHasNoWindowToPressIn)
{
    // An empty rectangle contains no point, so a press where the window used to be now counts as
    // outside.
    window = {};
    poll({300, 200}, true);
    EXPECT_EQ(dismissed, 1);
    poll({300, 200}, false);
    poll({560, 200}, true);
    EXPECT_EQ(dismissed, 1) << "a press on a menu still keeps it";
}

TEST_F(MenuAutoDismissTest, MovingOrResizingTheEditorCloses)
{
    editor.addComponentListener(&dismisser);
    editor.setBounds(0, 0, 100, 100);
    // A resize alone and a move alone each dismiss once, without any poll.
    EXPECT_EQ(dismissed, 1);
    editor.setTopLeftPosition(10, 0);
    EXPECT_EQ(dismissed, 2);
}

TEST_F(MenuAutoDismissTest, WithoutDismissOrMenuTestItStillPolls)
{
    // The press lies outside the window, so the poll reaches both missing hooks and has to skip
    // them.
    dismisser.dismiss = nullptr;
    dismisser.isOverMenu = nullptr;
    poll({560, 200}, true);
    poll({560, 200}, false);
    editor.addComponentListener(&dismisser);
    editor.setBounds(0, 0, 100, 100);
    EXPECT_EQ(dismissed, 0);
}
} // namespace
} // namespace halvek
