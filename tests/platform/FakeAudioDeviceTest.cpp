/*
 * Checks simulated audio devices that are described by a JSON script and driven through JUCE's own
 * device interfaces. A script is parsed from text or from an environment variable into types and
 * devices; a type creates a device, which is opened, started with a callback and stopped. The
 * tests without a thread look at parsing, channel and format choice, and how a device manager
 * takes the types over. The concurrency tests start the device and poll an atomic block counter,
 * then stop it before reading the final results.
 */
#include "platform/FakeAudioDevice.h"

#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace halvek::test
{
namespace
{
using platform::FakeAudioDeviceType;
using platform::FakeAudioScript;

TEST(FakeAudioScript, ReadsTypesDevicesAndTheirChannels)
{
    juce::String error;
    const auto script = FakeAudioScript::fromJson(R"({"types": [
        {"name": "ASIO", "devices": []},
        {"name": "Fake", "separate": true, "devices": [
            {"name": "Box", "inputs": 2, "outputs": ["L", "R", "Aux"], "rates": [48000, 96000],
             "bufferSizes": [64, 128], "bufferSize": 128, "refusedOutputs": [2], "inputLevel": 0.25,
             "controlPanel": true},
            {"name": "Mic", "inputs": ["Voice"], "openError": "busy"}]}]})",
                                                  error);
    ASSERT_TRUE(script.has_value()) << error;
    ASSERT_EQ(script->types.size(), 2u);
    EXPECT_EQ(script->types[0].name, "ASIO");
    EXPECT_TRUE(script->types[0].devices.empty());
    const auto& fake = script->types[1];
    EXPECT_TRUE(fake.separateInputsAndOutputs);
    ASSERT_EQ(fake.devices.size(), 2u);
    const auto& box = fake.devices[0];
    // A channel entry may be a count or a list: the count 2 becomes names numbered from 1, while a
    // list is taken as it stands.
    EXPECT_EQ(box.inputs, juce::StringArray({"Input 1", "Input 2"}));
    EXPECT_EQ(box.outputs, juce::StringArray({"L", "R", "Aux"}));
    EXPECT_EQ(box.rates, juce::Array<double>({48000.0, 96000.0}));
    EXPECT_EQ(box.bufferSizes, juce::Array<int>({64, 128}));
    EXPECT_EQ(box.defaultBufferSize, 128);
    // Refused channels are zero-based indices, so 2 means the third output, "Aux".
    EXPECT_TRUE(box.refusedOutputs[2]);
    EXPECT_FALSE(box.refusedOutputs[1]);
    EXPECT_FLOAT_EQ(box.inputLevel, 0.25f);
    EXPECT_TRUE(box.hasControlPanel);
    EXPECT_EQ(fake.devices[1].openError, "busy");
    // This device gives no sizes at all, so the value comes from the list a device has by default.
    EXPECT_EQ(fake.devices[1].defaultBufferSize, 32) << "the first listed size";
}

TEST(FakeAudioScript, RejectsMalformedScriptsWithAReason)
{
    // Each text breaks one rule. In order: not JSON, no types, a type without a name, a device
    // without a name, a negative count, channels that are neither count nor list, no rates, a zero
    // rate, a default size missing from the listed ones, and a negative refused index.
    const char* cases[] = {
        "not json",
        R"({"devices": []})",
        R"({"types": [{"devices": []}]})",
        R"({"types": [{"name": "T", "devices": [{"outputs": 2}]}]})",
        R"({"types": [{"name": "T", "devices": [{"name": "D", "outputs": -1}]}]})",
        R"({"types": [{"name": "T", "devices": [{"name": "D", "outputs": "two"}]}]})",
        R"({"types": [{"name": "T", "devices": [{"name": "D", "rates": []}]}]})",
        R"({"types": [{"name": "T", "devices": [{"name": "D", "rates": [0]}]}]})",
        R"({"types": [{"name": "T", "devices": [{"name": "D", "bufferSizes": [64], "bufferSize": 32}]}]})",
        R"({"types": [{"name": "T", "devices": [{"name": "D", "refusedOutputs": [-1]}]}]})",
    };
    for (const char* text : cases)
    {
        juce::String error;
        EXPECT_FALSE(FakeAudioScript::fromJson(text, error).has_value()) << text;
        // The shared prefix lets a reader of the message see which input was at fault, so every
        // rejection has to carry it.
        EXPECT_TRUE(error.startsWith("fake audio script: ")) << text << ": " << error;
    }
}

TEST(FakeAudioScript, TheEnvironmentSelectsNoneTheStandardOneOrAScript)
{
    struct Case
    {
        const char* value;
        bool script;
        const char* firstType;
        bool error;
    };
    // An unset and an empty variable both mean no fake audio and are no error. "1" picks the
    // built-in script, and other text is parsed as a script, so a lone brace must report an error
    // and not pass silently as "none".
    const Case cases[] = {
        {nullptr, false, "", false}, {"", false, "", false},
        {"1", true, "Fake", false},  {R"({"types": [{"name": "ASIO", "devices": []}]})", true, "ASIO", false},
        {"{", false, "", true},
    };
    for (const auto& c : cases)
    {
        // Declared inside the loop so that the variable holds this row's value while
        // fromEnvironment reads it.
        const ScopedEnv env("HALVEK_FAKE_AUDIO", c.value);
        juce::String error;
        const auto script = FakeAudioScript::fromEnvironment(error);
        ASSERT_EQ(script.has_value(), c.script) << (c.value ? c.value : "unset");
        if (script)
        {
            EXPECT_EQ(script->types.front().name, c.firstType);
        }
        EXPECT_EQ(error.isNotEmpty(), c.error) << (c.value ? c.value : "unset");
    }
}

// Builds a device with channels named from 1 and leaves the other fields at their defaults, so a
// test sets only what it is about.
FakeAudioScript::Device device(const char* name, int inputs, int outputs)
{
    FakeAudioScript::Device d;
    d.name = name;
    for (int i = 0; i < inputs; ++i)
        d.inputs.add("In " + juce::String(i + 1));
    for (int i = 0; i < outputs; ++i)
        d.outputs.add("Out " + juce::String(i + 1));
    return d;
}

TEST(FakeAudioDevice, OpensWithTheChannelsItHasLessTheOnesItRefuses)
{
    auto d = device("Box", 2, 4);
    d.refusedOutputs.setBit(1);
    d.rates = {48000.0};
    d.bufferSizes = {64, 256};
    d.defaultBufferSize = 256;
    FakeAudioDeviceType type({"Fake", false, {d}});
    std::unique_ptr<juce::AudioIODevice> box(type.createDevice("Box", ""));
    ASSERT_NE(box, nullptr);
    juce::BigInteger ins, outs;
    // Eight channels are requested on each side, more than the device has, to show that open cuts
    // the request down and does not fail.
    ins.setRange(0, 8, true);
    outs.setRange(0, 8, true);
    EXPECT_TRUE(box->open(ins, outs, 44100.0, 100).isEmpty());
    EXPECT_TRUE(box->isOpen());
    EXPECT_EQ(box->getActiveInputChannels().toInteger(), 0b11);
    // Four outputs give 0b1111, and taking away refused bit 1 leaves 0b1101. The remaining
    // channels keep their positions and do not move down.
    EXPECT_EQ(box->getActiveOutputChannels().toInteger(), 0b1101);
    EXPECT_EQ(box->getCurrentSampleRate(), 48000.0) << "a rate it lacks gives its first";
    EXPECT_EQ(box->getCurrentBufferSizeSamples(), 256) << "a size it lacks gives its default";

    auto failing = device("Busy", 0, 2);
    failing.openError = "in use";
    FakeAudioDeviceType other({"Other", false, {failing}});
    std::unique_ptr<juce::AudioIODevice> busy(other.createDevice("Busy", ""));
    // open reports failure through the text it returns; an empty string means success, as in the
    // checks above.
    EXPECT_EQ(busy->open({}, outs, 48000.0, 512), "in use");
    EXPECT_FALSE(busy->isOpen());
    EXPECT_EQ(other.createDevice("Nowhere", ""), nullptr);
}

TEST(FakeAudioDevice, ATypeWithSeparateInputsAndOutputsListsThemApart)
{
    FakeAudioDeviceType type({"Split", true, {device("Speakers", 0, 2), device("Mic", 1, 0), device("Both", 2, 2)}});
    EXPECT_TRUE(type.hasSeparateInputsAndOutputs());
    // A device with channels on both sides, such as "Both", appears in both lists, while the
    // one-sided devices appear in one.
    EXPECT_EQ(type.getDeviceNames(false), juce::StringArray({"Speakers", "Both"}));
    EXPECT_EQ(type.getDeviceNames(true), juce::StringArray({"Mic", "Both"}));
    std::unique_ptr<juce::AudioIODevice> pair(type.createDevice("Speakers", "Mic"));
    ASSERT_NE(pair, nullptr);
    // The first name supplies the outputs and the second the inputs, so the pair acts as one
    // device with 2 outputs and 1 input.
    EXPECT_EQ(pair->getOutputChannelNames().size(), 2);
    EXPECT_EQ(pair->getInputChannelNames().size(), 1);
    std::unique_ptr<juce::AudioIODevice> inputOnly(type.createDevice("", "Mic"));
    ASSERT_NE(inputOnly, nullptr);
    EXPECT_TRUE(inputOnly->getOutputChannelNames().isEmpty());

    FakeAudioDeviceType joined({"Joined", false, {device("Speakers", 0, 2), device("Mic", 1, 0)}});
    // Without separate lists the input flag makes no difference: "Speakers" is listed for inputs
    // although it has none.
    EXPECT_EQ(joined.getDeviceNames(true), juce::StringArray({"Speakers", "Mic"}));
}

// Once started, the device's own thread calls back block after block until it stops, and tells the callback
// that it stopped.
TEST(FakeAudioDeviceConcurrency, ItsThreadCallsBackUntilTheDeviceStops)
{
    auto d = device("Box", 1, 2);
    d.inputLevel = 0.5f;
    d.bufferSizes = {32};
    d.defaultBufferSize = 32;
    FakeAudioDeviceType type({"Fake", false, {d}});
    std::unique_ptr<juce::AudioIODevice> box(type.createDevice("Box", "Box"));
    juce::BigInteger all;
    // Two channels are requested on each side, but the device has a single input, which is why the
    // callback should see only one.
    all.setRange(0, 2, true);
    ASSERT_TRUE(box->open(all, all, 48000.0, 32).isEmpty());

    struct Callback : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext(const float* const* in, int ins, float* const*, int outs, int n,
                                              const juce::AudioIODeviceCallbackContext&) override
        {
            // Packs the three counts of one block into a single atomic, so the test never mixes
            // values of different blocks. One input, two outputs and 32 samples give 100 + 20 + 1
            // = 121.
            shape = ins * 100 + outs * 10 + (n == 32 ? 1 : 0);
            input = ins > 0 ? in[0][n - 1] : -1.0f;
            blocks.fetch_add(1);
        }
        void audioDeviceAboutToStart(juce::AudioIODevice* device) override { started = device->getName(); }
        void audioDeviceStopped() override { stopped = true; }
        std::atomic<int> blocks{0};
        std::atomic<int> shape{0};
        std::atomic<float> input{0.0f};
        // This string and the flag below need no atomic, because the test reads them only after
        // start() and stop() have returned.
        juce::String started;
        bool stopped = false;
    } callback;

    box->start(&callback);
    EXPECT_EQ(callback.started, "Box");
    EXPECT_TRUE(box->isPlaying());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ten blocks of 32 samples at 48000 Hz last under 7 ms, so the five seconds only bound a
    // device that never calls back.
    while (callback.blocks.load() < 10 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    box->stop();
    EXPECT_GE(callback.blocks.load(), 10);
    EXPECT_EQ(callback.shape.load(), 2 * 10 + 100 + 1) << "two inputs would be 200";
    EXPECT_EQ(callback.input.load(), 0.5f);
    EXPECT_TRUE(callback.stopped);
    EXPECT_FALSE(box->isPlaying());
    const int after = callback.blocks.load();
    // At 32 samples a block lasts about 0.67 ms, so 20 ms leaves room for some thirty more calls
    // if the thread were still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(callback.blocks.load(), after);
}

TEST(FakeAudioDevice, AManagerWithOnlyTheFakeTypesOpensTheirDevice)
{
    // The device manager sends its change messages through the message manager, so that one has to
    // exist first.
    juce::MessageManager::getInstance();
    FakeAudioScript script;
    script.types.push_back({"ASIO", false, {}});
    script.types.push_back({"Fake", false, {device("Box", 0, 2)}});
    juce::AudioDeviceManager manager;
    platform::addFakeAudio(manager, script);
    // Exactly two types means that the platform's real ones were not added beside the fake ones.
    ASSERT_EQ(manager.getAvailableDeviceTypes().size(), 2);
    // No device is named here: choosing the type is enough for the manager to open the type's
    // device.
    manager.setCurrentAudioDeviceType("Fake", false);
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(manager.getCurrentAudioDevice()->getName(), "Box");

    FakeAudioScript other;
    other.types.push_back({"Other", false, {device("Second", 0, 4)}});
    platform::useFakeAudio(manager, other);
    // useFakeAudio replaces the earlier types, so the device that belonged to one of them is gone,
    // and no device of the new type is opened in its place.
    EXPECT_EQ(manager.getCurrentAudioDevice(), nullptr);
    ASSERT_EQ(manager.getAvailableDeviceTypes().size(), 1);
    EXPECT_EQ(manager.getAvailableDeviceTypes()[0]->getTypeName(), "Other");
}
} // namespace
// A test outside the process hears the program through the peak file: the loudest sample the device played, in
// dBFS, and only ever louder.
TEST(FakeAudioDeviceConcurrency, ThePeakFileKeepsTheLoudestSamplePlayed)
{
    const auto folder = juce::File::createTempFile("peak");
    // createTempFile only picks an unused name, so the folder still has to be made before the
    // device can write into it.
    ASSERT_TRUE(folder.createDirectory().wasOk());
    const auto peakFile = folder.getChildFile("peak.txt");
    auto d = device("Box", 0, 2);
    d.bufferSizes = {32};
    d.defaultBufferSize = 32;
    d.peakFile = peakFile.getFullPathName();
    FakeAudioDeviceType type({"Fake", false, {d}});
    std::unique_ptr<juce::AudioIODevice> box(type.createDevice("Box", "Box"));
    juce::BigInteger all;
    all.setRange(0, 2, true);
    ASSERT_TRUE(box->open({}, all, 48000.0, 32).isEmpty());

    struct Callback : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext(const float* const*, int, float* const* out, int outs, int n,
                                              const juce::AudioIODeviceCallbackContext&) override
        {
            const int block = blocks.fetch_add(1);
            // Fills every channel with silence first, so the two samples set below are the only
            // sound in the whole run.
            for (int c = 0; c < outs; ++c)
                juce::FloatVectorOperations::fill(out[c], 0.0f, n);
            // The loud sample is negative, on the second channel and in the middle of a block, so
            // a peak that ignored the sign, the other channels or the inner samples would miss it.
            // The quieter 0.25 follows three blocks later to try to replace it.
            if (outs > 1)
                out[1][n / 2] = block == 3 ? -0.5f : (block == 6 ? 0.25f : 0.0f);
        }
        void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
        std::atomic<int> blocks{0};
    } callback;
    box->start(&callback);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ten blocks reach past block 6, so the quieter sample has been played before the file is
    // read.
    while (callback.blocks.load() < 10 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    box->stop();
    // 20 * log10(0.5) is -6.02; had the later 0.25 replaced it, the file would say about -12.04.
    EXPECT_NEAR(peakFile.loadFileAsString().getDoubleValue(), -6.02, 0.01) << "the louder, earlier sample stays";
    folder.deleteRecursively();
}
} // namespace halvek::test
