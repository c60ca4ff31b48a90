#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace halvek
{
// The audio device's input level as 16 segments after the word "Input". Holding the device manager's level meter
// keeps the manager measuring. Message thread; the level meter is updated by the audio thread.
class InputLevelMeter : public juce::Component, public juce::Timer
{
public:
    static constexpr int segments = 16;

    // A missing level meter leaves the meter dark; a true mute value lights nothing.
    InputLevelMeter(juce::AudioDeviceManager::LevelMeter::Ptr levelMeter, const juce::Value& mute);

    // Segments lit for a linear level: none at -60 dB and below, all at 0 dB and above, rounded up between.
    static int litSegments(double level);

    int lit() const { return litCount; }

    // The font of the meter and the channel lists: the look's at 14 times its scale when the component wears the
    // program's look, else a plain 14-pixel font.
    static juce::Font textFont(const juce::Component& component);

    // Reads the level; repaints when the lit count changed.
    void timerCallback() override;
    void paint(juce::Graphics& g) override;

private:
    juce::AudioDeviceManager::LevelMeter::Ptr meter;
    juce::Value muted;
    int litCount = 0;
};
} // namespace halvek
