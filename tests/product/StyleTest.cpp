/*
 * Checks the product's dialog look in three ways: by reading the installed values, by laying out
 * dialogs, and by painting into images whose pixels are then measured. The look lives in
 * process-wide dialog metrics, which style::installDialogLook() fills once and afterwards leaves
 * alone, so tests that need it install it first and rely on the fixture to keep one test's state
 * from the next. Dialogs that are only measured go through layOut(), while those judged as a
 * picture are shown over a TestEditor and painted with it. Expected sizes follow from the metrics,
 * and most colours may differ slightly because of blending.
 */
#include "product/Style.h"

#include "ui/DialogFixtures.h"
#include "ui/DrawingProbe.h"

#include "ui/LookAndFeel.h"
#include "ui/Palette.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavu
{
namespace
{
using halvek::defaultDialogMetrics;
using halvek::Dialog;
namespace test = halvek::test;

// Both the dialog state and the default sans-serif typeface belong to the process. The state
// member brackets the first, and the destructor sets the second back to the regular typeface, so
// that later tests measure text with a known font.
class ProductStyleTest : public ::testing::Test
{
protected:
    ProductStyleTest() { juce::MessageManager::getInstance(); }
    ~ProductStyleTest() override
    {
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(halvek::regularTypeface());
    }

    // A dialog that is not shown gets its size here. The size must come first, because resized()
    // places the buttons within it; the explicit call does so even if the size did not change.
    static void layOut(Dialog& d)
    {
        d.sizeToContents();
        d.resized();
    }

    // The outline colour of a button drawn in a state: its left edge, half way down, is covered by the outline.
    static juce::Colour outlineOf(style::DialogButton& b, bool highlighted, bool down)
    {
        // paintButton() is called directly with the state as arguments, so no mouse or window is
        // needed. The black canvas has exactly the button's size, which puts the outline at x = 0.
        auto image = test::canvas(b.getWidth(), b.getHeight(), juce::Colours::black);
        juce::Graphics g(image);
        b.paintButton(g, highlighted, down);
        return image.getPixelAt(0, b.getHeight() / 2);
    }

    test::ScopedDialogState state;
};

TEST_F(ProductStyleTest, InstallsTheProductLookOncePerProcess)
{
    style::installDialogLook();
    const auto& look = defaultDialogMetrics();
    const auto& m = look.metrics;
    const int metrics[] = {m.padding,     m.gap,      m.messageFieldGap, m.titleHeight,    m.buttonHeight, m.buttonGap,
                           m.fieldHeight, m.minWidth, m.maxWidth,        m.minButtonWidth, m.titleGap,     m.layout};
    // Values are paired with the metrics above by position. std::equal gets both ends of both
    // arrays, so a value added to only one of them fails as well.
    const int expected[] = {30, 16, 6, 22, 42, 12, 30, 380, 480, 116, 9, 1};
    EXPECT_TRUE(std::equal(std::begin(metrics), std::end(metrics), std::begin(expected)));
    EXPECT_TRUE(look.accentDefaultButton);
    EXPECT_TRUE(look.uppercaseTitle);
    EXPECT_EQ(look.messageColour, juce::Colour(0xffb4b9c1));
    EXPECT_FLOAT_EQ(look.titleFont().getHeight(), 19.163763f);
    EXPECT_FLOAT_EQ(look.titleFont().getExtraKerningFactor(), 0.16f);
    EXPECT_EQ(look.titleFont().getTypefacePtr(), halvek::mediumTypeface());
    EXPECT_FLOAT_EQ(look.messageFont().getHeight(), 15.679442f);
    EXPECT_EQ(look.messageFont().getTypefacePtr(), halvek::regularTypeface());

    // The checks below show the meaning of the two flags: the first is primary, the second
    // destructive.
    auto button = look.makeButton("Delete", false, true);
    auto* product = dynamic_cast<style::DialogButton*>(button.get());
    ASSERT_NE(product, nullptr);
    EXPECT_TRUE(product->destructive);
    EXPECT_FALSE(product->primary);
    EXPECT_FALSE(product->linkGlyph);
    EXPECT_EQ(product->getButtonText(), "Delete");
    EXPECT_EQ(product->getName(), "Delete");

    // A second editor leaves the look as the first one set it.
    defaultDialogMetrics().messageColour = juce::Colours::red;
    // Red and 5 differ from the installed message colour and gap of 16, so a second install that
    // wrote anything would be seen.
    defaultDialogMetrics().metrics.gap = 5;
    style::installDialogLook();
    EXPECT_EQ(defaultDialogMetrics().messageColour, juce::Colours::red);
    EXPECT_EQ(defaultDialogMetrics().metrics.gap, 5);
}

TEST_F(ProductStyleTest, DialogsTakeTheProductSizes)
{
    style::installDialogLook();
    auto empty = Dialog::info("Kit missing", {}, "OK");
    layOut(*empty);
    // Without a message the height is the padding twice, the title, the title gap and the button:
    // 30 + 22 + 9 + 42 + 30 = 133.
    EXPECT_EQ(empty->getHeight(), 133);
    // The minimum and maximum widths apply to the contents, and the padding of 30 on each side
    // comes on top: 380 + 60 = 440 here, and 480 + 60 = 540 for the long title below.
    EXPECT_EQ(empty->getWidth(), 380 + 60);

    auto wide = Dialog::info(juce::String::repeatedString("Very long title ", 8), {}, "OK");
    layOut(*wide);
    EXPECT_EQ(wide->getWidth(), 540);

    // Product buttons are measured by their text in the message font plus the button height.
    auto labels = Dialog::confirm("T", {}, juce::String::repeatedString("Replace ", 4), "Cancel");
    layOut(*labels);
    const auto font = defaultDialogMetrics().messageFont();
    // The 42 added is the button height. The long label exceeds the minimum of 116 and sets its
    // own width, while "Cancel" is short enough to fall back to that minimum.
    const int natural = (int)std::ceil(font.getStringWidthFloat(juce::String::repeatedString("Replace ", 4))) + 42;
    EXPECT_EQ(labels->button(1)->getWidth(), natural);
    EXPECT_EQ(labels->button(0)->getWidth(), 116);
}

// A title too wide for one line of the card, as the program-update notice's, is drawn whole on two lines: the ink of
// its lines together is as wide as the whole title, where a cut title ended in an ellipsis at the card's width.
TEST_F(ProductStyleTest, ATitleTooWideForOneLineIsDrawnWholeOnTwo)
{
    style::installDialogLook();
    halvek::LookAndFeel look;
    look.setTheme(halvek::themeFromPalette(halvek::embeddedPaletteText()));
    test::TestEditor editor(1000, 630, juce::Colour(0xff808080));
    editor.setLookAndFeel(&look);
    const juce::String title = "A newer version of Tavu Drums is available";
    auto dialog = Dialog::confirm(title, "Update Tavu Drums to get the 2.0 kit updates.", "Download", "Later");
    // The pointer is taken before the dialog is moved into the overlay, because the unique_ptr is
    // empty afterwards.
    auto* d = dialog.get();
    Dialog::showOverlay(&editor, std::move(dialog), {});
    const auto image = test::paintComponent(editor, juce::Colours::black);
    // titleBounds() is relative to the dialog; adding the dialog's position gives coordinates in
    // the painted editor.
    const auto area = d->titleBounds() + d->getPosition();
    EXPECT_EQ(area.getHeight(), 2 * defaultDialogMetrics().metrics.titleHeight);

    // Rows of light ink in the title area, grouped into lines, with the ink's width on each.
    std::vector<int> widths;
    // The extremes start swapped, left at the right edge and right at the left edge, so the first
    // inked pixel sets both. They are swapped again after each line.
    int left = area.getRight(), right = area.getX();
    bool inLine = false;
    // The loop runs one row past the area. That row is never sampled and counts as blank, so a
    // line whose ink touches the bottom edge is still closed and recorded.
    for (int y = area.getY(); y <= area.getBottom(); ++y)
    {
        bool inked = false;
        for (int x = area.getX(); y < area.getBottom() && x < area.getRight(); ++x)
            if (image.getPixelAt(x, y).getBrightness() > 0.5f)
            {
                inked = true;
                left = std::min(left, x);
                right = std::max(right, x + 1);
            }
        if (inLine && ! inked)
        {
            widths.push_back(right - left);
            left = area.getRight();
            right = area.getX();
        }
        inLine = inked;
    }
    ASSERT_EQ(widths.size(), 2u) << "the title's lines";
    const float whole = defaultDialogMetrics().titleFont().getStringWidthFloat(title.toUpperCase());
    // Fitted text may be squeezed to 0.8 of its width, so the title must be too wide even then;
    // otherwise one line would do and the test would prove nothing.
    EXPECT_GT(whole * 0.8f, (float)area.getWidth()) << "the title does not fit on one line";
    // The two widths lack the space at the line break and may be squeezed, so three quarters of
    // the full width is enough.
    EXPECT_GT((float)(widths[0] + widths[1]), whole * 0.75f) << "the whole title is drawn";
}

TEST_F(ProductStyleTest, ButtonOutlinesShowRoleAndHover)
{
    style::installDialogLook();
    auto d = Dialog::confirm("Replace?", "Text", "Replace", "Cancel");
    layOut(*d);
    // Button 1 is the confirming one and button 0 is Cancel. The cast to a reference throws if the
    // look did not make the button. The cases below hold references, so both dialogs must stay
    // alive until the end.
    auto& primary = dynamic_cast<style::DialogButton&>(*d->button(1));
    auto& plain = dynamic_cast<style::DialogButton&>(*d->button(0));
    auto destructive = Dialog::confirmDestructive("Delete?", "Text", "Delete", "Cancel");
    layOut(*destructive);
    auto& red = dynamic_cast<style::DialogButton&>(*destructive->button(1));

    struct Case
    {
        const char* what;
        style::DialogButton& button;
        bool highlighted, down;
        juce::Colour outline;
    };
    // Hovering lightens the default and cancel outlines, while the destructive one keeps its red.
    const Case cases[] = {
        {"default button", primary, false, false, juce::Colour(0xffc9a04a)},
        {"default button under the mouse", primary, true, false, juce::Colour(0xffd2ac5c)},
        {"destructive button", red, false, false, juce::Colour(0xffd0574e)},
        {"destructive button under the mouse", red, true, false, juce::Colour(0xffd0574e)},
        {"cancel button", plain, false, false, juce::Colour(0xff5d6066)},
        {"cancel button under the mouse", plain, true, false, juce::Colour(0xff5d6066).brighter(0.3f)},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(test::near(outlineOf(c.button, c.highlighted, c.down), c.outline, 1))
            << c.what << ": " << outlineOf(c.button, c.highlighted, c.down).toDisplayString(false);

    // The fill inside the outline lightens under the mouse and when pressed.
    auto image = test::canvas(primary.getWidth(), primary.getHeight(), juce::Colours::black);
    // The point (4, 4) lies inside the outline and near the corner, away from the centred label.
    const auto fillAt = [&](bool highlighted, bool down)
    {
        juce::Graphics g(image);
        primary.paintButton(g, highlighted, down);
        return image.getPixelAt(4, 4);
    };
    EXPECT_EQ(fillAt(false, false), juce::Colour(0xff111113));
    EXPECT_TRUE(test::near(fillAt(true, false), juce::Colour(0xff1f2023).brighter(0.08f), 1));
    // A pressed button is lightened by 0.04 against 0.08 for hovering alone, so pressing looks
    // darker than hovering but still lighter than rest.
    EXPECT_TRUE(test::near(fillAt(true, true), juce::Colour(0xff1f2023).brighter(0.04f), 1));
}

TEST_F(ProductStyleTest, IconPathFillsTheUnitSquare)
{
    // The path keeps a margin of about 0.04 on each side, so scaling it by a size in pixels keeps
    // it inside that square: at 20 it spans roughly 0.8 to 19.2.
    const auto bounds = style::iconPath().getBounds();
    EXPECT_NEAR(bounds.getX(), 0.039f, 1e-4f);
    EXPECT_NEAR(bounds.getY(), 0.038f, 1e-4f);
    EXPECT_NEAR(bounds.getRight(), 0.96f, 1e-4f);
    EXPECT_NEAR(bounds.getBottom(), 0.96f, 1e-4f);
}

// A confirmation under the product look, painted over an editor as a person sees it.
TEST_F(ProductStyleTest, ConfirmationRendersAsDesigned)
{
    style::installDialogLook();
    halvek::LookAndFeel look;
    look.setTheme(halvek::themeFromPalette(halvek::embeddedPaletteText()));
    const juce::Colour background(0xff808080);
    test::TestEditor editor(1000, 630, background);
    editor.setLookAndFeel(&look);

    auto dialog = Dialog::confirm("Replace preset?",
                                  "A preset named Groove already exists.\nReplace it with the one you are saving?",
                                  "Replace", "Cancel");
    auto* d = dialog.get();
    Dialog::showOverlay(&editor, std::move(dialog), {});
    const auto image = test::paintComponent(editor, juce::Colours::black);
    const auto card = d->getBounds();
    // The card is centred in the 1000 by 630 editor. The pixel positions below are taken from the
    // card, so the test stops here if it is misplaced.
    ASSERT_EQ(card.getCentre(), juce::Point<int>(500, 315));
    const int oneLine = Dialog::info("T", "One line.", "OK")->messageHeight(400);
    // The card's width less the padding of 30 on each side is the width the message gets. The line
    // break in the text gives two lines, with 2 px allowed for rounding.
    EXPECT_NEAR(d->messageHeight(card.getWidth() - 60), 2 * oneLine, 2) << "the message takes two lines";

    // The overlay around the card is dimmed at 0.65.
    const auto dimmed = background.overlaidWith(juce::Colours::black.withAlpha(0.65f));
    // Black at 0.65 leaves 0.35 of the grey, so 128 becomes about 45. One point lies in the far
    // corner and two lie 3 px outside the card, which shows that the dimming reaches right up to
    // it.
    for (const auto p : {juce::Point<int>(5, 5), juce::Point<int>(card.getX() - 3, card.getCentreY()),
                         juce::Point<int>(card.getCentreX(), card.getBottom() + 3)})
        EXPECT_TRUE(test::near(image.getPixelAt(p.x, p.y), dimmed, 1)) << p.toString();

    // The card is filled #1c1c1e and outlined #3a3d43.
    EXPECT_EQ(image.getPixelAt(card.getX() + 8, card.getCentreY()), juce::Colour(0xff1c1c1e));
    // The outline is sampled at the middle of the left and top edges, away from the corners.
    EXPECT_TRUE(test::near(image.getPixelAt(card.getX(), card.getCentreY()), juce::Colour(0xff3a3d43), 1));
    EXPECT_TRUE(test::near(image.getPixelAt(card.getCentreX(), card.getY()), juce::Colour(0xff3a3d43), 1));

    // The title is drawn in upper case: the title area shows exactly the upper-case text in the title font.
    const auto titleArea = d->titleBounds() + card.getPosition();
    // Draws the given text as the title should look, on the card's fill and with the same font,
    // colour and fitting, and counts the pixels that differ from the painted title by more than 2.
    const auto titleIn = [&](const juce::String& text)
    {
        auto reference = test::canvas(titleArea.getWidth(), titleArea.getHeight(), juce::Colour(0xff1c1c1e));
        juce::Graphics g(reference);
        g.setColour(look.findColour(juce::Label::textColourId));
        g.setFont(defaultDialogMetrics().titleFont());
        g.drawFittedText(text, reference.getBounds(), juce::Justification::centred, 1, 0.8f);
        int differing = 0;
        for (int y = 0; y < titleArea.getHeight(); ++y)
            for (int x = 0; x < titleArea.getWidth(); ++x)
                differing += test::near(reference.getPixelAt(x, y),
                                        image.getPixelAt(titleArea.getX() + x, titleArea.getY() + y), 2)
                                 ? 0
                                 : 1;
        return differing;
    };
    EXPECT_EQ(titleIn("REPLACE PRESET?"), 0);
    // The same text in mixed case must differ clearly; this proves that the zero above comes from
    // matching letters and not from two blank areas.
    EXPECT_GT(titleIn("Replace preset?"), 50);

    // Both button labels are there, each centred in its button; the row is centred on the card.
    const auto cancel = d->button(0)->getBounds() + card.getPosition();
    const auto replace = d->button(1)->getBounds() + card.getPosition();
    // Cancel is the left button and Replace the right one, so the middle between their outer edges
    // is the middle of the row.
    EXPECT_NEAR((cancel.getX() + replace.getRight()) / 2.0, card.getCentreX(), 1.0);
    for (const auto& [area, label] :
         {std::pair{cancel, juce::String("Cancel")}, std::pair{replace, juce::String("Replace")}})
    {
        SCOPED_TRACE(label);
        const auto font = style::font(14.808362f, false);
        // The text's ink: light grey pixels inside the button (its outlines are coloured or dark).
        int left = area.getRight(), right = area.getX(), inked = 0;
        // The inset of 3 px skips the outlines. The gold one is bright enough to pass for ink, but
        // its saturation of about 0.63 rules it out, and the grey one has a brightness of only
        // 0.4.
        for (int y = area.getY() + 3; y < area.getBottom() - 3; ++y)
            for (int x = area.getX() + 3; x < area.getRight() - 3; ++x)
                if (const auto c = image.getPixelAt(x, y); c.getBrightness() > 0.5f && c.getSaturation() < 0.15f)
                {
                    left = std::min(left, x);
                    right = std::max(right, x + 1);
                    ++inked;
                }
        // Without ink left and right would still hold their swapped starting values, and the width
        // and centre below would mean nothing.
        ASSERT_GT(inked, 20);
        EXPECT_NEAR(right - left, font.getStringWidthFloat(label), 3.0f);
        EXPECT_NEAR((left + right) / 2.0, area.getCentreX(), 1.5);
    }
    // The editor only refers to the look and does not own it, so it lets go while the look still
    // exists.
    editor.setLookAndFeel(nullptr);
}
} // namespace
} // namespace tavu
