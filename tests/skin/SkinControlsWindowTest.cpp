/*
 * Drives one control of a skinned page the way a person would, with pointer moves and button
 * presses on a real window. The pan knob is dragged, the bound control value and its text are read
 * from the processor, and screenshots taken before and after are compared to show that the change
 * reached the screen. Order matters: the first screenshot must come after the page has settled and
 * before the pointer arrives.
 */
#include "skin/KitPageFixture.h"

#include "kithost/KitSurface.h"
#include "skin/SheetSlider.h"
#include "state/PluginState.h"
#include "support/RealWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace halvek::test
{
namespace
{
// The demo kit's art with a pan knob, a volume fader and their value boxes on one page, and pill hints.
const char* busPage = R"({"format":"halvek-skin","canvas":[800,400],
  "images":{"main":{"file":"main.png"},"knob":{"file":"knob.png","frames":16,"horizontal":true},
            "fader":{"file":"fader.png","frames":2}},
  "style":{"valuePopup":{}},
  "pages":[{"id":"main","background":{"image":"main"},"elements":[
    {"type":"filmstrip","id":"pan","image":"knob","at":[120,140],"bind":"bus:kick.pan"},
    {"type":"filmstrip","id":"volume","image":"fader","at":[260,80],"bind":"bus:kick.volume"},
    {"type":"value","id":"panText","rect":[112,210,80,16],"bind":"bus:kick.pan"},
    {"type":"value","id":"volumeText","rect":[240,290,80,16],"bind":"bus:kick.volume"}]}]})";

// The right and bottom edges are exclusive, so a 64 by 64 area compares 4096 pixels. JUCE returns
// transparent black outside an image, so a spot outside both images counts as equal.
int pixelsDiffering(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                ++count;
    return count;
}

class SkinControlsWindowTest : public KitPageFixture
{
protected:
    // The window is built around the base fixture's editor, so it goes before the base part is
    // torn down.
    ~SkinControlsWindowTest() override { window.reset(); }
    std::unique_ptr<RealWindow> window;
};

TEST_F(SkinControlsWindowTest, DraggingThePanKnobMovesItsFrameAndShowsItsPill)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(loadKit("Tavu Demo", busPage));
    processor->pluginState().skinScale.set(1.0f);
    ASSERT_TRUE(openEditor());
    window = std::make_unique<RealWindow>(*editor);
    ASSERT_TRUE(window->waitUntilDrawn());
    // The later checks use editor coordinates as screenshot pixels, which holds only at scale 1.
    ASSERT_DOUBLE_EQ(window->displayScale(), 1.0);
    ASSERT_TRUE(settlePage());
    ASSERT_TRUE(window->waitUntilDrawn());
    auto* page = editor->page();
    ASSERT_NE(page, nullptr);
    juce::Component* knob = nullptr;
    for (const auto& item : page->placedItems())
        if (item->element.id == "pan")
            knob = item->widget.get();
    ASSERT_NE(knob, nullptr);
    auto& slider = dynamic_cast<drums::skin::SheetSlider&>(*knob);
    auto& surface = processor->kitSurface();
    ASSERT_FLOAT_EQ(surface.controlValue("bus:kick.pan"), 0.0f);
    const int frameBefore = slider.frameIndex();
    const auto before = window->screenshot();

    // A person's drag: press on the knob, move up 21 pixels (the knob turns a whole range over 167), let go.
    const auto inWindow = [&](juce::Point<int> p) { return editor->getLocalPoint(knob, p); };
    const auto start = knob->localPointToGlobal(knob->getLocalBounds().getCentre());
    ASSERT_TRUE(movePointer(start));
    pumpMessages(100);
    ASSERT_TRUE(pressButton(true));
    pumpMessages(60);
    // Each position is measured from the start point, giving seven moves from 3 to 21 pixels.
    for (int dy = 3; dy <= 21; dy += 3)
    {
        ASSERT_TRUE(movePointer(start - juce::Point<int>(0, dy)));
        pumpMessages(30);
    }
    ASSERT_TRUE(pressButton(false));
    ASSERT_TRUE(pumpUntil([&] { return surface.valueText("bus:kick.pan") == "L25"; }, 2000))
        << surface.valueText("bus:kick.pan");
    // 21/167 is 0.1257 of the travel. Over a range two units wide that is 0.2515, so the tolerance
    // passes only a value rounded to 0.25.
    EXPECT_NEAR(surface.controlValue("bus:kick.pan"), 0.25f, 1e-4);
    // With 16 frames that travel spans almost two steps (0.1257 * 15 = 1.9), so the index must
    // change however it is rounded.
    EXPECT_NE(slider.frameIndex(), frameBefore);

    // Resting on the knob shows the hint again after the hover delay; the screen shows the turned knob and the pill
    // above it.
    pumpMessages(600);
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            // The popup is fetched again on each poll because it may still be null.
            auto* popup = page->valueHints().popupOf(0);
            return popup != nullptr && popup->isShowing() && popup->text == "L25";
        },
        3000));
    ASSERT_TRUE(window->waitUntilDrawn());
    const auto after = window->screenshot();
    const auto knobArea = juce::Rectangle<int>(inWindow({0, 0}), inWindow({64, 64}));
    EXPECT_GT(pixelsDiffering(before, after, knobArea), 50) << "the knob shows another frame";
    auto* popup = page->valueHints().popupOf(0);
    const auto pill = editor->getLocalArea(popup, popup->content.toNearestInt());
    EXPECT_TRUE(popup->isShowing());
    EXPECT_LE(pill.getBottom(), inWindow({0, 0}).y) << "above the knob";

    EXPECT_GT(pixelsDiffering(before, after, pill), pill.getWidth() * pill.getHeight() / 3) << "the pill is on screen";
    const auto middle = pill.getCentre();
    // Samples two pixels below the pill's top edge, away from the text in its middle.
    EXPECT_LT(after.getPixelAt(middle.x, middle.y - pill.getHeight() / 2 + 2).getBrightness(), 0.3f)
        << "the pill's dark fill";
}
} // namespace
} // namespace halvek::test
