/*
 * Sends made-up mouse and key events to sliders and checks the values that result for several
 * styles, modifiers and directions. The fixture builds each slider around a track of known length,
 * so a drag in pixels converts to an exact expected value. gesture() then sends press, drag and
 * release in that order, since a drag is measured from its press. The Windows key state comes from
 * a process-wide reader that tests replace with a stub and clear afterwards. Counters on the drag
 * callbacks show whether a press was taken or ignored.
 */
#include "ui/Slider.h"
#include "ui/LookAndFeel.h"

#include "platform/WindowsKeys.h"

#include <gtest/gtest.h>

namespace halvek
{
namespace
{
using Mods = juce::ModifierKeys;

class SliderTest : public ::testing::Test
{
protected:
    SliderTest() { juce::MessageManager::getInstance(); }
    ~SliderTest() override
    {
        // An empty reader removes any stub, even after a failed assertion left the test early;
        // otherwise it would reach into later tests. Detaching the look first means no slider
        // consults it while the members are torn down.
        platform::setWindowsKeyReader({});
        for (auto* s : made)
            s->setLookAndFeel(nullptr);
    }

    // A slider whose track (the look's slider bounds) is trackPixels long, ranged 0..100 at 50.
    Slider& make(juce::Slider::SliderStyle style, int trackPixels = 200)
    {
        // Held through unique_ptr, so the references returned earlier stay valid when the vector
        // grows; some tests use several sliders at once.
        auto& s = *sliders.emplace_back(std::make_unique<Slider>(style));
        made.push_back(&s);
        s.setLookAndFeel(&look);
        const bool vertical = style == juce::Slider::LinearVertical || style == juce::Slider::LinearBarVertical;
        // Linear tracks lose a thumb radius (10 here) at both ends, bars one pixel of border.
        const int margin = s.isBar() ? 2 : 20;
        // A 200-pixel linear track therefore needs a 220-pixel slider, a 120-pixel bar a 122-pixel
        // one.
        if (vertical)
            s.setBounds(0, 0, 20, trackPixels + margin);
        else
            s.setBounds(0, 0, trackPixels + margin, 20);
        s.setRange(0.0, 100.0);
        s.setValue(50.0, juce::dontSendNotification);
        // Checks the margins against the real layout, so a changed thumb radius fails here and not
        // as puzzling values in the tests.
        const auto bounds = look.getSliderLayout(s).sliderBounds;
        EXPECT_EQ(vertical ? bounds.getHeight() : bounds.getWidth(), trackPixels);
        // The counters are shared by all sliders a test makes.
        s.onDragStart = [this] { ++dragStarts; };
        s.onDragEnd = [this] { ++dragEnds; };
        return s;
    }

    // Adds the left button to the given modifiers and reports a single click. The press position
    // and time come from the fields gesture() sets, and the event counts as moved once it is away
    // from the press.
    juce::MouseEvent event(Slider& s, juce::Point<float> at, Mods mods) const
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                mods.withFlags(Mods::leftButtonModifier), juce::MouseInputSource::defaultPressure, 0.0f,
                                0.0f, 0.0f, 0.0f, &s, &s, juce::Time::getCurrentTime(), pressAt, pressTime, 1,
                                at != pressAt);
    }

    // Press, drag by (dx, dy) in one step, release; the modifiers hold for all three.
    void gesture(Slider& s, juce::Point<float> press, juce::Point<float> by, Mods mods = {})
    {
        // Both fields have to be set before the first event(), which reads them.
        pressAt = press;
        pressTime = juce::Time::getCurrentTime();
        s.mouseDown(event(s, press, mods));
        // Without movement no drag is sent, so a plain click arrives as press and release alone.
        if (by != juce::Point<float>())
            s.mouseDrag(event(s, press + by, mods));
        s.mouseUp(event(s, press + by, mods));
    }

    static void holdWindowsKey()
    {
        platform::setWindowsKeyReader([] { return true; });
    }

    // Declared before the sliders, so it is destroyed after them.
    LookAndFeel look;
    std::vector<std::unique_ptr<Slider>> sliders;
    std::vector<Slider*> made;
    juce::Point<float> pressAt;
    juce::Time pressTime;
    int dragStarts = 0, dragEnds = 0;
    // The thumb of a 200-pixel horizontal track at 50 %: 10 + 100.
    const juce::Point<float> thumb{110.0f, 10.0f};
};

TEST_F(SliderTest, ADragCoversSixTenthsOfTheRangePerTrackLength)
{
    struct Case
    {
        const char* what;
        Mods mods;
        bool windowsKey;
        double expected;
    };
    // Ten pixels on a 200-pixel track are 5 % of it; times 0.6 that is 3 % of the range, so 50
    // becomes 53. A fine drag moves a quarter of that, 0.75.
    const Case cases[] = {
        {"plain", {}, false, 53.0},
        {"Shift: a quarter", Mods(Mods::shiftModifier), false, 50.75},
        {"Ctrl without a Windows key: fine", Mods(Mods::ctrlModifier), false, 50.75},
        {"a Windows key alone: fine", {}, true, 50.75},
    };
    for (const auto& c : cases)
    {
        // The flag is captured by value because the reader stays installed after this loop
        // variable is gone.
        platform::setWindowsKeyReader([held = c.windowsKey] { return held; });
        auto& s = make(juce::Slider::LinearHorizontal);
        gesture(s, thumb, {10.0f, 0.0f}, c.mods);
        EXPECT_NEAR(s.getValue(), c.expected, 1e-9) << c.what;
    }
    platform::setWindowsKeyReader({});

    // The speed follows the track length, not the pointer: a 400-pixel track takes twice the drag.
    auto& longer = make(juce::Slider::LinearHorizontal, 400);
    // The thumb sits at 10 + 200 here, and 20 / 400 x 0.6 again gives 3 %.
    gesture(longer, {210.0f, 10.0f}, {20.0f, 0.0f});
    EXPECT_NEAR(longer.getValue(), 53.0, 1e-9);
    // An explicit track length wins over the layout.
    auto& told = make(juce::Slider::LinearHorizontal, 400);
    told.trackLength = 200.0f;
    // Ten pixels count as 10 / 200 of the track. With the layout's 400 pixels the same drag would
    // reach just 51.5.
    gesture(told, {210.0f, 10.0f}, {10.0f, 0.0f});
    EXPECT_NEAR(told.getValue(), 53.0, 1e-9);
}

TEST_F(SliderTest, VerticalAndReversedDirections)
{
    auto& vertical = make(juce::Slider::LinearVertical);
    // Y grows downwards, so moving up by ten pixels is -10 and has to raise the value.
    gesture(vertical, {10.0f, 110.0f}, {0.0f, -10.0f});
    EXPECT_NEAR(vertical.getValue(), 53.0, 1e-9);

    auto& reversed = make(juce::Slider::LinearHorizontal);
    reversed.reversed = true;
    gesture(reversed, thumb, {10.0f, 0.0f});
    EXPECT_NEAR(reversed.getValue(), 47.0, 1e-9);
}

TEST_F(SliderTest, CtrlWithAWindowsKeyIgnoresTheWholePress)
{
    holdWindowsKey();
    auto& s = make(juce::Slider::LinearHorizontal);
    // Gives the press several ways to act if it were not ignored: it is 40 pixels from the thumb,
    // beyond the tolerance, so it would jump to 70, and a reset value is set as well.
    s.grabTolerance = 4.0f;
    s.setDoubleClickReturnValue(true, 20.0);
    gesture(s, {150.0f, 10.0f}, {30.0f, 0.0f}, Mods(Mods::ctrlModifier));
    EXPECT_EQ(s.getValue(), 50.0);
    // Neither callback runs, so listeners never get an end without a start.
    EXPECT_EQ(dragStarts, 0);
    EXPECT_EQ(dragEnds, 0);
    // The next plain press works again.
    platform::setWindowsKeyReader({});
    gesture(s, thumb, {10.0f, 0.0f});
    EXPECT_NEAR(s.getValue(), 53.0, 1e-9);
    EXPECT_EQ(dragStarts, 1);
    EXPECT_EQ(dragEnds, 1);
}

TEST_F(SliderTest, AltClickResetsAndItsDragDoesNothing)
{
    auto& s = make(juce::Slider::LinearHorizontal);
    s.setDoubleClickReturnValue(true, 20.0);
    // The reset happens on the press. Were the 40-pixel drag counted as well, it would add 12 and
    // give 32.
    gesture(s, thumb, {40.0f, 0.0f}, Mods(Mods::altModifier));
    EXPECT_EQ(s.getValue(), 20.0);

    // Alt with Shift is an ordinary (fine) press.
    s.setValue(50.0);
    gesture(s, thumb, {10.0f, 0.0f}, Mods(Mods::altModifier | Mods::shiftModifier));
    EXPECT_NEAR(s.getValue(), 50.75, 1e-9);
}

TEST_F(SliderTest, APressAwayFromTheThumbJumpsBeyondTheGrabTolerance)
{
    auto& s = make(juce::Slider::LinearHorizontal);
    s.grabTolerance = 4.0f;
    gesture(s, thumb + juce::Point<float>(3.0f, 0.0f), {});
    EXPECT_EQ(s.getValue(), 50.0);
    // Exactly the tolerance still counts as on the thumb; a jump needs a greater distance.
    gesture(s, thumb - juce::Point<float>(4.0f, 0.0f), {});
    EXPECT_EQ(s.getValue(), 50.0);

    gesture(s, thumb + juce::Point<float>(5.0f, 0.0f), {});
    EXPECT_NEAR(s.getValue(), 52.5, 1e-9); // (115 - 10) / 200

    // The drag goes on from the pressed point.
    s.setValue(50.0);
    // The press jumps to (160 - 10) / 200 = 75 and the ten-pixel drag adds 3.
    gesture(s, {160.0f, 10.0f}, {10.0f, 0.0f});
    EXPECT_NEAR(s.getValue(), 78.0, 1e-9);

    // Reversed, the pressed point is mirrored; beyond the track it clamps.
    auto& r = make(juce::Slider::LinearHorizontal);
    r.grabTolerance = 4.0f;
    r.reversed = true;
    // The point itself stands for 52.5; mirrored around the middle of the range that is 47.5.
    gesture(r, thumb + juce::Point<float>(5.0f, 0.0f), {});
    EXPECT_NEAR(r.getValue(), 47.5, 1e-9);
    // Left of the track the position is clamped to its start, 0, which the mirroring turns into
    // 100.
    gesture(r, {-30.0f, 10.0f}, {});
    EXPECT_NEAR(r.getValue(), 100.0, 1e-9);

    // Without a tolerance presses never jump.
    auto& plain = make(juce::Slider::LinearHorizontal);
    gesture(plain, {190.0f, 10.0f}, {});
    EXPECT_EQ(plain.getValue(), 50.0);
}

TEST_F(SliderTest, BarSlidersMoveByDragGainPerSensitivity)
{
    auto& bar = make(juce::Slider::LinearBar, 120);
    // On a bar the track length plays no part: a range of 100 x 10 pixels x 0.6 over the
    // sensitivity of 350 adds about 1.71.
    gesture(bar, {60.0f, 10.0f}, {10.0f, 0.0f});
    EXPECT_NEAR(bar.getValue(), 50.0 + 100.0 * 10.0 * 0.6 / 350.0, 1e-9);

    auto& fine = make(juce::Slider::LinearBar, 120);
    gesture(fine, {60.0f, 10.0f}, {10.0f, 0.0f}, Mods(Mods::shiftModifier));
    // 0.15 is the gain of 0.6 times the fine factor of 0.25.
    EXPECT_NEAR(fine.getValue(), 50.0 + 100.0 * 10.0 * 0.15 / 350.0, 1e-9);

    // Only whole pixels count on a bar.
    auto& whole = make(juce::Slider::LinearBar, 120);
    gesture(whole, {60.0f, 10.0f}, {10.4f, 0.0f});
    EXPECT_NEAR(whole.getValue(), 50.0 + 100.0 * 10.0 * 0.6 / 350.0, 1e-9);
}

TEST_F(SliderTest, KeysStepTheValue)
{
    auto& s = make(juce::Slider::LinearHorizontal);
    // Set to show that keys ignore the reversed direction: up and right still raise the value.
    s.reversed = true;
    struct Case
    {
        juce::KeyPress key;
        double expected;
    };
    // The cases build on each other, each starting from the value the last one left. A step is 1 %
    // of the range, or a tenth of that with Shift, so 51 goes down to 50.9. Past either end the
    // value stays put, but the key still counts as handled.
    const Case cases[] = {
        {juce::KeyPress(juce::KeyPress::upKey), 51.0},
        {juce::KeyPress(juce::KeyPress::rightKey), 52.0},
        {juce::KeyPress(juce::KeyPress::leftKey), 51.0},
        {juce::KeyPress(juce::KeyPress::downKey, Mods::shiftModifier, 0), 50.9},
        {juce::KeyPress(juce::KeyPress::endKey), 100.0},
        {juce::KeyPress(juce::KeyPress::upKey), 100.0},
        {juce::KeyPress(juce::KeyPress::homeKey), 0.0},
        {juce::KeyPress(juce::KeyPress::downKey), 0.0},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE(s.keyPressed(c.key));
        EXPECT_NEAR(s.getValue(), c.expected, 1e-9) << c.key.getTextDescription();
    }
    // A key without a meaning here is reported as unhandled.
    EXPECT_FALSE(s.keyPressed(juce::KeyPress('a')));

    s.setRange(0.0, 100.0, 5.0);
    s.setValue(50.0);
    // The usual step of 1 is smaller than the interval of 5 and would snap back to 50, so the key
    // has to move a whole interval.
    EXPECT_TRUE(s.keyPressed(juce::KeyPress(juce::KeyPress::upKey)));
    EXPECT_EQ(s.getValue(), 55.0);

    s.setEnabled(false);
    EXPECT_FALSE(s.keyPressed(juce::KeyPress(juce::KeyPress::homeKey)));
    EXPECT_FALSE(s.keyPressed(juce::KeyPress(juce::KeyPress::endKey)));
    EXPECT_EQ(s.getValue(), 55.0);
}

TEST_F(SliderTest, ConstructionSetsTheFeel)
{
    // Built directly and not through make(), so just the constructor has touched the settings. The
    // expected values in the other tests depend on the gain, fine factor and sensitivity checked
    // below.
    Slider s(juce::Slider::Rotary, juce::Slider::TextBoxBelow);
    EXPECT_EQ(s.getSliderStyle(), juce::Slider::Rotary);
    EXPECT_EQ(s.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_TRUE(s.getWantsKeyboardFocus());
    EXPECT_FALSE(s.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE(s.getSliderSnapsToMousePosition());
    EXPECT_EQ(s.getMouseDragSensitivity(), 350);
    EXPECT_FLOAT_EQ(s.fineFactor, 0.25f);
    EXPECT_FLOAT_EQ(s.dragGain, 0.6f);
    EXPECT_LT(s.origin, 0.0f);
}

TEST_F(SliderTest, TrackRangeRunsLeftToRightAndBottomToTop)
{
    auto& h = make(juce::Slider::LinearHorizontal);
    EXPECT_EQ(h.trackRange(), std::make_pair(10.0f, 210.0f));
    auto& v = make(juce::Slider::LinearVertical);
    // The first number is where the minimum lies. On a vertical track that is the bottom, the
    // larger y, so the pair runs downwards in numbers.
    EXPECT_EQ(v.trackRange(), std::make_pair(210.0f, 10.0f));
}

TEST(FineAdjust, ModifiersAndWindowsKeys)
{
    struct Case
    {
        Mods mods;
        bool windowsKey;
        bool fine;
    };
    // Shift, Ctrl or a Windows key alone makes an adjustment fine. Ctrl together with a Windows
    // key does not, even with Shift added, as that press is ignored altogether.
    const Case cases[] = {
        {{}, false, false},
        {Mods(Mods::shiftModifier), false, true},
        {Mods(Mods::ctrlModifier), false, true},
        {Mods(Mods::ctrlModifier), true, false},
        {Mods(Mods::ctrlModifier | Mods::shiftModifier), true, false},
        {{}, true, true},
        {Mods(Mods::altModifier), false, false},
    };
    for (const auto& c : cases)
    {
        platform::setWindowsKeyReader([held = c.windowsKey] { return held; });
        EXPECT_EQ(detail::fineAdjustHeld(c.mods), c.fine) << c.mods.getRawFlags() << " " << c.windowsKey;
    }
    platform::setWindowsKeyReader({});
    EXPECT_FALSE(platform::windowsKeyDown());
}
} // namespace
} // namespace halvek
