/*
 * Opens a confirmation dialog over an editor-sized window and compares a screenshot with the
 * expected picture. It checks the dimmed editor around the card, the card's fill and edge, and
 * then the whole card against the same editor painted off screen. Last, both buttons have to be
 * centred as a pair and show light label pixels.
 */
#include "product/Style.h"

#include "support/RealWindow.h"
#include "ui/DialogFixtures.h"
#include "ui/DrawingProbe.h"

#include "ui/LookAndFeel.h"
#include "ui/Palette.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

namespace tavu
{
namespace
{
using halvek::Dialog;
namespace test = halvek::test;

// A confirmation in the product's look over an editor-sized window, as the screen shows it.
TEST(ConfirmationWindow, TheScreenShowsTheDimmedEditorAndTheCentredCard)
{
    TAVU_NEED_WINDOW_SYSTEM();
    juce::MessageManager::getInstance();
    test::ScopedDialogState state;
    style::installDialogLook();
    halvek::LookAndFeel look;
    look.setTheme(halvek::themeFromPalette(halvek::embeddedPaletteText()));
    const juce::Colour background(0xff6a7a8a);
    test::TestEditor editor(1000, 630, background);
    editor.setLookAndFeel(&look);

    {
        test::RealWindow window(editor);
        ASSERT_TRUE(window.waitUntilDrawn());
        ASSERT_TRUE(window.focus());
        auto dialog = Dialog::confirm("Replace preset?",
                                      "A preset named Groove already exists.\nReplace it with the one you are saving?",
                                      "Replace", "Cancel");
        // Taken before the move, because ownership passes to the overlay; the pointer serves only
        // while the dialog is shown.
        auto* d = dialog.get();
        Dialog::showOverlay(&editor, std::move(dialog), {});
        ASSERT_TRUE(window.waitUntilDrawn());
        // Component coordinates are used as screenshot pixels below, which holds only at a scale
        // of 1.
        ASSERT_DOUBLE_EQ(window.displayScale(), 1.0);

        const auto shot = window.screenshot();
        const auto painted = test::paintComponent(editor, juce::Colours::magenta);
        const auto card = d->getBounds();
        EXPECT_EQ(card.getCentre(), juce::Point<int>(500, 315));

        // Black at 0.65 leaves 35 % of each channel: 0x6a, or 106, becomes about 37.
        const auto dimmed = background.overlaidWith(juce::Colours::black.withAlpha(0.65f));
        // Two opposite corners of the editor, then points 3 pixels outside the card's left and
        // bottom edges.
        for (const auto p : {juce::Point<int>(2, 2), juce::Point<int>(997, 627), juce::Point<int>(card.getX() - 3, 315),
                             juce::Point<int>(500, card.getBottom() + 3)})
            EXPECT_TRUE(test::near(shot.getPixelAt(p.x, p.y), dimmed, 2)) << p.toString();
        EXPECT_TRUE(test::near(shot.getPixelAt(card.getX() + 8, 315), juce::Colour(0xff1c1c1e), 1));
        EXPECT_TRUE(test::near(shot.getPixelAt(card.getX(), 315), juce::Colour(0xff3a3d43), 2));

        // The card as a whole, title, message and both buttons with their labels, is on screen as painted.
        int differing = 0;
        for (int y = card.getY(); y < card.getBottom(); ++y)
            for (int x = card.getX(); x < card.getRight(); ++x)
                differing += test::near(shot.getPixelAt(x, y), painted.getPixelAt(x, y), 2) ? 0 : 1;
        // Allows half a percent of the card's pixels to differ; a card of 400 x 200 could have
        // 400.
        EXPECT_LE(differing, card.getWidth() * card.getHeight() / 200);

        // Button bounds are relative to the card, so its position is added to get editor
        // coordinates.
        const auto cancel = d->button(0)->getBounds() + card.getPosition();
        const auto replace = d->button(1)->getBounds() + card.getPosition();
        EXPECT_NEAR((cancel.getX() + replace.getRight()) / 2.0, 500.0, 1.0) << "the buttons are centred";
        for (const auto& area : {cancel, replace})
        {
            int ink = 0;
            // The inset keeps the button's edge out of the count; bright pixels with little colour
            // count as label.
            for (int y = area.getY() + 4; y < area.getBottom() - 4; ++y)
                for (int x = area.getX() + 10; x < area.getRight() - 10; ++x)
                    if (const auto c = shot.getPixelAt(x, y); c.getBrightness() > 0.5f && c.getSaturation() < 0.15f)
                        ++ink;
            EXPECT_GT(ink, 30) << area.toString() << " shows its label";
        }
    }
    editor.setLookAndFeel(nullptr);
    // The default look is shared by the whole process, so later tests find the regular typeface in
    // it.
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(halvek::regularTypeface());
}
} // namespace
} // namespace tavu
