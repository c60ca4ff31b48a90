#include "skin/KitPageFixture.h"

#include "kithost/KitSurface.h"
#include "state/PluginState.h"
#include "support/RealWindow.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace halvek::test
{
namespace
{
bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance && std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// The drum editor with the demo kit in a real window: the screen shows the kit's generated page.
class KitPageWindowTest : public KitPageFixture
{
protected:
    ~KitPageWindowTest() override { window.reset(); }

    bool openWindow()
    {
        if (! loadKit())
            return false;
        processor->pluginState().skinScale.set(1.0f);
        if (! openEditor())
            return false;
        window = std::make_unique<RealWindow>(*editor);
        return window->waitUntilDrawn();
    }

    // Where a point of the kit page lands in the window.
    juce::Point<int> onScreen(juce::Point<int> canvasPoint)
    {
        return editor->getLocalPoint(editor->page(), canvasPoint);
    }

    // Counts the opaque pixels of a frame of the sheet that the screen shows differently at the canvas place.
    int framePixelsOff(const juce::Image& shot, const juce::Image& sheet, juce::Rectangle<int> frame,
                       juce::Point<int> at)
    {
        int off = 0;
        for (int y = 0; y < frame.getHeight(); ++y)
            for (int x = 0; x < frame.getWidth(); ++x)
            {
                const auto want = sheet.getPixelAt(frame.getX() + x, frame.getY() + y);
                if (want.getAlpha() != 255)
                    continue;
                const auto p = onScreen(at + juce::Point<int>(x, y));
                if (! near(shot.getPixelAt(p.x, p.y), want, 3))
                    ++off;
            }
        return off;
    }

    juce::Image skinPicture(const char* name)
    {
        return juce::ImageFileFormat::loadFrom(
            juce::File(juce::String::fromUTF8(kit.skin.c_str())).getSiblingFile(name));
    }

    std::unique_ptr<RealWindow> window;
};

TEST_F(KitPageWindowTest, TheScreenShowsTheSkinsPagesAndSwitchesThemInOneStep)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    ASSERT_DOUBLE_EQ(window->displayScale(), 1.0);
    auto* page = editor->page();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(editor->canvas(), page);
    ASSERT_TRUE(page->isShowing());
    ASSERT_EQ(page->getWidth(), 800);
    // The knobs follow their buses' volumes: these put them at frames 4, 8, 12 and 15 of 16.
    auto& surface = processor->kitSurface();
    for (const auto& [bus, db] : {std::pair<const char*, float>{"bus:kick.volume", -40.8f},
                                  {"bus:snare.volume", -21.6f},
                                  {"bus:hihat.volume", -2.4f},
                                  {"bus:room.volume", 12.0f}})
        surface.setControlValue(bus, db);
    ASSERT_TRUE(settlePage());
    pumpMessages(100);
    ASSERT_TRUE(window->waitUntilDrawn());

    auto shot = window->screenshot();
    const auto knob = skinPicture("knob.png");
    ASSERT_TRUE(knob.isValid());
    {
        // The first page's ground and panel, not the placeholder's colour.
        const auto ground = onScreen({10, 50});
        const auto panel = onScreen({60, 280});
        EXPECT_TRUE(near(shot.getPixelAt(ground.x, ground.y), juce::Colour(0xff22303c), 2));
        EXPECT_TRUE(near(shot.getPixelAt(panel.x, panel.y), juce::Colour(0xff2c3e4e), 2));
        // Each knob shows its own frame of the filmstrip at its place.
        struct Knob
        {
            juce::Point<int> at;
            int frame;
        };
        for (const auto k : {Knob{{120, 140}, 4}, Knob{{260, 140}, 8}, Knob{{400, 140}, 12}, Knob{{540, 140}, 15}})
        {
            SCOPED_TRACE(k.frame);
            EXPECT_EQ(framePixelsOff(shot, knob, {k.frame * 64, 0, 64, 64}, k.at), 0);
            // Another frame does not match there: the frames really differ.
            EXPECT_GT(framePixelsOff(shot, knob, {((k.frame + 6) % 16) * 64, 0, 64, 64}, k.at), 20);
        }
    }

    // The second page, once "ui.page" asks for it, on the next screenshot as a whole.
    page->setState("ui.page", "mixer");
    ASSERT_TRUE(settlePage());
    EXPECT_EQ(editor->page()->shownPage(), "mixer");
    ASSERT_TRUE(window->waitUntilDrawn());
    pumpMessages(100);
    shot = window->screenshot();
    const auto ground = onScreen({10, 50});
    EXPECT_TRUE(near(shot.getPixelAt(ground.x, ground.y), juce::Colour(0xff3a2a22), 2));
    const auto fader = skinPicture("fader.png");
    EXPECT_EQ(framePixelsOff(shot, fader, {0, 0, 40, 200}, {120, 80}), 0);
    EXPECT_EQ(framePixelsOff(shot, fader, {0, 200, 40, 200}, {220, 80}), 0);
    EXPECT_GT(framePixelsOff(shot, knob, {4 * 64, 0, 64, 64}, {120, 140}), 20); // the knobs are gone
}
} // namespace
} // namespace halvek::test
