#pragma once

#include "platform/MidiPorts.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <set>
#include <utility>
#include <vector>

namespace juce
{
// Plays every output bus of a processor on the device's outputs: the main bus on the channels "mainOutputs"
// names, stereo bus k on the k-th pair of device outputs and mono bus k on the k-th device output (both counted
// from channel 0), a shared channel carrying the sum. Feeds the processor the MIDI of the enabled inputs, keeps
// every output of the device active and tells a processor that follows the device which outputs it has.
// Thread contract: built, attached and destroyed on the message thread; the audio callback runs on the device's
// thread; MIDI arrives on the inputs' threads; the main channels are atomics written by the message thread.
class MultiOutPlayer : public AudioIODeviceCallback,
                       public MidiInputCallback,
                       public ChangeListener,
                       public Value::Listener
{
public:
    MultiOutPlayer(AudioProcessor& processor, AudioDeviceManager& deviceManager, halvek::platform::MidiPorts& midi,
                   const Value& mainOutputs);
    ~MultiOutPlayer() override;

    // Listens to the main outputs (parsing them once), to the device manager, to the enabled MIDI inputs, and
    // becomes an audio callback of the manager, in that order; then handles the current device once.
    void attach();

    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError(const String&) override {}

    void handleIncomingMidiMessage(MidiInput* source, const MidiMessage& message) override;
    void handlePartialSysexMessage(MidiInput*, const uint8*, int, double) override {}

    // The device manager changed: a processor that follows the device hears the open device's output names, and
    // outputs the device left inactive are enabled again.
    void changeListenerCallback(ChangeBroadcaster* source) override;
    // The main outputs changed.
    void valueChanged(Value& value) override;

    // The main left and right device channels that "mainOutputs" names; -1 for none.
    static std::pair<int, int> parseMainOutputs(const String& text);

    int mainLeft() const { return left.load(); }
    int mainRight() const { return right.load(); }
    // (processor channel, device output channel) of the auxiliary buses, as the device's start laid them out.
    const std::vector<std::pair<int, int>>& auxiliaryRoutes() const { return auxRoutes; }

private:
    float* activeOutput(int deviceChannel, float* const* outputs, int numOutputs) const noexcept;

    AudioProcessor& processor;
    AudioDeviceManager& deviceManager;
    halvek::platform::MidiPorts& midiPorts;
    Value mainOutputs;
    MidiMessageCollector collector;
    MidiBuffer blockMidi;                       // sized at start; refilled every block
    AudioBuffer<float> scratch;                 // one channel per processor output channel, one device block long
    int blockSize = 0;                          // the block length the device announced at start
    std::vector<int> activeIndex;               // device output channel -> position among the active ones, or -1
    std::vector<std::pair<int, int>> auxRoutes; // (processor channel, device output channel)
    std::atomic<int> left{0};
    std::atomic<int> right{1};
    std::atomic<bool> prepared{false};
    bool attached = false;
    // Devices whose refused outputs were asked for once already, by name and output count: a device that keeps
    // refusing some is left as it is rather than restarted again and again.
    std::set<std::pair<String, int>> outputsAskedFor;
};
} // namespace juce
