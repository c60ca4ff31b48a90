/*
 * Drives the custom rows of popup menus directly, with no menu open. Tests build a row, give it a
 * size, feed it made-up mouse events or timer ticks, paint it into an image and count pixels of
 * known colours or compare sizes. The fixture's look carries the embedded palette, and a row that
 * borrows it gives it back before the test ends. Highlighting goes through a shared record of the
 * highlighted row's tag, so the order of painting, unhighlighting and deleting rows matters there.
 */
#include "ui/DialogFixtures.h"
#include "ui/DrawingProbe.h"

#include "ui/LookAndFeel.h"
#include "ui/MenuRows.h"
#include "ui/Palette.h"
#include "ui/PreviewRow.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
using drums::skin::PreviewRow;

class MenuRowsTest : public ::testing::Test
{
protected:
    MenuRowsTest()
    {
        // Creates JUCE's message manager up front, since the components and timers made by the
        // tests depend on it.
        juce::MessageManager::getInstance();
        look.setTheme(themeFromPalette(embeddedPaletteText()));
    }
    ~MenuRowsTest() override
    {
        // The default look belongs to the whole process and outlives the fixture, so the typeface
        // set here is what later tests find.
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(regularTypeface());
    }

    // Builds a single click without a drag, with press and release at the same point and time. The
    // tests also pass it to mouseMove and mouseExit, where the position is what matters.
    static juce::MouseEvent releaseAt(juce::Component& c, juce::Point<float> p)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                &c, &c, now, p, now, 1, false);
    }

    // Paints only the preview button of a row into an image of the row's size.
    static juce::Image previewButtonImage(PreviewRow& row)
    {
        // The ground is plain black, so a row that paints no button leaves an image whose pixels
        // are still exactly black.
        auto image = test::canvas(row.getWidth(), row.getHeight(), juce::Colours::black);
        juce::Graphics g(image);
        row.paintPreviewButton(g);
        return image;
    }

    test::ScopedDialogState state;
    LookAndFeel look;
};

// The two counters tell a preview from a choice, and the row gets its playing state through the
// last callback.
TEST_F(MenuRowsTest, PreviewButtonPlaysWithoutChoosing)
{
    int previews = 0, chooses = 0;
    bool playing = false;
    PreviewRow row(
        "Crisp", [&] { ++chooses; }, [&] { ++previews; }, [&] { return playing; });
    row.setLookAndFeel(&look);
    row.setSize(200, 31);
    // For a row of 200 by 31 the 26 pixel square ends 5 pixels from the right edge (169 + 26 =
    // 195) and leaves 2 pixels above it and 3 below.
    EXPECT_EQ(row.previewButtonArea(), juce::Rectangle<int>(169, 2, 26, 26));
    EXPECT_EQ(row.getTimerInterval(), 33) << "the playing state is polled 30 times a second";

    // x 180 lies within 169 to 195 and y 15 within 2 to 28, so this release hits the button.
    row.mouseUp(releaseAt(row, {180.0f, 15.0f}));
    EXPECT_EQ(previews, 1);
    row.mouseUp(releaseAt(row, {250.0f, 15.0f})); // released outside the row
    EXPECT_EQ(previews, 1);
    EXPECT_EQ(chooses, 0) << "the row never calls onChoose itself";

    row.mouseMove(releaseAt(row, {180.0f, 15.0f}));
    EXPECT_TRUE(row.previewHover);
    row.mouseExit(releaseAt(row, {300.0f, 15.0f}));
    EXPECT_FALSE(row.previewHover);

    int idealWidth = 0, idealHeight = 0, plainWidth = 0;
    row.getIdealSize(idealWidth, idealHeight);
    // The second call overwrites idealHeight, so the check compares widths: a preview row asks for
    // 30 pixels more than a plain row with the same text.
    look.getIdealPopupMenuItemSize("Crisp", false, -1, plainWidth, idealHeight);
    EXPECT_EQ(idealWidth, plainWidth + 30);
    row.setLookAndFeel(nullptr);
}

// The callback reads the local flag by reference. Calling timerCallback by hand makes the row poll
// it without a running message loop.
TEST_F(MenuRowsTest, PlayingStateShowsWithinOneTimerTick)
{
    bool playing = false;
    PreviewRow row(
        "Crisp", {}, [] {}, [&] { return playing; });
    row.setSize(200, 31);
    const juce::Colour grey(0xff8a8f96), accent(0xffc9a04a);

    // The glyph's filled inner shape covers whole pixels in its colour: a play triangle, or a larger stop square.
    const auto idle = previewButtonImage(row);
    // Tolerance 0 leaves out the blended edge pixels, so the count covers the solid inside of the
    // glyph.
    const int playPixels = test::countNear(idle, grey, 0);
    EXPECT_GT(playPixels, 4);
    EXPECT_EQ(test::countNear(idle, accent, 0), 0);

    playing = true;
    row.timerCallback();
    EXPECT_TRUE(row.previewPlaying);
    const auto stop = previewButtonImage(row);
    EXPECT_EQ(test::countNear(stop, grey, 0), 0);
    EXPECT_GT(test::countNear(stop, accent, 0), playPixels + 4) << "the stop square in the accent";

    playing = false;
    row.timerCallback();
    EXPECT_FALSE(row.previewPlaying);
    // Hover is set directly while nothing plays, which separates the accent caused by the pointer
    // from the accent caused by playing.
    row.previewHover = true;
    EXPECT_GT(test::countNear(previewButtonImage(row), accent, 0), 4) << "hovering shows the accent play glyph";

    // Without a preview callback the row has no button area, runs no timer and paints nothing: all
    // 200 * 31 = 6200 pixels stay black.
    PreviewRow plain("Plain", {}, {}, {});
    plain.setSize(200, 31);
    EXPECT_TRUE(plain.previewButtonArea().isEmpty());
    EXPECT_FALSE(plain.isTimerRunning());
    EXPECT_EQ(test::countNear(previewButtonImage(plain), juce::Colours::black, 0), 200 * 31);
}

TEST_F(MenuRowsTest, TaggedRowPublishesItsHighlight)
{
    juce::Component menu;
    menu.setSize(240, 40);
    auto* row = new detail::TipMenuItem("Manual", false, true, false);
    // This reference owns the row, because a parent component does not own its children. Setting
    // it to null below deletes the row, provided it has been taken out of the menu first.
    juce::ReferenceCountedObjectPtr<juce::PopupMenu::CustomComponent> hold(row);
    e2e::tagComponent(*row, "menu.manual");
    row->setLookAndFeel(&look);
    menu.addAndMakeVisible(*row);
    row->setBounds(6, 0, 228, 30);
    // The area is in the row's own coordinates. The row starts 6 pixels into a 240 pixel menu, so
    // the full width runs from -6 for 240 pixels.
    EXPECT_EQ(detail::fullWidthRowArea(*row), juce::Rectangle<int>(-6, 0, 240, 30));

    row->setHighlighted(true);
    test::paintComponent(*row, juce::Colours::black);
    EXPECT_EQ(e2e::highlightedMenuRow(), "menu.manual");
    row->setHighlighted(false);
    test::paintComponent(*row, juce::Colours::black);
    EXPECT_TRUE(e2e::highlightedMenuRow().isEmpty());

    row->setHighlighted(true);
    test::paintComponent(*row, juce::Colours::black);
    // Stands in for another row having published itself after this one was painted. Deleting this
    // row may then clear the record only if it still holds the row's own tag.
    e2e::highlightedMenuRow() = "menu.other";
    row->setLookAndFeel(nullptr);
    menu.removeChildComponent(row);
    hold = nullptr;
    EXPECT_EQ(e2e::highlightedMenuRow(), "menu.other") << "another row's highlight stays";

    auto* second = new detail::TipMenuItem("Help", false, true, false);
    juce::ReferenceCountedObjectPtr<juce::PopupMenu::CustomComponent> holdSecond(second);
    e2e::tagComponent(*second, "menu.help");
    second->setHighlighted(true);
    second->setSize(100, 20);
    test::paintComponent(*second, juce::Colours::black);
    EXPECT_EQ(e2e::highlightedMenuRow(), "menu.help");
    holdSecond = nullptr;
    EXPECT_TRUE(e2e::highlightedMenuRow().isEmpty()) << "a deleted row takes its highlight along";
}

// The extra width is checked at two look scales, because one part grows with the scale and the
// other with the menu font.
TEST_F(MenuRowsTest, LinkRowsAskForRoomForTheGlyph)
{
    for (const float scale : {1.0f, 1.5f})
    {
        LookAndFeel scaled(scale);
        detail::TipMenuItem plain("Web site", false, true, false), linked("Web site", false, true, true);
        plain.setLookAndFeel(&scaled);
        linked.setLookAndFeel(&scaled);
        int pw = 0, ph = 0, lw = 0, lh = 0;
        plain.getIdealSize(pw, ph);
        linked.getIdealSize(lw, lh);
        EXPECT_EQ(lh, ph);
        // With a font height of 20 at scale 1 this would be 16 + 20 * 1.45 * 0.52 = 31.08, rounded
        // to 31.
        EXPECT_EQ(lw - pw, juce::roundToInt(16.0f * scale + scaled.getPopupMenuFont().getHeight() * 1.45f * 0.52f));
        plain.setLookAndFeel(nullptr);
        linked.setLookAndFeel(nullptr);
    }
}

// Painting the folder row changes the look's item font for a moment. The test checks that the font
// is cleared afterwards and that the pixels match a row drawn by hand.
TEST_F(MenuRowsTest, HeadedFolderDrawsInTheHeadingFontAndRestoresTheLook)
{
    detail::HeadedFolderItem folder("Factory", true, nullptr);
    folder.setLookAndFeel(&look);
    folder.setSize(200, 29);
    const auto headed = test::paintComponent(folder, juce::Colours::black);
    EXPECT_FALSE(look.itemFont.has_value()) << "the look's own font setting is back";

    // The same row drawn by hand: upper case in the heading font, with the submenu arrow.
    auto expected = test::canvas(200, 29, juce::Colours::black);
    {
        juce::Graphics g(expected);
        look.itemFont =
            look.headingFont(look.getPopupMenuFont().getHeight() * look.headerFontFactor).withExtraKerningFactor(0.08f);
        // The flags say, in order: no separator, enabled, not highlighted, ticked, with a submenu.
        // The tick matches the true given to the folder above.
        look.drawPopupMenuItem(g, {0, 0, 200, 29}, false, true, false, true, true, "FACTORY", {}, nullptr, nullptr);
        look.itemFont.reset();
    }
    // Counting the differing pixels gives one number for a failure instead of up to 5800 separate
    // messages.
    int differing = 0;
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 200; ++x)
            differing += headed.getPixelAt(x, y) == expected.getPixelAt(x, y) ? 0 : 1;
    EXPECT_EQ(differing, 0);
    folder.setLookAndFeel(nullptr);
}

TEST_F(MenuRowsTest, DefaultPresetRowEndsWithTheFactoryGlyph)
{
    for (const bool active : {true, false})
    {
        drums::DefaultPresetItem row("Default Preset", false, active);
        row.setLookAndFeel(&look);
        int w = 0, h = 0, plainW = 0, plainH = 0;
        row.getIdealSize(w, h);
        look.getIdealPopupMenuItemSize("Default Preset", false, -1, plainW, plainH);
        // The row reserves an extra square, as wide as a plain row is high, for the glyph.
        EXPECT_EQ(w, plainW + plainH);
        row.setSize(w, h);

        const auto background = juce::Colours::black;
        const auto image = test::paintComponent(row, background);
        const auto font = look.getPopupMenuFont();
        // The scan starts behind the text, so the letters are not taken for glyph pixels.
        const int glyphStart = juce::roundToInt(20.0f + font.getStringWidthFloat("Default Preset"));
        const auto full = juce::Colour(0xffc9a04a);
        // An inactive row is expected to draw its glyph at half strength, which over black takes
        // the red part from 201 to about 100.
        const auto half = background.overlaidWith(full.withAlpha(0.5f));
        int strongest = 0, glyphPixels = 0;
        for (int y = 0; y < h; ++y)
            for (int x = glyphStart; x < w; ++x)
            {
                const auto c = image.getPixelAt(x, y);
                strongest = std::max(strongest, (int)c.getRed());
                // A pixel counts as accent when red exceeds blue by more than 40. The full accent
                // gives 201 - 74 = 127 and the half one about 63, while a neutral grey gives 0.
                glyphPixels += c.getRed() > c.getBlue() + 40 ? 1 : 0;
            }
        EXPECT_GT(glyphPixels, 10) << "an accent glyph after the text";
        EXPECT_NEAR(strongest, (int)(active ? full : half).getRed(), 2);
        row.setLookAndFeel(nullptr);
    }
}
} // namespace
} // namespace halvek
