/*
 * Checks how a level becomes a number of lit segments, then follows a real signal from a fake
 * device through the device manager's level getter to the meter and its painted pixels. The meter
 * takes a new reading in its timer callback, which the test calls by hand, so no message loop has
 * to run.
 */
#include "settings/InputLevelMeter.h"

#include "platform/FakeAudioDevice.h"
#include "ui/LookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvek::test
{
namespace
{
// Turns decibels into a linear amplitude: -20 dB gives 0.1 and 0 dB gives 1.
double fromDb(double db)
{
    return std::pow(10.0, db / 20.0);
}

TEST(InputLevelMeter, LightsSegmentsByTheLevelInDecibels)
{
    struct Case
    {
        double level;
        int lit;
    };
    // Sixteen segments cover 60 dB, 3.75 dB each, and a part segment counts as a whole one. At -30
    // dB, 30 / 3.75 is exactly 8; at -29.9 dB it is just over 8, so 9 light up. Rounding the level
    // to float must not tip that border to 9. Levels above 1.0 stay at 16, and zero or less lights
    // none.
    const Case cases[] = {
        {0.0, 0},
        {-0.5, 0},
        {fromDb(-80.0), 0},
        {fromDb(-60.0), 0},
        {fromDb(-59.9), 1},
        {fromDb(-30.0), 8},
        {(double)(float)fromDb(-30.0), 8},
        {fromDb(-29.9), 9},
        {fromDb(-3.75), 15},
        {fromDb(-3.7), 16},
        {1.0, 16},
        {4.0, 16},
    };
    for (const auto& c : cases)
        EXPECT_EQ(InputLevelMeter::litSegments(c.level), c.lit) << c.level;
}

// The device manager measures the input of a running fake device whose input carries a constant -30 dB; the meter
// shows it, draws the lit segments, and stays dark when muted or without a level meter.
TEST(InputLevelMeterConcurrency, ShowsTheLevelTheDeviceManagerMeasures)
{
    juce::MessageManager::getInstance();
    platform::FakeAudioScript::Device d;
    d.name = "Box";
    d.inputs = {"In"};
    d.outputs = {"L", "R"};
    d.inputLevel = (float)fromDb(-30.0);
    d.bufferSizes = {64};
    d.defaultBufferSize = 64;
    juce::AudioDeviceManager manager;
    platform::addFakeAudio(manager, {{{"Fake", false, {d}}}});
    ASSERT_TRUE(manager.initialise(1, 2, nullptr, false).isEmpty());

    // The meter shares this value, so setting it later mutes the meter without another call.
    juce::Value mute(false);
    InputLevelMeter meter(manager.getInputLevelGetter(), mute);
    LookAndFeel look;
    meter.setLookAndFeel(&look);
    meter.setColour(juce::Label::textColourId, juce::Colours::white);
    meter.setBounds(0, 0, 230, 30);

    // The level is measured on the device's thread, so the test polls for it, for five seconds at
    // most.
    const auto end = juce::Time::getMillisecondCounter() + 5000;
    while (meter.lit() != 8 && juce::Time::getMillisecondCounter() < end)
    {
        juce::Thread::sleep(5);
        meter.timerCallback();
    }
    ASSERT_EQ(meter.lit(), 8);

    juce::Image image(juce::Image::ARGB, 230, 30, true);
    {
        juce::Graphics g(image);
        meter.paint(g);
    }
    // The segments fill the width right of the label: pitch (w - label - 30) / 16 + 2.
    const auto font = look.font(14.0f);
    const float label = font.getStringWidthFloat("Input") + font.getHeight() * 0.6f;
    const float width = (230.0f - label - 30.0f) / 16.0f;
    // Samples the middle of segment i, halfway down the meter's height of 30.
    const auto alphaAt = [&](int i)
    { return image.getPixelAt((int)(label + (float)i * (width + 2.0f) + width * 0.5f), 15).getFloatAlpha(); };
    // White on a clear image makes alpha equal to the drawn opacity. With 8 lit, segments 0 and 7
    // are the ends of the lit run, 8 and 15 those of the dark one.
    EXPECT_NEAR(alphaAt(0), 0.85f, 0.02f);
    EXPECT_NEAR(alphaAt(7), 0.85f, 0.02f);
    EXPECT_NEAR(alphaAt(8), 0.12f, 0.02f);
    EXPECT_NEAR(alphaAt(15), 0.12f, 0.02f);
    float word = 0.0f; // the strongest ink of the word "Input"
    for (int x = 0; x < (int)label; ++x)
        for (int y = 0; y < 30; ++y)
            word = std::max(word, image.getPixelAt(x, y).getFloatAlpha());
    EXPECT_NEAR(word, 0.55f, 0.02f);

    mute = true;
    // Muting shows at the next timer callback, even though the device still delivers its signal.
    meter.timerCallback();
    EXPECT_EQ(meter.lit(), 0);
    // The look was declared after the meter and is destroyed first, so the meter must let go of it
    // here.
    meter.setLookAndFeel(nullptr);

    InputLevelMeter dark(nullptr, juce::Value(false));
    dark.timerCallback();
    EXPECT_EQ(dark.lit(), 0);
}
} // namespace
} // namespace halvek::test
