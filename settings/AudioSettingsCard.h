#pragma once

#include "platform/MidiPorts.h"
#include "settings/ChannelList.h"
#include "settings/InputLevelMeter.h"
#include "settings/SettingsCard.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

namespace halvek
{
// What the audio settings card shows and where it keeps what the user chooses; the values refer to the standalone
// program's own, so a change reaches the program at once.
struct AudioSettingsOptions
{
    // Channels of the processor's main input bus; 0 hides every input control.
    int inputChannels = 2;
    // Channels of the main output bus; also the most device outputs active at once.
    int outputChannels = 2;
    bool acceptsMidi = false;  // a "MIDI input" row
    bool producesMidi = false; // a "MIDI output" row
    bool feedbackRisk = false; // a "Mute input" row; the input meter follows the mute
    juce::Value muteInput{false};
    // Smallest buffer size offered and enforced; 0 or less: no floor.
    int minimumBufferSize = 0;
    // "all", "chosen" or "none"; a value holding no text leaves the modes out of the MIDI input row.
    juce::Value midiInputs;
    // The "Outputs" list chooses the device outputs of the main bus (in mainOutputs) instead of the active ones.
    bool multiOutput = false;
    juce::Value mainOutputs;
    float channelListHeight = 120.0f;
    float channelColumnWidth = 330.0f;
    SettingsCardMetrics metrics = audioCardMetrics();
    // The MIDI inputs the program plays from; null: the system's, through the device manager.
    platform::MidiPorts* midiPorts = nullptr;

    // The audio card's geometry: narrow stacked columns, one tip line.
    static SettingsCardMetrics audioCardMetrics();
};

// The card where the user chooses and tunes the standalone program's audio device: driver type, devices, active
// channels, MIDI input and output, input mute, sample rate and buffer size. It works on the device manager and
// keeps nothing of its own. Message thread only.
class AudioSettingsCard : public SettingsCard, private juce::ChangeListener
{
public:
    // Why a driver type cannot be used; an empty driver means no problem.
    struct DriverProblem
    {
        juce::String driver, headline, message;
    };

    AudioSettingsCard(juce::AudioDeviceManager& deviceManager, AudioSettingsOptions options);
    ~AudioSettingsCard() override;

    static SettingsSpec spec(juce::AudioDeviceManager& deviceManager);
    // The text of a failed open of a device (or of the type when the name is empty).
    static juce::String openFailureMessage(const juce::String& type, const juce::String& name,
                                           const juce::String& error);

    SettingsSection deviceSection();
    SettingsSection channelSection();
    SettingsSection performanceSection();
    SettingsSwitch midiInputRow();
    SettingsSwitch midiOutputRow();
    // A value row showing a fixed text.
    static SettingsSwitch note(const juce::String& title, const juce::String& text);
    void addControlPanel(SettingsSection& section);
    std::unique_ptr<ChannelList> channelList(bool isInput);

    // Switches to the driver type of that name, trying each of its devices, or tells why it cannot.
    void chooseDriver(const juce::String& type);
    // Sets the device manager's setup; its error, if any, shows in the tip line.
    void apply(juce::AudioDeviceManager::AudioDeviceSetup setup);
    void reportDriverProblem(DriverProblem problem);
    // Runs a device-changing step; change broadcasts arriving meanwhile are handled once, afterwards.
    void switching(const std::function<void()>& step);

    // Changes whenever the card must be built again: types, devices, channels, rates, sizes and MIDI devices.
    juce::String layoutKey();
    // Builds the three sections again for the device manager as it is now.
    void rebuild();

    const DriverProblem& driverProblem() const { return problem; }
    InputLevelMeter* inputMeter() const { return meter.get(); }

    void resized() override;

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void handleChange();
    juce::AudioIODevice* openDevice() const;
    juce::Array<juce::MidiDeviceInfo> midiInputDevices();

    juce::AudioDeviceManager& deviceManager;
    AudioSettingsOptions options;
    std::unique_ptr<platform::MidiPorts> ownPorts;
    juce::String key;
    DriverProblem problem;
    int switchDepth = 0;
    bool changePending = false;
    std::unique_ptr<InputLevelMeter> meter;
};

// The geometry every audio settings card the "Audio Settings..." action opens takes a copy of: one record per
// process, made on first use from the audio card's own geometry; a product may change it before a card is shown.
// Message thread only.
SettingsCardMetrics& audioSettingsCardMetrics();

// The "Audio Settings..." action: shows the audio settings card of the standalone program's device manager over
// host, in the geometry of audioSettingsCardMetrics. False, with nothing shown, in the plug-ins (no device manager)
// or without a host.
bool openAudioSettings(juce::Component* host);
// Presents an audio settings card over host, as settings cards are shown; null when there is no host.
AudioSettingsCard* showAudioSettings(juce::Component* host, juce::AudioDeviceManager& deviceManager,
                                     AudioSettingsOptions options);
} // namespace halvek
