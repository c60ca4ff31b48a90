/*
 * Tests the Dialog component without an overlay: its size and layout, the results of keys and
 * buttons, its colours and its painting. A dialog is built by a factory function or directly from
 * button specs and metrics, laid out by hand where its geometry matters, and then asked for bounds
 * or driven by keys and clicks. Results reach a ResultProbe through onResult. Some tests change
 * the process-wide default look, which the fixture's state member puts back after each test.
 */
#include "ui/DialogFixtures.h"
#include "ui/DrawingProbe.h"

#include "support/MessagePump.h"
#include "ui/LookAndFeel.h"
#include "ui/Palette.h"
#include "ui/Theme.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
using test::ResultProbe;

class DialogTest : public ::testing::Test
{
protected:
    DialogTest() { juce::MessageManager::getInstance(); }

    // Sizes and lays out a dialog as the overlay does, without one.
    static void layOut(Dialog& d)
    {
        // The size has to be known before the parts can be placed. Calling resized directly makes
        // the layout run even if the size came out the same as before.
        d.sizeToContents();
        d.resized();
    }

    test::ScopedDialogState state;
};

TEST_F(DialogTest, SizesFollowTheMetrics)
{
    auto empty = Dialog::info("Kit missing", {}, "OK");
    layOut(*empty);
    // From top to bottom: padding, title, title gap, button row, padding. An empty message adds
    // neither a height nor a gap.
    EXPECT_EQ(empty->getHeight(), 22 + 26 + 12 + 30 + 22);
    EXPECT_EQ(empty->getHeight(), 112);
    EXPECT_EQ(empty->getWidth(), 280 + 2 * 22) << "a short dialog is as narrow as minWidth allows";

    auto wide = Dialog::info(juce::String::repeatedString("Very long title ", 8), {}, "OK");
    layOut(*wide);
    // The title alone drives the width here, up to the limit: 460 plus two paddings of 22.
    EXPECT_EQ(wide->getWidth(), 504);

    // A message adds its laid-out height and the gap after it; a text field adds its row and a gap, and the
    // message then sits closer to it.
    auto message = Dialog::info("Title", "A message of one line.", "OK");
    layOut(*message);
    // The message is measured at the width inside the padding, 44 being 22 on each side. Its
    // height depends on the font, so it is asked for and not written as a number.
    const int w = message->getWidth() - 44;
    const int m = message->messageHeight(w);
    ASSERT_GT(m, 0);
    EXPECT_EQ(message->getHeight(), 22 + 26 + 12 + m + 12 + 30 + 22);

    auto name = Dialog::nameEntry("Save preset", "Name it.", "Groove", "Save", "Cancel", 24);
    layOut(*name);
    const int nm = name->messageHeight(name->getWidth() - 44);
    // With a field, the gap under the message is 6 in place of 12; then come the field's row of
    // 30, a gap of 12 and the buttons.
    EXPECT_EQ(name->getHeight(), 22 + 26 + 12 + nm + 6 + 30 + 12 + 30 + 22);

    // A message longer than maxWidth wraps onto more lines at maxWidth.
    auto longer = Dialog::info("Title", juce::String::repeatedString("words that wrap ", 30), "OK");
    layOut(*longer);
    EXPECT_EQ(longer->getWidth(), 460 + 44);
    EXPECT_GT(longer->messageHeight(460), 2 * m);
}

TEST_F(DialogTest, TitleGapAndEmptyPartsTakeNoSpace)
{
    DialogMetrics metrics;
    metrics.titleGap = 3;
    Dialog withGap("Title", {}, {{"OK", 0}}, false, {}, 0, metrics);
    layOut(withGap);
    EXPECT_EQ(withGap.getHeight(), 22 + 26 + 3 + 30 + 22);

    Dialog bare({}, {}, {{"OK", 0}}, false, {}, 0, DialogMetrics{});
    layOut(bare);
    // Without a title its row and the gap below it both go, which leaves 22 + 30 + 22 = 74.
    EXPECT_EQ(bare.getHeight(), 22 + 30 + 22);
    EXPECT_TRUE(bare.titleBounds().isEmpty());
    EXPECT_TRUE(bare.messageBounds().isEmpty());
}

TEST_F(DialogTest, TextFieldAsksForItsCharacters)
{
    // The last argument is the number of characters the field should have room for; 0 asks for
    // none, so the width falls back to the minimum of 280.
    auto narrow = Dialog::nameEntry("Name", {}, "x", "Save", "Cancel", 0);
    auto wide = Dialog::nameEntry("Name", {}, "x", "Save", "Cancel", 40);
    layOut(*narrow);
    layOut(*wide);
    const juce::Font messageFont =
        juce::LookAndFeel::getDefaultLookAndFeel().getLabelFont(*std::make_unique<juce::Label>()).withHeight(15.0f);
    // The wanted width is that of forty zeros in the message font plus 16. It is worked out at run
    // time because it depends on the typeface in use, and then held between 280 and 460.
    const int forty = (int)std::ceil(messageFont.getStringWidthFloat(juce::String::repeatedString("0", 40))) + 16;
    EXPECT_EQ(wide->preferredWidth(), std::clamp(forty, 280, 460));
    EXPECT_EQ(narrow->preferredWidth(), 280);
}

TEST_F(DialogTest, LayoutPlacesCloseButtonTitleAndButtons)
{
    struct Case
    {
        int padding;
        int layout;
    };
    // The paddings are chosen around the space the close button needs: 22 and 30 are too small to
    // clear it, 50 is large enough by itself.
    for (const auto c : {Case{22, 0}, Case{22, 1}, Case{30, 1}, Case{50, 0}, Case{50, 1}})
    {
        SCOPED_TRACE(testing::Message() << "padding " << c.padding << ", layout " << c.layout);
        DialogMetrics metrics;
        metrics.padding = c.padding;
        metrics.layout = c.layout;
        Dialog d("Delete preset", "It goes for good.", {{"Cancel", 1}, {"Delete", 2}}, false, {}, 0, metrics);
        layOut(d);
        const int W = d.getWidth();
        const int iw = W - 2 * c.padding;
        // The title must end 46 pixels from the right edge, 4 clear of the close button, which
        // starts at 42. Padding covers part of that: at 22 the title gives up 24 more, at 30 it
        // gives up 16, and at 50 nothing, since the difference is held at zero.
        const int free = std::max(0, 46 - c.padding);

        EXPECT_EQ(d.closeGlyph().getBounds(), juce::Rectangle<int>(W - 42, 12, 30, 30));
        const auto title = d.titleBounds();
        EXPECT_EQ(title.getY(), c.padding);
        if (c.layout == 1)
        {
            // A centred title gives up the same space on the left as on the right; otherwise its
            // centre would move away from the close button.
            EXPECT_EQ(title.getX(), c.padding + free);
            EXPECT_EQ(title.getRight(), W - c.padding - free);
        }
        else
        {
            EXPECT_EQ(title.getX(), c.padding);
            // A left-aligned title gives up space on the right only.
            EXPECT_EQ(title.getWidth(), iw - free);
        }

        const auto cancel = d.button(0)->getBounds();
        const auto accept = d.button(1)->getBounds();
        EXPECT_EQ(accept.getX() - cancel.getRight(), 8) << "buttons keep buttonGap apart";
        EXPECT_EQ(cancel.getY(), d.getHeight() - c.padding - 30);
        EXPECT_GE(cancel.getWidth(), 76);
        // The tolerance of one pixel covers an odd remainder when the row is centred.
        if (c.layout == 1)
            EXPECT_NEAR((cancel.getX() + accept.getRight()) / 2.0, W / 2.0, 1.0) << "centred row";
        else
            EXPECT_EQ(accept.getRight(), W - c.padding) << "row against the right edge";
    }
}

TEST_F(DialogTest, KeysAndButtonsReportTheirResults)
{
    enum Kind
    {
        info,
        confirm,
        destructive
    };
    // Acts on the dialog; answers whether a key was taken (clicks answer true).
    using Act = std::function<bool(Dialog&)>;
    struct Case
    {
        const char* what;
        Kind kind;
        Act act;
        // Whether the key was consumed, which is separate from whether a result came. The index,
        // role and accepted fields below are compared only when calls is not zero.
        bool taken;
        int calls;
        int index, role;
        bool accepted;
    };
    const auto key = [](int code, juce::ModifierKeys mods = {}) -> Act
    { return [code, mods](Dialog& d) { return d.keyPressed(juce::KeyPress(code, mods, 0)); }; };
    const auto click = [](int index) -> Act
    {
        return [index](Dialog& d)
        {
            d.button(index)->triggerClick();
            return true;
        };
    };
    const Act closeGlyph = [](Dialog& d)
    {
        d.closeGlyph().triggerClick();
        return true;
    };
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    const juce::ModifierKeys ctrl(juce::ModifierKeys::ctrlModifier);

    // Cancel is at index 0 and the accepting button at 1. The roles expected are 0 for the default
    // button, 1 for cancel, 2 for destructive and 3 for a dialog closed without a button, which
    // goes with index -1. Escape and the close button act as the cancel button where there is one.
    // Return on a destructive confirmation is taken but gives no result, so a habitual key press
    // deletes nothing.
    const Case cases[] = {
        {"Return on a confirmation", confirm, key(juce::KeyPress::returnKey), true, 1, 1, 0, true},
        {"Escape on a confirmation", confirm, key(juce::KeyPress::escapeKey), true, 1, 0, 1, false},
        {"Return on a destructive confirmation is swallowed", destructive, key(juce::KeyPress::returnKey), true, 0, 0,
         0, false},
        {"Escape on a destructive confirmation", destructive, key(juce::KeyPress::escapeKey), true, 1, 0, 1, false},
        {"the destructive button", destructive, click(1), true, 1, 1, 2, true},
        {"the cancel button", confirm, click(0), true, 1, 0, 1, false},
        {"Escape without a cancel button", info, key(juce::KeyPress::escapeKey), true, 1, -1, 3, false},
        {"the close button without a cancel button", info, closeGlyph, true, 1, -1, 3, false},
        {"the close button on a confirmation", confirm, closeGlyph, true, 1, 0, 1, false},
        {"Shift+Return is not the default button", confirm, key(juce::KeyPress::returnKey, shift), false, 0, 0, 0,
         false},
        {"Ctrl+Escape does not cancel", confirm, key(juce::KeyPress::escapeKey, ctrl), false, 0, 0, 0, false},
        {"another key", confirm, key('a'), false, 0, 0, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case needs a new dialog, because a dialog reports only one result in its life.
        auto d = c.kind == info      ? Dialog::info("Note", "Text", "OK")
                 : c.kind == confirm ? Dialog::confirm("Replace?", "Text", "Replace", "Cancel")
                                     : Dialog::confirmDestructive("Delete?", "Text", "Delete", "Cancel");
        ResultProbe probe;
        d->onResult = probe.callback();
        EXPECT_EQ(c.act(*d), c.taken);
        test::pumpMessages(10); // clicks arrive through the message loop
        ASSERT_EQ(probe.calls, c.calls);
        // With no call the probe's optional is empty and must not be read.
        if (c.calls == 0)
            continue;
        EXPECT_EQ(probe.result->index, c.index);
        EXPECT_EQ(probe.result->role, c.role);
        EXPECT_EQ(probe.result->accepted, c.accepted);
        // Index -1 has no button spec to take a label from, so the label is expected to be empty.
        EXPECT_EQ(probe.result->label, c.index >= 0 ? d->buttonSpecs[(size_t)c.index].label : juce::String());
    }
}

TEST_F(DialogTest, FinishReportsOnceThenCloses)
{
    auto d = Dialog::confirm("Replace?", "Text", "Replace", "Cancel");
    std::vector<juce::String> calls;
    d->onResult = [&](Dialog::Result r) { calls.push_back("result " + juce::String(r.index)); };
    d->onClose = [&] { calls.push_back("close"); };
    // The first finish settles the dialog: the result goes out before the close, and the second
    // finish and the Escape after it add nothing to the list.
    d->finish(1);
    d->finish(0);
    d->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_EQ(calls, (std::vector<juce::String>{"result 1", "close"}));

    auto outside = Dialog::info("Note", {}, "OK");
    ResultProbe probe;
    outside->onResult = probe.callback();
    // There is no button 7. The result still arrives, but with role 3, no label and accepted
    // false, as for a dialog closed without a button.
    outside->finish(7);
    ASSERT_TRUE(probe.result.has_value());
    EXPECT_EQ(probe.result->role, 3);
    EXPECT_TRUE(probe.result->label.isEmpty());
    EXPECT_FALSE(probe.result->accepted);
}

TEST_F(DialogTest, TextFieldAnswersReturnAndEscapeWithItsText)
{
    struct Case
    {
        int key;
        int index, role;
    };
    for (const auto c : {Case{juce::KeyPress::returnKey, 1, 0}, Case{juce::KeyPress::escapeKey, 0, 1}})
    {
        auto d = Dialog::nameEntry("Save preset", "Name it.", "Groove 1", "Save", "Cancel", 24);
        ASSERT_NE(d->textField(), nullptr);
        EXPECT_EQ(d->textField()->getText(), "Groove 1");
        // Changed after the dialog was built, so the result shows that the text is read when the
        // dialog ends and not when it is made. Escape reports the text as well.
        d->textField()->setText("Groove 2");
        ResultProbe probe;
        d->onResult = probe.callback();
        // The key goes to the field and not to the dialog, as it does when the user is typing. The
        // result may come through the message loop, hence the wait.
        EXPECT_TRUE(d->textField()->keyPressed(juce::KeyPress(c.key)));
        ASSERT_TRUE(test::pumpUntil([&] { return probe.calls > 0; }, 1000));
        EXPECT_EQ(probe.result->index, c.index);
        EXPECT_EQ(probe.result->role, c.role);
        EXPECT_EQ(probe.result->text, "Groove 2");
    }

    // Without a default button, Return in the field does nothing.
    Dialog noDefault("Name", {}, {{"Cancel", 1}, {"Rename", 2}}, true, "x", 0, DialogMetrics{});
    ResultProbe probe;
    noDefault.onResult = probe.callback();
    noDefault.textField()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    test::pumpMessages(20);
    EXPECT_EQ(probe.calls, 0);
}

TEST_F(DialogTest, ButtonColoursFollowDestructiveColourAndAccent)
{
    LookAndFeel look;
    look.setTheme(themeFromPalette(embeddedPaletteText()));
    const auto accent = look.findColour(LookAndFeel::accentColourId);

    // Set only while the dialog is being built. The accent colour expected further down therefore
    // comes from the dialog's own copy of the metrics, not from the shared default.
    defaultDialogMetrics().accentDefaultButton = true;
    auto d = Dialog::confirm("Replace?", "Text", "Replace", "Cancel");
    defaultDialogMetrics().accentDefaultButton = false;
    EXPECT_TRUE(d->accentDefaultButton) << "copied when the dialog is built";
    // The button colours are worked out again when the look changes, so a look set after
    // construction still counts.
    d->setLookAndFeel(&look);
    EXPECT_EQ(d->button(1)->findColour(juce::TextButton::buttonColourId), accent);
    // Black text on an accent with a perceived brightness of 0.5 or more, white on a darker one,
    // so the label stays readable on either.
    EXPECT_EQ(d->button(1)->findColour(juce::TextButton::textColourOffId),
              (accent.getPerceivedBrightness() >= 0.5f ? juce::Colours::black : juce::Colours::white).withAlpha(0.9f));
    EXPECT_EQ(d->closeGlyph().glyphColour, look.findColour(juce::Label::textColourId));

    auto destructive = Dialog::confirmDestructive("Delete?", "Text", "Delete", "Cancel");
    // Set after construction and picked up with the look on the next line.
    destructive->destructiveColour = juce::Colour(0xffaa2222);
    destructive->setLookAndFeel(&look);
    auto* button = destructive->button(1);
    EXPECT_EQ(button->findColour(juce::TextButton::buttonColourId), juce::Colour(0xffaa2222));
    EXPECT_EQ(button->findColour(juce::TextButton::buttonOnColourId), juce::Colour(0xffaa2222).brighter(0.15f));
    EXPECT_EQ(button->findColour(juce::TextButton::textColourOffId), juce::Colours::white);
    // Only the destructive button gets a colour of its own; cancel keeps what the look gives it.
    EXPECT_FALSE(destructive->button(0)->isColourSpecified(juce::TextButton::buttonColourId));

    // The dialogs let go of the look while it still exists, since setLookAndFeel does not take
    // ownership.
    d->setLookAndFeel(nullptr);
    destructive->setLookAndFeel(nullptr);
    // The default look outlives this test, so the typeface set on it here is what later tests
    // measure text with.
    juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(regularTypeface());
}

TEST_F(DialogTest, LookSuppliesButtonsFontsAndBackground)
{
    // A reference to the shared look, not a copy. The functions installed below capture locals of
    // this test, so they must not be called after it; the fixture puts the saved look back before
    // the next test builds a dialog.
    auto& look = defaultDialogMetrics();
    std::vector<std::tuple<juce::String, bool, bool>> made;
    look.makeButton = [&](const juce::String& label, bool isDefault, bool isDestructive)
    {
        made.emplace_back(label, isDefault, isDestructive);
        // The factory may decline: the dialog then makes a plain text button.
        return label == "Cancel" ? nullptr : std::make_unique<juce::TextButton>(label);
    };
    int backgrounds = 0;
    look.paintBackground = [&](juce::Graphics&, const juce::Component&) { ++backgrounds; };

    auto d = Dialog::confirmDestructive("Delete?", "Text", "Delete", "Cancel");
    using Made = std::tuple<juce::String, bool, bool>;
    // The factory is asked once for each button, in button order. Delete counts as destructive and
    // not as default, in line with Return doing nothing on such a dialog.
    EXPECT_EQ(made, (std::vector<Made>{{"Cancel", false, false}, {"Delete", false, true}}));
    ASSERT_NE(d->button(0), nullptr);
    // The factory returned null for this label, so this is the plain button made by the dialog.
    EXPECT_EQ(d->button(0)->getButtonText(), "Cancel");

    layOut(*d);
    test::paintComponent(*d, juce::Colours::black);
    EXPECT_EQ(backgrounds, 1);
}
TEST_F(DialogTest, CardAndCloseGlyphPaintAsDesigned)
{
    juce::Component panel;
    panel.setSize(200, 100);
    // Paints the card over black, so anything the card leaves uncovered stays black and can be
    // told from its fill.
    const auto card = [&panel](juce::Colour fill, juce::Colour outline)
    {
        auto image = test::canvas(200, 100, juce::Colours::black);
        juce::Graphics g(image);
        paintCard(g, panel, fill, outline);
        return image;
    };
    // The fill is the colour as given: a white card hides the black behind it, up to its rounded corners.
    const auto filled = card(juce::Colours::white, juce::Colours::black);
    for (const auto& [x, y] : {std::pair{188, 10}, std::pair{12, 90}, std::pair{100, 50}})
        EXPECT_EQ(filled.getPixelAt(x, y), juce::Colours::white) << x << "," << y;
    EXPECT_EQ(filled.getPixelAt(0, 0), juce::Colours::black) << "rounded corners";
    // The outline: two pixels along the edge, brighter at the top-right corner than at the bottom-left one.
    const auto outlined = card(juce::Colours::black, juce::Colours::white);
    // Both samples lie inside the two-pixel outline: row 1 at the top, in the right half, and row
    // 98 of 100 at the bottom, in the left half.
    const float topRight = outlined.getPixelAt(150, 1).getBrightness();
    const float bottomLeft = outlined.getPixelAt(50, 98).getBrightness();
    EXPECT_GT(topRight, bottomLeft + 0.1f);
    EXPECT_GT(bottomLeft, 0.08f);
    EXPECT_EQ(outlined.getPixelAt(100, 4), juce::Colours::black) << "two pixels thick";
    EXPECT_EQ(outlined.getPixelAt(100, 50), juce::Colours::black);

    GlyphCloseButton close;
    close.setSize(30, 30);
    close.glyphColour = juce::Colours::white;
    // Calls paintButton with the highlight flag directly, so no real mouse is needed. The pixel at
    // the centre is where the strokes of the cross meet; the one at 2, 2 lies near the corner, off
    // the cross, and shows only the square behind it.
    const auto glyph = [&](bool highlighted)
    {
        auto shot = test::canvas(30, 30, juce::Colours::black);
        juce::Graphics g(shot);
        close.paintButton(g, highlighted, false);
        return std::pair{shot.getPixelAt(15, 15), shot.getPixelAt(2, 2)};
    };
    const auto [idleCross, idleCorner] = glyph(false);
    const auto [hotCross, hotCorner] = glyph(true);
    EXPECT_GT(hotCross.getBrightness(), idleCross.getBrightness() + 0.2f) << "the cross brightens under the mouse";
    EXPECT_EQ(idleCorner, juce::Colours::black);
    EXPECT_GT(hotCorner.getBrightness(), 0.05f) << "a soft square shows under the mouse";
    // Without keyboard focus, a click on the close button does not take the keyboard away from a
    // text field.
    EXPECT_FALSE(close.getWantsKeyboardFocus());
}
} // namespace
} // namespace halvek
