/*
 * Drives a whole drum editor in a window on the real desktop and checks what it shows and how it
 * treats the mouse, keys, menus and dialogs. Each test calls openWindow first, which fills the
 * processor, editor and window that the click, key and menu helpers then use. Input goes through
 * the window's peer or the real pointer. Since many effects arrive as messages, the tests pump
 * messages until a condition holds. Some tests stop a timer so that only their own calls run its
 * work.
 */
#include "support/RealWindow.h"
#include "ui/DialogFixtures.h"
#include "ui/DrawingProbe.h"
#include "ui/EditorFixture.h"

#include "ui/Dialog.h"
#include "ui/PopupMenus.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvek::test
{
namespace
{
// Records every value a parameter takes, from any thread.
class ValueWatch : public juce::AudioProcessorParameter::Listener
{
public:
    explicit ValueWatch(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
    // The parameter must outlive the watch, so tests declare the watch as a local while the
    // fixture holds the processor.
    ~ValueWatch() override { parameter.removeListener(this); }
    void parameterValueChanged(int, float value) override
    {
        const juce::ScopedLock hold(lock);
        values.push_back(value);
    }
    void parameterGestureChanged(int, bool) override {}
    // Returns a copy made under the lock, so the caller can read it while further values arrive.
    std::vector<float> seen()
    {
        const juce::ScopedLock hold(lock);
        return values;
    }

private:
    juce::AudioProcessorParameter& parameter;
    juce::CriticalSection lock;
    std::vector<float> values;
};

// The drum editor of a design size of 1000 x 630 at scale 1, in a real window at (40, 40) that has the keyboard.
class DrumEditorWindowTest : public testing::Test
{
protected:
    DrumEditorWindowTest() { juce::MessageManager::getInstance(); }
    // Menus are dismissed while the editor still exists, with 30 ms of messages for them to close.
    // The button is released last because a failed ASSERT may have left a test with it held down.
    ~DrumEditorWindowTest() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages(30);
        pressButton(false);
    }

    // True only when the size is right, the window has been drawn and it has the focus. The height
    // of 688 is the design's 630 plus a header of 36 and a footer of 22. The scale is set before
    // the editor is made.
    bool openWindow(juce::AudioProcessor::WrapperType wrapper = juce::AudioProcessor::wrapperType_VST3)
    {
        processor = makeProcessor(wrapper);
        processor->pluginState().skinScale.set(1.0f);
        editor = std::make_unique<ProductEditor>(*processor, 1000, 630);
        editor->finishOpening();
        window = std::make_unique<RealWindow>(*editor);
        return editor->getWidth() == 1000 && editor->getHeight() == 688 && window->waitUntilDrawn() && window->focus();
    }

    // A click as the window system hands it to the window: button down and up at a point of a component.
    bool clickOn(juce::Component& c, juce::Point<int> p)
    {
        // There is no peer unless the editor is on the desktop; the click then counts as failed.
        auto* peer = editor->getPeer();
        return peer != nullptr &&
               clickThroughPeer(peer->getComponent(), peer->getComponent().getLocalPoint(&c, p).toFloat());
    }

    // The space bar as the window system hands it to the window, which gives it to the focused component.
    void pressSpace()
    {
        ASSERT_NE(editor->getPeer(), nullptr);
        editor->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::spaceKey, {}, ' '));
    }

    // A menu of the header's fader: below it, or where the mouse is.
    void showMenu(bool atMouse = false)
    {
        juce::PopupMenu menu;
        menu.addItem(1, "Studio");
        menu.addItem(2, "Jazz");
        menu.addItem(3, "Rock");
        // The callback stores the choice in the fixture, where a test can wait for it.
        halvek::detail::showMenu(menu, editor->headerBar().masterSlider(), atMouse,
                                 [this](int chosen) { result = chosen; });
        ASSERT_TRUE(pumpUntil([] { return test::shownMenuWindows().size() == 1; }));
    }

    ScopedDefaultTypeface typeface;
    ScopedDialogState dialogState;
    PrivateSettings settings;
    // Members are destroyed in reverse order: the window first, then the editor it shows, then the
    // processor the editor refers to.
    std::unique_ptr<EditorProcessor> processor;
    std::unique_ptr<ProductEditor> editor;
    std::unique_ptr<RealWindow> window;
    // -1 means no menu has answered yet. It differs from 0, a dismissed menu, and from the item
    // ids 1 to 3.
    int result = -1;
};

TEST_F(DrumEditorWindowTest, TheScreenShowsTheHeaderBandThePlaceholderCanvasAndTheFooter)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    ASSERT_DOUBLE_EQ(window->displayScale(), 1.0);
    // With the timer stopped, no editor tick can change the picture between the screenshot and the
    // repaint it is compared with.
    editor->stopTimer();
    ASSERT_TRUE(window->waitUntilDrawn());

    const auto shot = window->screenshot();
    ASSERT_EQ(shot.getWidth(), 1000);
    ASSERT_EQ(shot.getHeight(), 688);
    const auto background = editor->editorLook().findColour(juce::ResizableWindow::backgroundColourId);
    for (const int x : {10, 500, 900})
    {
        SCOPED_TRACE(x);
        EXPECT_TRUE(near(shot.getPixelAt(x, 0), juce::Colour(0xff26272b), 2)) << "the header band";
        EXPECT_TRUE(near(shot.getPixelAt(x, 35), juce::Colours::black, 0));
        // Rows 36 and 665 are the canvas's first and last: 36 + 630 - 1 = 665. An offset of one
        // pixel at either band would show here.
        for (const int y : {36, 350, 665})
            EXPECT_TRUE(near(shot.getPixelAt(x, y), background, 1)) << "the canvas at " << y;
        EXPECT_TRUE(near(shot.getPixelAt(x, 666), juce::Colours::black, 0)) << "the footer band";
        EXPECT_TRUE(near(shot.getPixelAt(x, 686), juce::Colour(0xff141517), 3));
    }

    // The screen shows what the editor paints.
    const auto painted = paintComponent(*editor, juce::Colours::magenta);
    // Counts over all 688,000 pixels and checks once, so a mismatch gives one failure instead of
    // thousands.
    int differing = 0;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            differing += near(shot.getPixelAt(x, y), painted.getPixelAt(x, y), 2) ? 0 : 1;
    EXPECT_EQ(differing, 0);
}

TEST_F(DrumEditorWindowTest, APressOnAnotherWindowClosesAnOpenMenuWithinOnePoll)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    // Starts at x = 1060, clear of the editor's window, which ends at 40 + 1000 = 1040. The
    // pointer later rests at its centre, (1160, 750).
    ForeignWindow host({1060, 600, 200, 300});
    ASSERT_TRUE(host.waitUntilShown());

    auto& dismisser = editor->menuDismisser();
    EXPECT_EQ(dismisser.getTimerInterval(), 33) << "it polls at 30 Hz";
    dismisser.stopTimer(); // the test runs its polls

    // The mouse rests on the host's window while the menu opens, so the menu never saw it.
    ASSERT_TRUE(movePointer({1160, 750}));
    showMenu();
    // This poll runs with the menu open and the button up, so the poll after the press is the
    // first to find it down.
    dismisser.timerCallback();

    ASSERT_TRUE(pressButton(true));
    // No poll runs in these 150 ms, so whatever closes the menu afterwards is the poll and not the
    // framework.
    pumpMessages(150);
    ASSERT_EQ(test::shownMenuWindows().size(), 1u) << "the framework alone keeps its menu open";
    dismisser.timerCallback();
    EXPECT_TRUE(pumpUntil([] { return test::shownMenuWindows().empty(); }, 2000))
        << "one poll after the press closes it";
    EXPECT_TRUE(pumpUntil([this] { return result == 0; }, 2000)) << "dismissed, nothing chosen";
    ASSERT_TRUE(pressButton(false));
    dismisser.timerCallback();
}

TEST_F(DrumEditorWindowTest, APressInsideTheMenuKeepsItOpen)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    auto& dismisser = editor->menuDismisser();
    dismisser.stopTimer();

    // Opened where the mouse is, beside the editor's window.
    ASSERT_TRUE(movePointer({1120, 300}));
    showMenu(true);
    const auto menuArea = test::shownMenuWindows()[0]->getScreenBounds();
    // A point 8 pixels in from the right edge and 12 up from the bottom, which falls on the last
    // item.
    const juce::Point<int> lastRow(menuArea.getRight() - 8, menuArea.getBottom() - 12);
    ASSERT_FALSE(juce::Rectangle<int>(40, 40, 1000, 688).contains(lastRow))
        << "the point pressed lies outside the editor's window: " << menuArea.toString();
    dismisser.timerCallback();

    ASSERT_TRUE(movePointer(lastRow));
    pumpMessages(150);
    ASSERT_TRUE(pressButton(true));
    dismisser.timerCallback();
    pumpMessages(150);
    // Counted before the button is released, since letting go over an item can choose it and close
    // the menu.
    EXPECT_EQ(test::shownMenuWindows().size(), 1u) << "a press on the menu's own window keeps it";
    ASSERT_TRUE(pressButton(false));
}

TEST_F(DrumEditorWindowTest, SpaceTogglesTheGroovePlayerInTheStandaloneWindowUnlessATextFieldTakesIt)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow(juce::AudioProcessor::wrapperType_Standalone));
    // Recording every value matters here: the player stops again by itself, so reading the
    // parameter now and then could miss the moment it was 1.
    ValueWatch watch(*processor->parameters().groovePlay);
    pressSpace();
    EXPECT_TRUE(pumpUntil([&watch] { return ! watch.seen().empty(); }, 2000));
    ASSERT_FALSE(watch.seen().empty());
    // Takes the first value, not the latest, because the stop may already have added a 0.
    EXPECT_EQ(watch.seen().front(), 1.0f) << "the groove player starts";

    // With no groove loaded the processor's tick stops the player again.
    auto& groovePlay = static_cast<juce::AudioProcessorParameter&>(*processor->parameters().groovePlay);
    // Once the value is back at 0, a second toggle would have to add a new value, which the count
    // taken below would reveal.
    ASSERT_TRUE(pumpUntil([&groovePlay] { return groovePlay.getValue() == 0.0f; }, 2000));

    juce::TextEditor field;
    field.setBounds(100, 100, 200, 24);
    editor->addAndMakeVisible(field);
    field.grabKeyboardFocus();
    ASSERT_TRUE(pumpUntil([&field] { return field.hasKeyboardFocus(false); }, 2000));
    const auto before = watch.seen().size();
    pressSpace();
    EXPECT_TRUE(pumpUntil([&field] { return field.getText() == " "; }, 2000));
    // The space is already in the field; the extra time would let a late toggle show up in the
    // count.
    pumpMessages(100);
    EXPECT_EQ(watch.seen().size(), before) << "the text field takes the space";
    editor->removeChildComponent(&field);
}

TEST_F(DrumEditorWindowTest, APlugInWindowNeverTakesTheSpaceBar)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow(juce::AudioProcessor::wrapperType_VST3));
    ValueWatch watch(*processor->parameters().groovePlay);
    pressSpace();
    // Nothing can be waited for when nothing should happen, so the test allows a fixed 300 ms for
    // a wrong toggle to arrive.
    pumpMessages(300);
    EXPECT_TRUE(watch.seen().empty());
}

TEST_F(DrumEditorWindowTest, ALatePressIsLoggedAndAClickElsewhereEndsTyping)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    // Stopped before the clock moves, because a tick at the new time would close the gap. The last
    // tick saw 1000 and the press comes at 1800, hence the 800 ms in the log.
    editor->stopTimer();
    processor->advance(800);

    juce::TextEditor field;
    field.setBounds(100, 100, 200, 24);
    editor->addAndMakeVisible(field);
    field.grabKeyboardFocus();
    ASSERT_TRUE(pumpUntil([&field] { return field.hasKeyboardFocus(false); }, 2000));

    ASSERT_TRUE(clickOn(field, {20, 12}));
    EXPECT_TRUE(field.hasKeyboardFocus(false)) << "a click in the field keeps it";
    const auto tag = "[" + juce::String(processor->instanceNumber()) + "] ";
    // StringArray::contains compares whole entries, so the instance number and the wording must
    // match exactly.
    EXPECT_TRUE(logTexts(*processor).contains(tag + "mouse down, 800 ms after the last editor tick"));

    ASSERT_TRUE(clickOn(editor->placeholderCanvas(), {500, 400}));
    EXPECT_TRUE(pumpUntil([&field] { return ! field.hasKeyboardFocus(false); }, 2000)) << "a click elsewhere ends it";
    editor->removeChildComponent(&field);
}

TEST_F(DrumEditorWindowTest, WithItsLastDialogGoneTheLayerLetsEveryClickThrough)
{
    TAVU_NEED_WINDOW_SYSTEM();
    ASSERT_TRUE(openWindow());
    int clicks = 0;
    juce::TextButton behind("Behind");
    behind.onClick = [&clicks] { ++clicks; };
    behind.setBounds(400, 300, 200, 40);
    editor->addAndMakeVisible(behind);
    // A newly added child lies on top of its siblings, so the layer has to be raised above the
    // button or the button would take the first click.
    editor->raiseDialogLayer();

    ResultProbe probe;
    Dialog::showOverlay(&behind, Dialog::info("Kit missing", "The kit could not be found.", "OK"), probe.callback());
    ASSERT_TRUE(pumpUntil([this] { return editor->dialogs().isVisible(); }));
    ASSERT_TRUE(clickOn(behind, {5, 20}));
    EXPECT_EQ(clicks, 0) << "the dialog's overlay takes the click";

    ASSERT_NE(editor->getPeer(), nullptr);
    editor->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpUntil([&probe] { return probe.calls == 1; }));
    // The answer and the hiding of the layer are awaited separately; a click sent before the layer
    // is hidden could still land on it.
    ASSERT_TRUE(pumpUntil([this] { return ! editor->dialogs().isVisible(); }));
    ASSERT_TRUE(clickOn(behind, {5, 20}));
    // Exactly one: the second click arrives, and the one the overlay took is not delivered late.
    EXPECT_EQ(clicks, 1);
    editor->removeChildComponent(&behind);
}
} // namespace
} // namespace halvek::test
