#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace halvek::platform
{
// A scripted audio driver: device types with their devices, channels, rates, buffer sizes, open errors and
// outputs a device refuses to activate. It stands in for sound hardware in the tests and, through
// HALVEK_FAKE_AUDIO, in the standalone program on machines without any.
struct FakeAudioScript
{
    struct Device
    {
        juce::String name;
        juce::StringArray inputs;  // channel names
        juce::StringArray outputs; // channel names
        juce::Array<double> rates{44100.0, 48000.0};
        juce::Array<int> bufferSizes{32, 64, 128, 256, 512, 1024};
        int defaultBufferSize = 512;
        juce::String openError;          // not empty: opening fails with this text
        juce::BigInteger refusedOutputs; // outputs that stay inactive whatever is asked for
        float inputLevel = 0.0f;         // a constant level on every active input
        bool hasControlPanel = false;
        // Not empty: the loudest output sample played so far, in dBFS as text, is kept in this file (rewritten,
        // on the device's own thread, each time it grows), so that a test outside the process hears the program.
        juce::String peakFile;
    };
    struct Type
    {
        juce::String name;
        bool separateInputsAndOutputs = false;
        std::vector<Device> devices;
    };
    std::vector<Type> types;

    // One type "Fake" with one device "Fake Device": 2 inputs, 8 outputs, 44.1 and 48 kHz, 32 to 1024 samples.
    static FakeAudioScript standard();

    // A script in JSON:
    //   {"types": [{"name": "ASIO", "separate": false, "devices": [{"name": "Box", "inputs": 2,
    //     "outputs": ["L", "R"], "rates": [48000], "bufferSizes": [64, 128], "bufferSize": 128,
    //     "openError": "", "refusedOutputs": [1], "inputLevel": 0.5, "controlPanel": false,
    //     "peakFile": "/tmp/peak.txt"}]}]}
    // where "inputs" and "outputs" are a count or a list of names. None, with the reason, on a malformed text.
    static std::optional<FakeAudioScript> fromJson(const juce::String& text, juce::String& error);

    // HALVEK_FAKE_AUDIO: unset or empty gives none, "1" the standard script, anything else a JSON script. A
    // malformed script gives none and its reason.
    static std::optional<FakeAudioScript> fromEnvironment(juce::String& error);
};

// One scripted device. Once started, a thread of its own calls the callback once per block, paced at the
// device's rate. open/close/start/stop: message thread; the callback runs on the device's thread.
class FakeAudioDevice : public juce::AudioIODevice
{
public:
    FakeAudioDevice(const juce::String& driver, const FakeAudioScript::Device& output,
                    const FakeAudioScript::Device& input);
    ~FakeAudioDevice() override;

    juce::StringArray getOutputChannelNames() override { return output.outputs; }
    juce::StringArray getInputChannelNames() override { return input.inputs; }
    juce::Array<double> getAvailableSampleRates() override { return output.rates; }
    juce::Array<int> getAvailableBufferSizes() override { return output.bufferSizes; }
    int getDefaultBufferSize() override { return output.defaultBufferSize; }

    juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                      int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return opened; }
    void start(juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return running != nullptr; }
    juce::String getLastError() override { return lastError; }

    int getCurrentBufferSizeSamples() override { return bufferSize; }
    double getCurrentSampleRate() override { return sampleRate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }
    bool hasControlPanel() const override { return output.hasControlPanel; }

    // Blocks the callback has been given since the device started.
    std::int64_t blocksPlayed() const { return blocks.load(); }

private:
    class Pump;

    FakeAudioScript::Device output;
    FakeAudioScript::Device input;
    bool opened = false;
    juce::String lastError;
    double sampleRate = 0.0;
    int bufferSize = 0;
    juce::BigInteger activeOutputs;
    juce::BigInteger activeInputs;
    std::unique_ptr<Pump> running;
    juce::AudioIODeviceCallback* current = nullptr;
    std::atomic<std::int64_t> blocks{0};
};

// The device type of one scripted type. Message thread.
class FakeAudioDeviceType : public juce::AudioIODeviceType
{
public:
    explicit FakeAudioDeviceType(FakeAudioScript::Type type);

    void scanForDevices() override {}
    juce::StringArray getDeviceNames(bool wantInputNames) const override;
    int getDefaultDeviceIndex(bool forInput) const override;
    int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return type.separateInputsAndOutputs; }
    juce::AudioIODevice* createDevice(const juce::String& outputDeviceName,
                                      const juce::String& inputDeviceName) override;

private:
    const FakeAudioScript::Device* find(const juce::String& name) const;

    FakeAudioScript::Type type;
};

// Replaces every device type of the manager by the script's types, in the script's order. The manager's open
// device, if any, is closed first. Message thread.
void useFakeAudio(juce::AudioDeviceManager& deviceManager, const FakeAudioScript& script);
// Adds the script's types to a manager that has not been initialised nor asked for its types yet: they then
// stay its only types, since the manager creates the system's types only while it has none.
void addFakeAudio(juce::AudioDeviceManager& deviceManager, const FakeAudioScript& script);
} // namespace halvek::platform
