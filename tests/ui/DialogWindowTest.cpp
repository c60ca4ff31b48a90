#include "support/RealWindow.h"
#include "ui/DialogFixtures.h"
#include "ui/DrawingProbe.h"

#include "ui/LookAndFeel.h"
#include "ui/Palette.h"
#include "ui/Typefaces.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halvek
{
namespace
{
using test::ResultProbe;

// An editor-sized window with the program's look, its dialog layer, and dialogs shown over it.
class DialogWindowTest : public ::testing::Test
{
protected:
    DialogWindowTest()
    {
        juce::MessageManager::getInstance();
        look.setTheme(themeFromPalette(embeddedPaletteText()));
        editor.setLookAndFeel(&look);
    }
    ~DialogWindowTest() override
    {
        editor.setLookAndFeel(nullptr);
        juce::LookAndFeel::getDefaultLookAndFeel().setDefaultSansSerifTypeface(regularTypeface());
    }

    // Shows the editor in a real window that has the keyboard, as after a person's click on it.
    bool openWindow()
    {
        window = std::make_unique<test::RealWindow>(editor);
        return window->waitUntilDrawn() && window->focus();
    }

    // Sends a key as the window system would: to the window's peer, which hands it to the focused component.
    void press(int keyCode)
    {
        auto* peer = editor.getPeer();
        ASSERT_NE(peer, nullptr);
        peer->handleKeyPress(juce::KeyPress(keyCode));
    }

    test::ScopedDialogState state;
    LookAndFeel look;
    test::TestEditor editor{1000, 630, juce::Colour(0xff2f5f8f)};
    std::unique_ptr<test::RealWindow> window;
};

TEST_F(DialogWindowTest, ConfirmationOverTheEditorAsTheScreenShowsIt)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());

    ResultProbe probe;
    auto dialog =
        Dialog::confirm("Replace preset?", "A preset named Groove already exists. Replace it?", "Replace", "Cancel");
    auto* d = dialog.get();
    Dialog::showOverlay(&editor, std::move(dialog), probe.callback());
    ASSERT_TRUE(window->waitUntilDrawn());
    ASSERT_DOUBLE_EQ(window->displayScale(), 1.0);

    EXPECT_TRUE(d->button(1)->hasKeyboardFocus(false)) << "the default button takes the keyboard";
    const auto card = d->getBounds();
    EXPECT_EQ(card.getCentre(), juce::Point<int>(500, 315));

    const auto shot = window->screenshot();
    const auto painted = test::paintComponent(editor, juce::Colours::magenta);
    ASSERT_EQ(shot.getBounds(), painted.getBounds());

    const auto dimmed = juce::Colour(0xff2f5f8f).overlaidWith(juce::Colours::black.withAlpha(0.65f));
    for (const auto p : {juce::Point<int>(3, 3), juce::Point<int>(996, 626), juce::Point<int>(card.getX() - 4, 315)})
        EXPECT_TRUE(test::near(shot.getPixelAt(p.x, p.y), dimmed, 2))
            << p.toString() << ": " << shot.getPixelAt(p.x, p.y).toDisplayString(false);
    // The card: the look's background, opaque over the dimmed editor.
    const auto inCard = shot.getPixelAt(card.getX() + 10, card.getCentreY());
    EXPECT_TRUE(test::near(inCard, painted.getPixelAt(card.getX() + 10, card.getCentreY()), 2))
        << inCard.toDisplayString(false);
    const auto fill = look.findColour(juce::ResizableWindow::backgroundColourId);
    EXPECT_TRUE(test::near(inCard, dimmed.overlaidWith(fill), 2)) << inCard.toDisplayString(false);
    EXPECT_FALSE(test::near(inCard, dimmed, 4)) << "the card shows";

    // Both buttons, their labels included, show on screen as the headless paint drew them.
    for (int i = 0; i < 2; ++i)
    {
        const auto area = d->button(i)->getBounds() + card.getPosition();
        int differing = 0, inked = 0;
        const auto face = shot.getPixelAt(area.getX() + 6, area.getCentreY());
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                differing += test::near(shot.getPixelAt(x, y), painted.getPixelAt(x, y), 2) ? 0 : 1;
                inked += test::near(shot.getPixelAt(x, y), face, 40) ? 0 : 1;
            }
        EXPECT_LE(differing, area.getWidth() * area.getHeight() / 100) << d->buttonSpecs[(size_t)i].label;
        EXPECT_GT(inked, 30) << d->buttonSpecs[(size_t)i].label << " shows its label";
    }

    // Escape, as the window system delivers it, cancels; the overlay goes and the layer hides.
    press(juce::KeyPress::escapeKey);
    ASSERT_TRUE(test::pumpUntil([&] { return editor.layer.getNumChildComponents() == 0; }));
    EXPECT_FALSE(editor.layer.isVisible());
    ASSERT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.result->role, 1);
    ASSERT_TRUE(window->waitUntilDrawn());
    EXPECT_TRUE(test::near(window->screenshot().getPixelAt(3, 3), juce::Colour(0xff2f5f8f), 2)) << "no dimming left";
}

TEST_F(DialogWindowTest, NamePromptFocusesItsFieldWithTheTextSelected)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());

    ResultProbe probe;
    auto dialog = Dialog::nameEntry("Save preset", "Name the preset.", "Groove 7", "Save", "Cancel", 24);
    auto* field = dialog->textField();
    Dialog::showOverlay(&editor, std::move(dialog), probe.callback());
    ASSERT_TRUE(test::pumpUntil([&] { return field->hasKeyboardFocus(false); }, 2000));
    EXPECT_EQ(field->getHighlightedRegion(), juce::Range<int>(0, 8));

    // Typing replaces the selection; Return presses the default button.
    test::pumpMessages(30); // a person types a moment later
    for (const auto c : juce::String("Fill"))
        EXPECT_TRUE(editor.getPeer()->handleKeyPress(juce::KeyPress(c, {}, c)));
    EXPECT_EQ(field->getText(), "Fill");
    press(juce::KeyPress::returnKey);
    ASSERT_TRUE(test::pumpUntil([&] { return probe.calls > 0; }));
    EXPECT_EQ(probe.result->index, 1);
    EXPECT_TRUE(probe.result->accepted);
    EXPECT_EQ(probe.result->text, "Fill");
}

TEST_F(DialogWindowTest, DestructiveConfirmationSwallowsReturn)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());

    ResultProbe probe;
    Dialog::showOverlay(&editor, Dialog::confirmDestructive("Delete preset?", "It goes for good.", "Delete", "Cancel"),
                        probe.callback());
    test::pumpMessages(50);
    press(juce::KeyPress::returnKey);
    test::pumpMessages(50);
    EXPECT_EQ(probe.calls, 0);
    EXPECT_EQ(editor.layer.getNumChildComponents(), 1) << "the dialog stays open";
    press(juce::KeyPress::escapeKey);
    ASSERT_TRUE(test::pumpUntil([&] { return probe.calls > 0; }));
    EXPECT_EQ(probe.result->index, 0);
    EXPECT_EQ(probe.result->role, 1);
}
// A menu's own window takes the keyboard while its row opens a dialog; when the editor's window gets the keyboard
// back, the window system hands it to the component that had it before, the one that opened the menu. The dialog
// takes it back, so that Escape, as the window system delivers it, still reaches the dialog.
TEST_F(DialogWindowTest, ADialogTakesTheKeyboardBackFromTheComponentThatOpenedItsMenu)
{
    TAVU_NEED_WINDOW_SYSTEM();
    juce::TextButton opener("Settings");
    opener.setWantsKeyboardFocus(true);
    opener.setBounds(10, 10, 80, 24);
    editor.addAndMakeVisible(opener);
    ASSERT_TRUE(openWindow());
    opener.grabKeyboardFocus();
    ASSERT_TRUE(opener.hasKeyboardFocus(false));
    auto* peer = editor.getPeer();
    ASSERT_NE(peer, nullptr);

    peer->handleFocusLoss(); // the menu's window has the keyboard
    ResultProbe probe;
    auto dialog = Dialog::confirm("Replace preset?", "Replace it?", "Replace", "Cancel");
    auto* d = dialog.get();
    Dialog::showOverlay(&editor, std::move(dialog), probe.callback());
    peer->handleFocusGain(); // the menu's window has gone
    EXPECT_TRUE(opener.hasKeyboardFocus(false)) << "the window gave it to the opener";

    ASSERT_TRUE(test::pumpUntil([&] { return d->hasKeyboardFocus(true); }, 2000)) << "the dialog has it back";
    press(juce::KeyPress::escapeKey);
    ASSERT_TRUE(test::pumpUntil([&] { return probe.calls > 0; }));
    EXPECT_EQ(probe.result->role, 1);
    editor.removeChildComponent(&opener);
}
// The window gets the keyboard back and the first key in the same breath: the key reaches the overlay before it
// has handed the keyboard to its dialog. The key goes into the dialog's field all the same, so a name typed right
// away keeps its first letter.
TEST_F(DialogWindowTest, TheFirstKeyTypedAsTheWindowGetsTheKeyboardBackReachesTheField)
{
    TAVU_NEED_WINDOW_SYSTEM();
    juce::TextButton opener("Presets");
    opener.setWantsKeyboardFocus(true);
    opener.setBounds(10, 10, 80, 24);
    editor.addAndMakeVisible(opener);
    ASSERT_TRUE(openWindow());
    opener.grabKeyboardFocus();
    auto* peer = editor.getPeer();
    ASSERT_NE(peer, nullptr);

    peer->handleFocusLoss(); // the preset menu's window has the keyboard
    ResultProbe probe;
    Dialog::showOverlay(&editor, Dialog::nameEntry("Save Preset", "Preset name:", "Default", "Save", "Cancel", 64),
                        probe.callback());
    test::pumpMessages(50);
    peer->handleFocusGain(); // the menu's window has gone, and the first key comes with the keyboard
    for (const juce::juce_wchar c : juce::String("My"))
        peer->handleKeyPress(juce::KeyPress((int)c, juce::ModifierKeys(), c));
    test::pumpMessages(50);
    peer->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(test::pumpUntil([&] { return probe.calls > 0; }));
    EXPECT_EQ(probe.result->text, "My");
    editor.removeChildComponent(&opener);
}
} // namespace
} // namespace halvek
