/*
 * Tests the overlay that dims a host, holds a dialog or other content in its centre and blocks the
 * rest of the window while it is modal. Most tests present content on a TestEditor, or on the
 * layer inside it, then resize, press, delete or paint and look at the component tree. Results and
 * deletion can arrive through the message loop, so those tests pump messages before they count
 * calls. The last two tests cover the search for a host and the scaling of the layer.
 */
#include "ui/DialogFixtures.h"
#include "ui/DrawingProbe.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
using test::ResultProbe;
using test::TestEditor;

class DialogOverlayTest : public ::testing::Test
{
protected:
    DialogOverlayTest() { juce::MessageManager::getInstance(); }

    // The overlay the layer holds on top; null when none.
    static DialogOverlay* topOverlay(juce::Component& layer)
    {
        // The last child is the front one in juce's order. A front child of another type also
        // gives null, through the cast.
        const int n = layer.getNumChildComponents();
        return n > 0 ? dynamic_cast<DialogOverlay*>(layer.getChildComponent(n - 1)) : nullptr;
    }

    static juce::MouseEvent pressAt(juce::Component& c, juce::Point<float> p)
    {
        // The current and the pressed position are both p, in the coordinates of c, with one click
        // and no drag. Handing the event straight to mouseDown skips the desktop's hit testing and
        // its modal filter, so only the overlay's own decision is tested.
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                &c, &c, now, p, now, 1, false);
    }

    test::ScopedDialogState state;
};

TEST_F(DialogOverlayTest, DialogIsSizedCentredAndFollowsTheHostSize)
{
    TestEditor editor;
    auto dialog = Dialog::confirm("Replace preset?", "A preset of that name exists.", "Replace", "Cancel");
    // Ownership moves into showOverlay below, so the plain pointer is taken first; it is valid
    // only as long as the overlay lives.
    auto* d = dialog.get();
    Dialog::showOverlay(&editor, std::move(dialog), {});

    auto* overlay = topOverlay(editor.layer);
    ASSERT_NE(overlay, nullptr) << "the editor's presentation puts dialogs on its layer";
    EXPECT_TRUE(editor.layer.isVisible());
    EXPECT_EQ(overlay->getBounds(), editor.layer.getLocalBounds());
    EXPECT_EQ(d->getParentComponent(), overlay);
    EXPECT_TRUE(overlay->isCurrentlyModal(false));
    EXPECT_EQ(d->getWidth(), d->preferredWidth() + 2 * d->metrics.padding);
    // The editor is 1000 by 630, so its centre is 500, 315.
    EXPECT_EQ(d->getBounds().getCentre(), juce::Point<int>(500, 315));

    // The size passes down the chain: the editor's resized sets the layer's bounds, the overlay
    // fills the layer, and the dialog is centred again at 350, 250.
    editor.setSize(700, 500);
    EXPECT_EQ(overlay->getBounds(), juce::Rectangle<int>(0, 0, 700, 500));
    EXPECT_EQ(d->getBounds().getCentre(), juce::Point<int>(350, 250));

    // The dialog's metrics changed after the fact take effect at the next layout.
    d->metrics.buttonHeight = 50;
    // One pixel more is enough to cause a layout; setting the same size again would not call
    // resized.
    editor.setSize(701, 500);
    EXPECT_EQ(d->button(0)->getHeight(), 50);
}

TEST_F(DialogOverlayTest, EndingTheDialogRemovesOverlayOnce)
{
    TestEditor editor;
    ResultProbe probe;
    auto dialog = Dialog::confirm("Replace?", "Text", "Replace", "Cancel");
    auto* d = dialog.get();
    Dialog::showOverlay(&editor, std::move(dialog), probe.callback());
    // A SafePointer turns null when its component is deleted, which lets the test wait for the
    // deletion without touching freed memory.
    juce::Component::SafePointer<juce::Component> overlay(topOverlay(editor.layer));
    ASSERT_NE(overlay.getComponent(), nullptr);

    d->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    d->keyPressed(juce::KeyPress(juce::KeyPress::returnKey)); // a second press before the overlay has gone
    ASSERT_TRUE(test::pumpUntil([&] { return overlay == nullptr; }));
    EXPECT_EQ(probe.calls, 1);
    // Index 1 is the accepting button; the cancel button comes first, at 0.
    EXPECT_EQ(probe.result->index, 1);
    EXPECT_EQ(editor.layer.getNumChildComponents(), 0);
}

TEST_F(DialogOverlayTest, DeletingTheHostDeletesOverlayAndDialogWithoutAResult)
{
    auto editor = std::make_unique<TestEditor>();
    ResultProbe probe;
    auto dialog = Dialog::info("Note", "Text", "OK");
    juce::Component::SafePointer<juce::Component> d(dialog.get());
    Dialog::showOverlay(editor.get(), std::move(dialog), probe.callback());
    juce::Component::SafePointer<juce::Component> overlay(topOverlay(editor->layer));
    ASSERT_NE(overlay.getComponent(), nullptr);

    editor.reset();
    EXPECT_EQ(overlay.getComponent(), nullptr) << "deleted at once, not left to the modal manager";
    EXPECT_EQ(d.getComponent(), nullptr);
    // Gives a late modal callback the chance to arrive before the calls are counted; without the
    // pump a stray result could go unnoticed.
    test::pumpMessages(20);
    EXPECT_EQ(probe.calls, 0);
    EXPECT_EQ(juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}

TEST_F(DialogOverlayTest, NoTargetDropsTheDialogSilently)
{
    ResultProbe probe;
    auto dialog = Dialog::info("Note", "Text", "OK");
    juce::Component::SafePointer<juce::Component> d(dialog.get());
    Dialog::showOverlay(nullptr, std::move(dialog), probe.callback());
    EXPECT_EQ(d.getComponent(), nullptr);
    EXPECT_EQ(probe.calls, 0);
    // The same rule one level down: with no host, present returns null, so callers have to check
    // the pointer before they use it.
    EXPECT_EQ(DialogOverlay::present(nullptr, std::make_unique<juce::Component>(), {}, {}, {}), nullptr);
}

TEST_F(DialogOverlayTest, OutsideClicksDismissOnlyWhenAsked)
{
    TestEditor editor;
    int dismissed = 0;
    auto card = std::make_unique<juce::Component>();
    card->setSize(200, 100);
    // The second option turns on dismissal by outside clicks. The card is centred in 1000 by 630:
    // x is (1000 - 200) / 2 = 400 and y is (630 - 100) / 2 = 265, which puts its right edge at 600
    // and its bottom edge at 365.
    auto* cardOverlay = DialogOverlay::present(&editor.layer, std::move(card), {0.65f, true}, {}, [&] { ++dismissed; });
    ASSERT_NE(cardOverlay, nullptr);
    EXPECT_EQ(cardOverlay->getContent()->getBounds(), juce::Rectangle<int>(400, 265, 200, 100));

    struct Case
    {
        juce::Point<float> at;
        int dismissals;
    };
    // Left and top edges belong to the content, right and bottom ones do not.
    for (const auto c : {Case{{10.0f, 10.0f}, 1}, Case{{400.0f, 265.0f}, 0}, Case{{599.0f, 364.0f}, 0},
                         Case{{600.0f, 300.0f}, 1}, Case{{450.0f, 365.0f}, 1}})
    {
        // A dismissal only runs the callback; the overlay stays where it is, so one overlay serves
        // all the cases and the count starts again for each.
        dismissed = 0;
        cardOverlay->mouseDown(pressAt(*cardOverlay, c.at));
        EXPECT_EQ(dismissed, c.dismissals) << c.at.toString();
    }
    // Deleting a component takes it out of its parent, so the front child found below is the
    // dialog's overlay.
    delete cardOverlay;

    // A dialog keeps the default options: the dimmed area ignores clicks.
    ResultProbe probe;
    Dialog::showOverlay(&editor, Dialog::info("Note", "Text", "OK"), probe.callback());
    auto* dialogOverlay = topOverlay(editor.layer);
    ASSERT_NE(dialogOverlay, nullptr);
    dialogOverlay->mouseDown(pressAt(*dialogOverlay, {5.0f, 5.0f}));
    test::pumpMessages(10);
    EXPECT_EQ(probe.calls, 0);
    EXPECT_EQ(topOverlay(editor.layer), dialogOverlay);
}

TEST_F(DialogOverlayTest, OnlyTheWindowsResizersPassTheModalState)
{
    juce::ResizableWindow window("w", false);
    window.setSize(400, 300);
    TestEditor editor(400, 300);
    auto* content = &editor;
    // The window does not own the editor, which lives on the stack, so it must let go of it at the
    // end instead of deleting it.
    window.setContentNonOwned(content, false);
    juce::ResizableCornerComponent corner(&window, nullptr);
    juce::ResizableBorderComponent border(&window, nullptr);
    juce::Component other;
    window.addChildComponent(corner);
    window.addChildComponent(border);
    window.addChildComponent(other);
    juce::Component elsewhere;
    // A resizer of the right type under another parent, to show that the type alone does not let a
    // component through.
    juce::ResizableCornerComponent elsewhereCorner(&elsewhere, nullptr);
    elsewhere.addChildComponent(elsewhereCorner);

    // While the overlay is modal, juce asks it which other components may still receive events.
    // The window itself and the resizers directly on it may, so the window can be resized under an
    // open dialog; its content, other children and null may not.
    auto* overlay = DialogOverlay::present(content, std::make_unique<juce::Component>(), {}, {}, {});
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->canModalEventBeSentToComponent(&corner));
    EXPECT_TRUE(overlay->canModalEventBeSentToComponent(&border));
    EXPECT_TRUE(overlay->canModalEventBeSentToComponent(&window));
    EXPECT_FALSE(overlay->canModalEventBeSentToComponent(&other));
    EXPECT_FALSE(overlay->canModalEventBeSentToComponent(content));
    EXPECT_FALSE(overlay->canModalEventBeSentToComponent(&elsewhereCorner));
    EXPECT_FALSE(overlay->canModalEventBeSentToComponent(nullptr));
    delete overlay;
    window.clearContentComponent();
}

TEST_F(DialogOverlayTest, OverlayDimsTheHost)
{
    TestEditor editor(300, 200, juce::Colour(0xffc8a064));
    auto content = std::make_unique<juce::Component>();
    content->setSize(40, 40);
    // Presented on the editor itself, not on its layer, with the default options. The 40 by 40
    // content is centred, so the pixel at 5, 5 shows only the background under the dimming.
    DialogOverlay::present(&editor, std::move(content), {}, {}, {});
    const auto image = test::paintComponent(editor, juce::Colours::black);
    // Black at 0.65 leaves 0.35 of each channel: 200, 160 and 100 become 70, 56 and 35. The
    // tolerance of 1 allows for rounding.
    const auto expected = juce::Colour(0xffc8a064).overlaidWith(juce::Colours::black.withAlpha(0.65f));
    EXPECT_TRUE(test::near(image.getPixelAt(5, 5), expected, 1)) << image.getPixelAt(5, 5).toDisplayString(false);
}

TEST_F(DialogOverlayTest, PresentationHostRules)
{
    // A presentation that names a host wins; one that names none is passed over.
    struct Named : juce::Component, MenuPresentation
    {
        int hostMode() override { return 0; }
        juce::Component* menuParent() override { return nullptr; }
        juce::Component* hostComponent() override { return host; }
        juce::Component* host = nullptr;
    };
    Named outer, inner;
    juce::Component outerHost, leaf;
    outer.host = &outerHost;
    outer.addChildComponent(inner);
    inner.addChildComponent(leaf);
    // The two searches differ: presentationFor stops at the nearest presentation, inner, while
    // presentationHost goes on past it because inner names no host, and takes the one from outer.
    EXPECT_EQ(presentationHost(&leaf), &outerHost);
    EXPECT_EQ(presentationFor(&leaf), &inner);
    EXPECT_EQ(presentationHost(nullptr), nullptr);

    juce::Component top, child;
    top.addChildComponent(child);
    EXPECT_EQ(presentationHost(&child), &top) << "without a presentation or editor: the top-level component";
}

TEST_F(DialogOverlayTest, DialogLayerScalesAndShowsOnlyWithOverlays)
{
    struct Case
    {
        float uiScale;
        int width, height;
        float effective;
        int layerWidth, layerHeight;
    };
    // The expected scale is uiScale times 1.12, but at least 0.1: 2.5 gives 2.8, and 0.05 would
    // give 0.056 and is raised to 0.1. The layer's size is the given size divided by that scale
    // and rounded up, so 1000 / 2.8 = 357.14 becomes 358 and the scaled layer leaves no uncovered
    // strip.
    for (const auto c : {Case{2.5f, 1000, 699, 2.8f, 358, 250}, Case{0.05f, 100, 100, 0.1f, 1000, 1000},
                         Case{1.0f, 1000, 700, 1.12f, 893, 625}})
    {
        DialogLayer layer;
        layer.setUiScale(c.uiScale, c.width, c.height);
        EXPECT_FLOAT_EQ(layer.effectiveScale(), c.effective);
        EXPECT_EQ(layer.getWidth(), c.layerWidth);
        EXPECT_EQ(layer.getHeight(), c.layerHeight);
        EXPECT_EQ(layer.getTransform(), juce::AffineTransform::scale(layer.effectiveScale()));
    }

    DialogLayer layer;
    layer.setVisible(true);
    EXPECT_FALSE(layer.isVisible()) << "an empty layer hides itself";
    juce::Component overlay;
    layer.addChildComponent(overlay);
    EXPECT_TRUE(layer.isVisible());
    layer.removeChildComponent(&overlay); // the framework reports a removal only on screen: see the window test
}
} // namespace
} // namespace halvek
