/*
 * Takes value popups through simulated time and checks when they appear, where they sit and what
 * they say. A test sets the pointers and calls at(), which moves the clock and makes one refresh()
 * read both through injected functions, so neither a real mouse nor real waiting is involved.
 * Hints are attached to components through ValueHintHolder and found by a scan of the root, hence
 * the rescan() calls after controls are added. Two kinds of hint report through callbacks instead
 * of a popup. The last test checks the placement arithmetic alone, without components.
 */
#include "ui/ValueHints.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace halvek
{
namespace
{
// A root of 400 x 300 with a knob, a hand-driven clock and pointers the test places.
struct ValueHintsTest : testing::Test
{
    ValueHintsTest()
    {
        juce::MessageManager::getInstance();
        root.setSize(400, 300);
        knob.setRange(0.0, 10.0, 1.0);
        knob.setValue(5.0, juce::dontSendNotification);
        knob.setBounds(100, 100, 40, 40);
        root.addAndMakeVisible(knob);
        root.setVisible(true);
        // An empty hint stands for the defaults, which the first tests rely on: a wait of 400 ms
        // and a place below the control.
        detail::ValueHintHolder::attach(knob, {});
    }

    std::unique_ptr<ValueHints> makeHints()
    {
        auto made = std::make_unique<ValueHints>(root);
        // Both functions read the fixture's fields at the time of the call, so a changed clock or
        // pointer list counts from the next refresh.
        made->now = [this] { return clock; };
        made->pointers = [this] { return pointers; };
        return made;
    }

    // A pointer resting on the centre of c, in screen coordinates, neither touching nor dragging.
    ValueHints::Pointer hoverOn(juce::Component& c, int index = 0)
    {
        return {index, c.getScreenBounds().getCentre(), false, false, &c};
    }

    // One poll at the given time. Nothing advances the clock by itself, so each moment that
    // matters needs its own call.
    void at(unsigned time)
    {
        clock = time;
        hints->refresh();
    }

    bool showing(int pointer) const
    {
        // There may be no popup for the pointer at all, or one that is hidden; both count as not
        // showing.
        auto* popup = hints->popupOf(pointer);
        return popup != nullptr && popup->isVisible();
    }

    // These events go straight to the hints' handlers and not to the component, so the control
    // does not react and a test has to change its value itself.
    juce::MouseEvent eventOn(juce::Component& c) const
    {
        const auto now = juce::Time::getCurrentTime();
        const juce::Point<float> p(2.0f, 2.0f);
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                &c, &c, now, p, now, 1, false);
    }

    juce::Component root;
    juce::Slider knob{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox};
    unsigned clock = 10000;
    std::vector<ValueHints::Pointer> pointers;
    // Declared last, as makeHints() refers to the members above. It is built before the
    // constructor body adds the knob, and destroyed first, while root and the fields its functions
    // read still exist.
    std::unique_ptr<ValueHints> hints = makeHints();
};

TEST_F(ValueHintsTest, AHoveredKnobShowsItsValueAfter400MillisecondsBelowIt)
{
    pointers = {hoverOn(knob)};
    // The first poll with the pointer on the knob starts the wait; the 400 ms count from here.
    at(10000);
    at(10399);
    EXPECT_FALSE(showing(0)) << "399 ms is not enough";
    at(10400);
    ASSERT_TRUE(showing(0));
    auto& popup = *hints->popupOf(0);
    EXPECT_EQ(popup.text, "5");
    EXPECT_EQ(popup.side, HintSide::below);
    EXPECT_GE(popup.getY(), knob.getBottom() + 2);
    EXPECT_NEAR(popup.getBounds().getCentreX(), knob.getBounds().getCentreX(), 1);
    EXPECT_EQ(popup.getParentComponent(), &root);

    // It is as large as the widest of the knob's extreme texts and its own, measured as tooltips.
    const auto size = hints->measure(*detail::ValueHintHolder::find(knob), knob, "5");
    // Allowing for both ends of the range keeps the popup from changing its width as the value
    // moves: "10" needs more room than "5".
    int widest = 0;
    for (const auto* text : {"10", "0", "5"})
        widest = std::max(widest, knob.getLookAndFeel().getTooltipBounds(text, {}, {0, 0, 10000, 10000}).getWidth());
    EXPECT_EQ(size.x, widest);
    EXPECT_NEAR(popup.getWidth(), widest, 1) << "centred on a half pixel it may cover one more";

    pointers.clear();
    at(10500);
    at(10530);
    EXPECT_FALSE(showing(0)) << "gone once the pointer left";
}

TEST_F(ValueHintsTest, AKnobWithNoRoomBelowShowsItsValueAbove)
{
    // The knob now ends at 300, the bottom edge of the root, so no popup fits below it.
    knob.setBounds(100, 270, 40, 30);
    pointers = {hoverOn(knob)};
    at(10000);
    at(10400);
    ASSERT_TRUE(showing(0));
    EXPECT_EQ(hints->popupOf(0)->side, HintSide::above);
    EXPECT_LE(hints->popupOf(0)->getBottom(), knob.getY() - 2);
}

TEST_F(ValueHintsTest, TurningTheWheelShowsTheValueAtOnce)
{
    pointers = {hoverOn(knob)};
    at(10000);
    // Set before the wheel event, so that the hints see it 50 ms into the hover and not at its
    // very start.
    clock = 10050;
    hints->mouseWheelMove(eventOn(knob), {});
    knob.setValue(6.0, juce::dontSendNotification);
    at(10050);
    ASSERT_TRUE(showing(0)) << "an interaction during the hover shows it before 400 ms";
    EXPECT_EQ(hints->popupOf(0)->text, "6");
}

TEST_F(ValueHintsTest, StatusAndCallbackHintsShowForASecondAfterAValueChange)
{
    // Type 3 reports through the shared statusText, type 4 through the hint's own onShow and
    // onHide. Both follow the same timing.
    for (const int type : {3, 4})
    {
        SCOPED_TRACE(type);
        juce::Component label;
        label.setBounds(10, 10, 50, 20);
        root.addAndMakeVisible(label);
        juce::String value = "-6.0 dB";
        std::vector<juce::String> status, shown;
        int hidden = 0;
        ValueHint hint;
        hint.type = type;
        hint.text = [&value] { return value; };
        hint.onShow = [&shown](const juce::String& text) { shown.push_back(text); };
        hint.onHide = [&hidden] { ++hidden; };
        detail::ValueHintHolder::attach(label, hint);
        ValueHint never;
        never.type = 5;
        detail::ValueHintHolder::attach(knob, never);
        // Made anew after the hints are attached, so no earlier text is remembered and the first
        // poll merely records the value.
        hints = makeHints();
        hints->statusText = [&status](const juce::String& text) { status.push_back(text); };

        at(20000);
        EXPECT_TRUE(status.empty() && shown.empty()) << "the first text is no change";
        value = "-3.0 dB";
        // The change is noticed at 20100. At 21100, exactly 1000 ms later, the hint still
        // qualifies, which makes two reports; one millisecond more ends it.
        at(20100);
        at(21100);
        const auto& got = type == 3 ? status : shown;
        ASSERT_EQ(got.size(), 2u) << "every poll while it qualifies";
        EXPECT_EQ(got.back(), "-3.0 dB");
        at(21101);
        if (type == 3)
        {
            EXPECT_EQ(status.back(), "") << "the status line is cleared";
        }
        else
        {
            EXPECT_EQ(hidden, 1);
            EXPECT_EQ(shown.size(), 2u);
        }
        // The callbacks refer to variables of this loop round, so the hints have to go before
        // those do.
        hints.reset();
        root.removeChildComponent(&label);
    }
}

TEST_F(ValueHintsTest, TwoPointersGetTwoPopups)
{
    juce::Slider fader(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    fader.setRange(-60.0, 0.0, 1.0);
    fader.setValue(-12.0, juce::dontSendNotification);
    fader.setBounds(250, 60, 30, 120);
    root.addAndMakeVisible(fader);
    detail::ValueHintHolder::attach(fader, {});
    // The fader joined the root after the hints were made and has to be found by a scan.
    hints->rescan();

    auto touch = hoverOn(fader, 1);
    touch.touch = true;
    touch.dragging = true;
    pointers = {hoverOn(knob, 0), touch};
    at(10000);
    EXPECT_TRUE(showing(1)) << "a drag shows at once";
    EXPECT_FALSE(showing(0));
    at(10400);
    ASSERT_TRUE(showing(0));
    ASSERT_TRUE(showing(1));
    EXPECT_NE(hints->popupOf(0), hints->popupOf(1));
    EXPECT_EQ(hints->popupOf(0)->text, "5");
    EXPECT_EQ(hints->popupOf(1)->text, "-12");
    EXPECT_NEAR(hints->popupOf(1)->getBounds().getCentreX(), fader.getBounds().getCentreX(), 1);
    root.removeChildComponent(&fader);
}

TEST_F(ValueHintsTest, DisablingTakesEveryHintDownOnTheNextPoll)
{
    juce::Component meter;
    meter.setBounds(300, 200, 40, 40);
    root.addAndMakeVisible(meter);
    int hidden = 0;
    ValueHint hint;
    hint.type = 4;
    hint.text = [] { return juce::String("GR -4"); };
    hint.onHide = [&hidden] { ++hidden; };
    detail::ValueHintHolder::attach(meter, hint);
    hints->rescan();

    auto drag = hoverOn(meter, 1);
    drag.dragging = true;
    pointers = {hoverOn(knob, 0), drag};
    at(10000);
    at(10400);
    ASSERT_TRUE(showing(0));

    hints->setEnabled(false);
    // This poll hides the knob's popup and calls onHide once for the meter, although both pointers
    // are still in place.
    at(10410);
    EXPECT_FALSE(showing(0));
    EXPECT_EQ(hidden, 1);
    at(11000);
    EXPECT_FALSE(showing(0)) << "nothing shows while disabled";

    hints->setEnabled(true);
    // The pointer never left the knob, so the popup is back at the first poll after enabling,
    // without another 400 ms.
    at(11010);
    EXPECT_TRUE(showing(0));
    root.removeChildComponent(&meter);
}

TEST_F(ValueHintsTest, APopupAtThePointerFollowsWhereItAppeared)
{
    ValueHint hint;
    // Type 1 places the popup at the pointer and not at the control's edge.
    hint.type = 1;
    detail::ValueHintHolder::attach(knob, hint);
    hints->rescan();
    auto pointer = hoverOn(knob);
    // Off the knob's centre, so the two anchors can be told apart: with the pointer at y 107 the
    // popup starts at 129, while below the knob it would start at 142.
    pointer.position = knob.getScreenPosition() + juce::Point<int>(5, 7);
    pointers = {pointer};
    at(10000);
    at(10400);
    ASSERT_TRUE(showing(0));
    const auto where = root.getLocalPoint(nullptr, pointer.position);
    EXPECT_EQ(hints->popupOf(0)->getY(), where.y + 20 + 2) << "below a 1 x 20 anchor at the pointer";
}

TEST_F(ValueHintsTest, ARemovedControlLosesItsPopupAtTheNextScan)
{
    // A hint held long after a click: only the scan can take it down.
    ValueHint held;
    held.hasTiming = true;
    held.timing = {400, 100000, false, 0};
    detail::ValueHintHolder::attach(knob, held);
    pointers = {hoverOn(knob)};
    at(10000);
    at(10400);
    ASSERT_TRUE(showing(0));
    // The click starts the long hold; without it, removing the pointer would be enough to hide the
    // popup.
    hints->mouseDown(eventOn(knob));

    pointers.clear();
    root.removeChildComponent(&knob);
    at(10430);
    EXPECT_TRUE(showing(0)) << "still held until the next scan";
    // Removed controls are looked for now and then, not at every poll. The poll at 10430 comes too
    // early for that; by 10880, the last one here, a scan has run.
    for (int i = 2; i <= 16; ++i)
        at(10400 + (unsigned)i * 30);
    EXPECT_FALSE(showing(0));
}

TEST_F(ValueHintsTest, DestroyingHandsBackTheStatusLineAndCallbacks)
{
    juce::Component a, b;
    root.addAndMakeVisible(a);
    root.addAndMakeVisible(b);
    int hidden = 0;
    std::vector<juce::String> status;
    ValueHint statusLine;
    statusLine.type = 3;
    detail::ValueHintHolder::attach(a, statusLine);
    ValueHint callback;
    callback.type = 4;
    callback.onHide = [&hidden] { ++hidden; };
    detail::ValueHintHolder::attach(b, callback);
    hints->statusText = [&status](const juce::String& text) { status.push_back(text); };
    at(10000);
    // No pointer is on either component and no value changed, yet destruction clears the status
    // line once and calls onHide once, so the receivers are left in their idle state.
    hints.reset();
    EXPECT_EQ(status, std::vector<juce::String>{""});
    EXPECT_EQ(hidden, 1);
    root.removeChildComponent(&a);
    root.removeChildComponent(&b);
}

TEST(PlaceHint, TakesTheFirstSideThatFitsElseMovesTheFirstInside)
{
    const juce::Rectangle<float> bounds(0, 0, 200, 100);
    const juce::Point<float> size(40, 20);
    using S = HintSide;
    struct Case
    {
        juce::Rectangle<float> anchor;
        std::vector<S> sides;
        juce::Rectangle<float> place;
        S side;
    };
    // The sides are tried in the given order, with a gap of 2 and a popup of 40 x 20. In the
    // second case below would end at 90 + 2 + 20 = 112, past 100, so it goes above at 70 - 2 - 20
    // = 48. In the sixth neither side fits, so the place below, (170, 102), moves inside to (160,
    // 80). An empty list counts as below.
    const Case cases[] = {
        {{80, 20, 40, 20}, {S::below, S::above}, {80, 42, 40, 20}, S::below},
        {{80, 70, 40, 20}, {S::below, S::above}, {80, 48, 40, 20}, S::above},
        {{80, 40, 20, 20}, {S::right}, {102, 40, 40, 20}, S::right},
        {{80, 40, 20, 20}, {S::left}, {38, 40, 40, 20}, S::left},
        {{80, 40, 20, 20}, {S::over}, {70, 40, 40, 20}, S::over},
        {{180, 70, 20, 30}, {S::below, S::right}, {160, 80, 40, 20}, S::below},
        {{80, 20, 40, 20}, {}, {80, 42, 40, 20}, S::below},
    };
    for (const auto& c : cases)
    {
        const auto [place, side] = placeHint(size, c.anchor, c.sides, bounds, 2.0f);
        EXPECT_EQ(place, c.place) << c.anchor.toString();
        EXPECT_EQ(side, c.side) << c.anchor.toString();
    }
    // Below the anchor means y = 10 + 2 = 12. The width of 300 is cut to the 200 available, while
    // the height fits and stays.
    const auto [huge, side] = placeHint({300, 20}, {0, 0, 10, 10}, {S::below}, bounds, 2.0f);
    EXPECT_EQ(huge, juce::Rectangle<float>(0, 12, 200, 20)) << "too wide: shrunk to the bounds";
}
} // namespace
} // namespace halvek
