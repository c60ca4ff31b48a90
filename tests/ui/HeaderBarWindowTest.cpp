#include "support/RealWindow.h"
#include "ui/DrawingProbe.h"
#include "ui/EditorFixture.h"
#include "ui/HeaderBar.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using drums::HeaderBar;

// The drum editor with its own header bar over a processor playing a small kit, in a real window at (40, 40).
class HeaderBarWindowTest : public testing::Test
{
protected:
    HeaderBarWindowTest() { juce::MessageManager::getInstance(); }

    bool openWindow()
    {
        // The processor comes after the window system: a processor made first leaves the first window undrawn.
        processor = makeProcessor();
        loadSmallKit(*processor, dir.path().string(), "Oak Kit");
        processor->pluginState().skinScale.set(1.0f);
        editor = std::make_unique<ProductEditor>(*processor);
        editor->displayArea = displayOf(std::nullopt);
        editor->finishOpening();
        window = std::make_unique<RealWindow>(*editor);
        return window->waitUntilDrawn() && window->focus();
    }

    HeaderBar& bar() { return dynamic_cast<HeaderBar&>(editor->headerBar()); }

    // Where a control of the header lies in the editor, in its pixels.
    juce::Rectangle<int> areaOf(juce::Component& c) { return editor->getLocalArea(&c, c.getLocalBounds()); }

    // A click as the window system hands it to the window, in the middle of a control.
    void clickOn(juce::Component& c) { ASSERT_TRUE(clickThroughPeer(*editor, areaOf(c).getCentre().toFloat(), 80)); }

    ScopedDefaultTypeface typeface;
    PrivateSettings settings;
    TempDir dir;
    std::unique_ptr<EditorProcessor> processor;
    std::unique_ptr<ProductEditor> editor;
    std::unique_ptr<RealWindow> window;
};

TEST_F(HeaderBarWindowTest, TheScreenShowsTheKitTheReadoutAndTheSlotButtonsInsideTheBar)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    ASSERT_TRUE(pumpUntil([this] { return bar().kitButton().getButtonText() == "Oak Kit"; }, 3000));
    ASSERT_TRUE(pumpUntil([this] { return bar().statusLabel().getText().startsWith("CPU "); }, 3000));
    pumpMessages(100);
    ASSERT_TRUE(window->waitUntilDrawn());

    const auto shot = window->screenshot();
    ASSERT_TRUE(shot.isValid());
    const double scale = window->displayScale();
    const auto band = areaOf(bar());
    ASSERT_EQ(band.getY(), 0);
    // Pixels of text: far from the control's own fill, sampled in its corner.
    const auto textIn = [&shot, scale](juce::Rectangle<int> area)
    { return inkIn(shot, (area.toDouble() * scale).toNearestInt(), 0.2f, 3); };
    struct Case
    {
        const char* what;
        juce::Component* control;
        int ink;
    };
    for (const auto c : {Case{"kit name", &bar().kitButton(), 40}, Case{"readout", &bar().statusLabel(), 60},
                         Case{"A", &bar().slotButton(0), 5}, Case{"B", &bar().slotButton(1), 5},
                         Case{"Undo", &bar().undoButton(), 10}, Case{"Redo", &bar().redoButton(), 10}})
    {
        const auto area = areaOf(*c.control);
        EXPECT_TRUE(band.contains(area)) << c.what;
        EXPECT_GT(textIn(area), c.ink) << c.what;
    }
}

TEST_F(HeaderBarWindowTest, PressingTheSlotButtonsSwitchesTheSnapshotAndUndoStaysWithinItsSlot)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    auto& state = processor->pluginState();
    state.lane.set("pattern A");

    clickOn(bar().slotButton(1));
    EXPECT_EQ(state.activeSlot(), 1);
    EXPECT_EQ(state.lane.get(), "pattern A") << "B starts as a copy of A";
    EXPECT_TRUE(pumpUntil([this] { return bar().slotButton(1).getToggleState(); }, 2000));
    EXPECT_FALSE(bar().slotButton(0).getToggleState());

    // Each slot keeps its own history: B's is empty, so Undo does nothing and A's steps stay A's.
    EXPECT_TRUE(pumpUntil([this] { return ! bar().undoButton().isEnabled(); }, 2000));
    const int stepsOfA = state.undoCount(0);
    clickOn(bar().undoButton());
    EXPECT_EQ(state.activeSlot(), 1);
    EXPECT_EQ(state.undoCount(0), stepsOfA);

    state.lane.set("pattern B");
    ASSERT_TRUE(pumpUntil([this] { return bar().undoButton().isEnabled(); }, 2000));
    clickOn(bar().undoButton());
    EXPECT_EQ(state.lane.get(), "pattern A") << "Undo in B takes back B's own change";

    clickOn(bar().slotButton(0));
    EXPECT_EQ(state.activeSlot(), 0);
    EXPECT_TRUE(pumpUntil([this] { return bar().slotButton(0).getToggleState(); }, 2000));
}
} // namespace
} // namespace halvek::test
