#pragma once

#include "platform/MidiPorts.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_data_structures/juce_data_structures.h>

namespace halvek
{
// What the settings cards need to know of the standalone program. One record per process; the standalone
// window fills it while it exists, and in the plug-ins it stays empty. Message thread only.
struct StandaloneOptions
{
    juce::AudioDeviceManager* deviceManager = nullptr; // set only while the standalone window exists
    platform::MidiPorts* midiPorts = nullptr;          // the window's MIDI inputs, set with deviceManager
    juce::Value muteInput;                             // refers to the holder's "shouldMuteInput"
    int inputChannels = 0;                             // default layout of the processor's first input bus
    int outputChannels = 0;                            // default layout of the processor's first output bus
    bool producesMidi = false;
    bool acceptsMidi = false;
    bool feedbackRisk = false;      // the processor has both input and output channels
    int minimumBufferSize = 0;      // smallest device buffer the program accepts; 0: no floor
    juce::Value midiInputs{"all"};  // MIDI input mode: "all" or "chosen"
    bool multiOutput = false;       // the multi-output player drives the processor
    juce::Value mainOutputs{"0,1"}; // device output channels of the main bus, comma separated
};

// The process-wide record, created on first use.
StandaloneOptions& standaloneOptions();

// Raises the open device's buffer size to the first size it offers that is at least n (in the order it lists
// them), when its current size is below n. Nothing when n is 0 or less, no device is open or no offered size
// qualifies.
void raiseBufferSizeTo(juce::AudioDeviceManager& deviceManager, int n);
} // namespace halvek
