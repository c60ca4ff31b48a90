#include "skin/GroovePageFixture.h"

#include "kithost/KitSurface.h"
#include "processor/GrooveSession.h"
#include "ui/DrawingProbe.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
using GroovePage = GroovePageFixture;

// The groove page painted as a person sees it, after the Rock groove was picked in the browser.
TEST_F(GroovePage, TheBrowserAndTheStripShowThePickedGroove)
{
    ASSERT_TRUE(openGroovePage());
    auto* browser = widget<drums::skin::FileBrowser>();
    ASSERT_NE(browser, nullptr);
    ASSERT_EQ(browser->libraryKey(), library.getFullPathName().toStdString());
    ASSERT_EQ(browser->selectedName(0), "Rock") << "the tree starts at the library's first folder";

    // A click on the groove's row picks it: the processor loads it.
    const auto row = rowArea(1, "Rock Beats - 120bpm");
    ASSERT_FALSE(row.isEmpty());
    const auto inBrowser = row.getCentre() - browserArea.getPosition();
    const auto now = juce::Time::getCurrentTime();
    browser->mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), inBrowser.toFloat(), {},
                                        1.0f, 0.0f, 0.0f, 0.0f, 0.0f, browser, browser, now, inBrowser.toFloat(), now,
                                        1, false));
    auto& surface = processor->kitSurface();
    EXPECT_EQ(surface.currentGroove, "Rock/Rock Beats - 120bpm.mid");
    ASSERT_NE(processor->grooveSession().currentGroove(), nullptr);
    editor->tick(juce::Time::getMillisecondCounterHiRes());

    const auto image = paintComponent(*editor->page(), juce::Colours::black);

    // The tree column: the library's title, its folders and the user's grooves; the folder of the groove is
    // selected (filled with the accent) and its glyph is drawn in the accent.
    const auto rock = rowArea(0, "Rock");
    const auto soul = rowArea(0, "Soul");
    ASSERT_FALSE(rock.isEmpty());
    ASSERT_FALSE(soul.isEmpty());
    for (const char* name : {"Grooves", "Rock", "Soul", "User Grooves", "Add Grooves"})
        EXPECT_GT(lightInk(image, rowArea(0, name)), 15) << name;
    const auto emptyPart = [](juce::Rectangle<int> r)
    { return r.withTrimmedLeft(150).withTrimmedRight(20).getCentre(); };
    EXPECT_TRUE(near(at(image, emptyPart(rock).toFloat()), ground.interpolatedWith(accent, 0.35f), 3));
    EXPECT_TRUE(near(at(image, emptyPart(soul).toFloat()), ground, 3));
    const auto glyph = [](juce::Rectangle<int> r, int indent)
    { return r.withX(r.getX() + indent).withWidth(rowHeight); };
    EXPECT_GT(accentInk(image, glyph(rock, 38)), 20);
    EXPECT_EQ(accentInk(image, glyph(soul, 38)), 0);

    // The next column: the folder row first, then the grooves; the loaded one is written in the accent.
    const auto fills = rowArea(1, "Fills");
    const auto intro = rowArea(1, "Intro");
    ASSERT_EQ(fills.getY(), browserArea.getY());
    ASSERT_EQ(intro.getY(), browserArea.getY() + rowHeight);
    ASSERT_EQ(row.getY(), browserArea.getY() + 2 * rowHeight);
    const auto nameOf = [](juce::Rectangle<int> r) { return r.withTrimmedLeft(rowHeight + 6).withTrimmedRight(30); };
    EXPECT_GT(lightInk(image, nameOf(fills)), 15);
    EXPECT_GT(lightInk(image, nameOf(intro)), 15);
    EXPECT_EQ(accentInk(image, nameOf(intro)), 0);
    EXPECT_GT(accentInk(image, nameOf(row)), 40) << "the loaded groove is highlighted";
    EXPECT_EQ(lightInk(image, nameOf(row)), 0);
    // The folder row's glyph: where a groove row shows the ground (and the tree's shadow over both), it draws.
    int glyphPixels = 0;
    for (int y = 4; y < rowHeight - 4; ++y)
        for (int x = 6; x < 6 + rowHeight; ++x)
            glyphPixels += near(image.getPixelAt(fills.getX() + x, fills.getY() + y),
                                image.getPixelAt(intro.getX() + x, intro.getY() + y), 20)
                               ? 0
                               : 1;
    EXPECT_GT(glyphPixels, 40) << "the folder glyph";

    // The strip: "Rock Beats" in the main font, then "120 bpm" in the lighter detail font beside it.
    auto* name = widget<drums::skin::GrooveName>();
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "Rock Beats - 120bpm");
    const auto runs = inkRuns(image, nameArea);
    ASSERT_EQ(runs.size(), 2u);
    const auto main = trackedFont(mediumTypeface(), 20.0f, 0.0f);
    const auto detail = trackedFont(regularTypeface(), 20.0f, 0.0f);
    EXPECT_EQ(differingPixels(image, runs[0], textAlone("Rock Beats", main, juce::Colours::white), 0), 0);
    EXPECT_EQ(differingPixels(image, runs[1], textAlone("120 bpm", detail, juce::Colour(0xffa0a0a0)), 0), 0);
    EXPECT_GT(differingPixels(image, runs[1], textAlone("120 bpm", main, juce::Colour(0xffa0a0a0)), 0), 0)
        << "the detail is not in the main font";
    EXPECT_GT(runs[1].getX() - runs[0].getRight(), 8) << "a gap between the two parts";
    const int middle = (runs[0].getX() + runs[1].getRight()) / 2;
    EXPECT_NEAR(middle, nameArea.getCentreX(), 3) << "centred together";
}
} // namespace
} // namespace halvek::test
