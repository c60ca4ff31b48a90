/*
 * Loads a kit page holding a single filmstrip fader, right-clicks it through the native window
 * peer and checks the popup that follows. The check runs twice, first on the menu's entries and
 * then on the pixels of a screenshot, so the menu must be both filled and drawn. The window has to
 * be drawn, settled and focused before the press, and the release is sent only after the popup has
 * been examined.
 */
#include "skin/KitPageFixture.h"

#include "kithost/KitSurface.h"
#include "state/PluginState.h"
#include "support/RealWindow.h"
#include "ui/TestHooks.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace halvek::test
{
namespace
{
// The demo kit's art with the kick bus's volume fader on one page.
const char* faderPage = R"({"format":"halvek-skin","canvas":[800,400],
  "images":{"main":{"file":"main.png"},"fader":{"file":"fader.png","frames":2}},
  "pages":[{"id":"main","background":{"image":"main"},"elements":[
    {"type":"filmstrip","id":"volume","image":"fader","at":[260,80],"bind":"bus:kick.volume"}]}]})";

// Pixels of the area that stand out from the area's first pixel.
int inkIn(const juce::Image& shot, juce::Rectangle<int> area)
{
    // Clipping keeps the pixel reads inside the image; an area wholly outside yields 0, which
    // fails a caller expecting ink.
    area = area.getIntersection(shot.getBounds());
    if (area.isEmpty())
        return 0;
    // The top left pixel serves as background, so the area should start clear of text and borders.
    // With a ground of 0.2, a pixel at 0.5 counts and one at 0.4 does not.
    const float ground = shot.getPixelAt(area.getX(), area.getY()).getBrightness();
    int ink = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink += std::abs(shot.getPixelAt(x, y).getBrightness() - ground) > 0.25f ? 1 : 0;
    return ink;
}

// The right button going down or up as the window system hands it to the window.
void rightButtonThroughPeer(juce::Component& windowContent, juce::Point<float> at, bool down)
{
    auto* peer = windowContent.getPeer();
    ASSERT_NE(peer, nullptr);
    using Source = juce::MouseInputSource;
    // JUCE works out press and release from the change in button flags, so the release carries no
    // modifiers.
    peer->handleMouseEvent(Source::InputSourceType::mouse, at,
                           down ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys(),
                           Source::defaultPressure, Source::defaultOrientation, juce::Time::currentTimeMillis());
}

class SkinMenusWindowTest : public KitPageFixture
{
protected:
    ~SkinMenusWindowTest() override
    {
        // Menus close while messages are pumped, so the window stays alive until that is done. It
        // then goes before the base fixture, as it was built on the editor.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages(50);
        window.reset();
    }
    std::unique_ptr<RealWindow> window;
};

TEST_F(SkinMenusWindowTest, RightClickOnABusFaderOpensItsAutomationMenu)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(loadKit("Tavu Demo", faderPage));
    processor->pluginState().skinScale.set(1.0f);
    ASSERT_TRUE(openEditor());
    window = std::make_unique<RealWindow>(*editor);
    ASSERT_TRUE(window->waitUntilDrawn());
    ASSERT_TRUE(settlePage());
    ASSERT_TRUE(window->waitUntilDrawn());
    ASSERT_TRUE(window->focus()); // a popup of a program in the background closes at once
    auto* page = editor->page();
    ASSERT_NE(page, nullptr);
    juce::Component* fader = nullptr;
    for (const auto& item : page->placedItems())
        if (item->element.id == "volume")
            fader = item->widget.get();
    ASSERT_NE(fader, nullptr);
    const auto name = processor->kitSurface().automationTargetName("bus:kick.volume");
    ASSERT_TRUE(name.isNotEmpty());

    const auto centre = editor->getLocalPoint(fader, fader->getLocalBounds().getCentre()).toFloat();
    rightButtonThroughPeer(*editor, centre, true);
    ASSERT_TRUE(pumpUntil([] { return ! e2e::shownMenuEntries().empty(); }, 3000));
    pumpMessages(200);

    juce::StringArray labels;
    for (const auto& entry : e2e::shownMenuEntries())
        labels.add(entry.label);
    EXPECT_TRUE(labels.contains("Automate from Your DAW/Automation 1"));
    EXPECT_TRUE(labels.contains("Automate from Your DAW/Automation 32"));
    // 32 automation entries plus the stop entry make 33, which puts the last at index 32.
    EXPECT_EQ(labels.size(), 33) << labels.joinIntoString(", ");
    EXPECT_EQ(labels[32], "Stop Automating");

    // The popup lies inside the editor, where the screenshot shows its heading.
    juce::Component* popup = nullptr;
    // The popup may be a window of its own or a child of the editor; a child is recognised by
    // being unnamed and always on top.
    const auto windows = shownMenuWindows();
    if (! windows.empty())
        popup = windows.front();
    else
        for (auto* child : editor->getChildren())
            if (dynamic_cast<juce::PopupMenu::CustomComponent*>(child) == nullptr && child->getName().isEmpty() &&
                child->isAlwaysOnTop())
                popup = child;
    ASSERT_NE(popup, nullptr);
    const auto menuScreen = popup->getScreenBounds();
    EXPECT_TRUE(editor->getScreenBounds().contains(menuScreen)) << menuScreen.toString();
    const double scale = window->displayScale();
    const auto shot = window->screenshot();
    ASSERT_TRUE(shot.isValid());
    // Screen coordinates become editor-relative, then physical pixels: an offset of 300 at scale 2
    // lands at 600.
    const auto inShot = ((menuScreen - editor->getScreenPosition()).toDouble() * scale).toNearestInt();
    // At scale 1.5 the heading strip is 42 pixels high, and trimming 3 at top and bottom leaves
    // 36, keeping the menu's edge out of the count.
    EXPECT_GT(inkIn(shot, inShot.withHeight((int)(28 * scale)).reduced(6, 3)), 30) << "the heading " << name;

    if (const char* folder = std::getenv("TAVU_SCREENSHOTS"))
    {
        const auto file = juce::File(folder).getChildFile("tavu-automation-menu.png");
        // A JUCE file output stream appends to an existing file, so an old picture is removed
        // first.
        file.deleteFile();
        if (auto out = file.createOutputStream())
            juce::PNGImageFormat().writeImageToStream(shot, *out);
    }
    rightButtonThroughPeer(*editor, centre, false);
}
} // namespace
} // namespace halvek::test
