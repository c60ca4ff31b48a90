#include "standalone/MultiOutPlayer.h"

#include "platform/FakeAudioDevice.h"
#include "processor/DeviceOutputs.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "standalone/PluginFilter.h"
#include "support/FakeMidiPorts.h"
#include "support/MessagePump.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace halvek::test
{
namespace
{
using Player = juce::MultiOutPlayer;

TEST(MultiOutPlayer, MainOutputsReadTheTwoLowestChannelsListed)
{
    struct Case
    {
        const char* text;
        int left;
        int right;
    };
    const Case cases[] = {
        {"0,1", 0, 1}, {"1,0", 0, 1},   {"5", 5, -1},    {"x,3", 0, 3},    {"-2", -1, -1},
        {"", -1, -1},  {" , ", -1, -1}, {"7,2,2", 2, 7}, {"3,-1,4", 3, 4}, {" 6 ,x9", 0, 6},
    };
    for (const auto& c : cases)
    {
        const auto [left, right] = Player::parseMainOutputs(c.text);
        EXPECT_EQ(left, c.left) << '"' << c.text << '"';
        EXPECT_EQ(right, c.right) << '"' << c.text << '"';
    }
}

// A device of the fake driver, opened but not started: the test calls the player as its thread would.
std::unique_ptr<juce::AudioIODevice> openDevice(int outputs, const juce::BigInteger& refused = {}, int block = 64)
{
    platform::FakeAudioScript::Device d;
    d.name = "Box";
    for (int i = 0; i < outputs; ++i)
        d.outputs.add("Out " + juce::String(i + 1));
    d.bufferSizes = {block};
    d.defaultBufferSize = block;
    d.refusedOutputs = refused;
    platform::FakeAudioDeviceType type({"Fake", false, {d}});
    std::unique_ptr<juce::AudioIODevice> device(type.createDevice("Box", "Box"));
    juce::BigInteger all;
    all.setRange(0, outputs, true);
    EXPECT_TRUE(device->open({}, all, 48000.0, block).isEmpty());
    return device;
}

// The player between a level processor (main, Stereo 1, Stereo 2, Mono 1 to 3) and a device, driven by hand.
struct Rig
{
    Rig(int outputs, const juce::BigInteger& refused = {})
        : device(openDevice(outputs, refused)), player(processor, manager, midi, mainOutputs)
    {
        juce::MessageManager::getInstance();
        processor.disableNonMainBuses();
    }

    // One callback of n samples; the values of every device output channel (0 for an inactive one).
    std::vector<float> play(int n)
    {
        const auto active = device->getActiveOutputChannels();
        juce::AudioBuffer<float> out(active.countNumberOfSetBits(), n);
        out.clear();
        player.audioDeviceIOCallbackWithContext(nullptr, 0, out.getArrayOfWritePointers(), out.getNumChannels(), n, {});
        std::vector<float> values((size_t)device->getOutputChannelNames().size(), 0.0f);
        int position = 0;
        for (size_t ch = 0; ch < values.size(); ++ch)
            if (active[(int)ch])
            {
                const float v = out.getSample(position, 0);
                for (int i = 1; i < n; ++i)
                    EXPECT_EQ(out.getSample(position, i), v) << "output " << ch << " is not constant";
                values[ch] = v;
                ++position;
            }
        return values;
    }

    LevelProcessor processor{{2, 2, 1, 1, 1}};
    juce::AudioDeviceManager manager;
    FakeMidiPorts midi;
    juce::Value mainOutputs{juce::var("0,1")};
    std::unique_ptr<juce::AudioIODevice> device;
    Player player;
};

// Processor channels: main 0, 1; Stereo 1 2, 3; Stereo 2 4, 5; Mono 1 6; Mono 2 7; Mono 3 8; channel c = 2^c.
constexpr float main0 = 1, main1 = 2, s1l = 4, s1r = 8, s2l = 16, s2r = 32, m1 = 64, m2 = 128, m3 = 256;

TEST(MultiOutPlayer, EveryBusLandsOnItsDeviceChannelsAndSharedChannelsSum)
{
    Rig rig(8);
    rig.player.valueChanged(rig.mainOutputs);
    rig.player.audioDeviceAboutToStart(rig.device.get());
    for (int i = 0; i < rig.processor.getBusCount(false); ++i)
        EXPECT_TRUE(rig.processor.getBus(false, i)->isEnabled()) << "bus " << i;
    EXPECT_EQ(rig.processor.preparedBlock, 64);
    EXPECT_EQ(rig.processor.preparedRate, 48000.0);

    struct Case
    {
        const char* mainOutputs;
        std::vector<float> expected; // device outputs 0 to 7
    };
    const Case cases[] = {
        // The defaults: the main mix, Stereo 1 and Mono 1 and 2 share channels 0 and 1.
        {"0,1", {main0 + s1l + m1, main1 + s1r + m2, s2l + m3, s2r, 0, 0, 0, 0}},
        {"6,7", {s1l + m1, s1r + m2, s2l + m3, s2r, 0, 0, main0, main1}},
        {"7,4", {s1l + m1, s1r + m2, s2l + m3, s2r, main0, 0, 0, main1}},
        // One main channel takes both sides at half level.
        {"5", {s1l + m1, s1r + m2, s2l + m3, s2r, 0, 0.5f * (main0 + main1), 0, 0}},
        // No main outputs, or only channels the device lacks: the auxiliary buses still play.
        {"", {s1l + m1, s1r + m2, s2l + m3, s2r, 0, 0, 0, 0}},
        {"8,9", {s1l + m1, s1r + m2, s2l + m3, s2r, 0, 0, 0, 0}},
        // A left channel the device has with a right one it lacks: folded onto the left.
        {"7,12", {s1l + m1, s1r + m2, s2l + m3, s2r, 0, 0, 0, 0.5f * (main0 + main1)}},
    };
    for (const auto& c : cases)
    {
        rig.mainOutputs = c.mainOutputs;
        rig.player.valueChanged(rig.mainOutputs);
        const auto values = rig.play(64);
        for (size_t ch = 0; ch < c.expected.size(); ++ch)
            EXPECT_EQ(values[ch], c.expected[ch]) << "\"" << c.mainOutputs << "\", device output " << ch;
    }
}

TEST(MultiOutPlayer, RoutesSkipOutputsTheDeviceLacksOrLeftInactive)
{
    {
        Rig small(3); // Stereo 2's right side would go to channel 3
        small.player.audioDeviceAboutToStart(small.device.get());
        const auto values = small.play(32);
        EXPECT_EQ(values, (std::vector<float>{main0 + s1l + m1, main1 + s1r + m2, s2l + m3}));
    }
    {
        juce::BigInteger refused;
        refused.setBit(1);
        Rig partly(4, refused); // output 1 stays inactive: the device's buffers are outputs 0, 2 and 3
        ASSERT_EQ(partly.device->getActiveOutputChannels().countNumberOfSetBits(), 3);
        partly.player.audioDeviceAboutToStart(partly.device.get());
        const auto values = partly.play(32);
        // The main right channel is inactive: the main mix folds onto the left one.
        EXPECT_EQ(values, (std::vector<float>{0.5f * (main0 + main1) + s1l + m1, 0, s2l + m3, s2r}));
    }
}

TEST(MultiOutPlayer, StaysSilentUnpreparedOrForABlockLongerThanAnnounced)
{
    Rig rig(8);
    const auto silent = std::vector<float>(8, 0.0f);
    EXPECT_EQ(rig.play(64), silent) << "before the device started";
    rig.player.audioDeviceAboutToStart(rig.device.get());
    EXPECT_EQ(rig.play(65), silent) << "one sample over the announced block";
    EXPECT_NE(rig.play(64), silent);
    EXPECT_NE(rig.play(1), silent);
    rig.player.audioDeviceStopped();
    EXPECT_EQ(rig.processor.releases.load(), 1);
    EXPECT_EQ(rig.play(64), silent) << "after the device stopped";
}

TEST(MultiOutPlayer, StereoAndMonoBusesCountTheirDeviceChannelsApart)
{
    Rig rig(8);
    rig.player.audioDeviceAboutToStart(rig.device.get());
    const std::vector<std::pair<int, int>> expected{{2, 0}, {3, 1}, {4, 2}, {5, 3}, {6, 0}, {7, 1}, {8, 2}};
    EXPECT_EQ(rig.player.auxiliaryRoutes(), expected);

    // A processor with the main bus only has no auxiliary routes, and a main-only scratch of two channels.
    LevelProcessor single{{}};
    juce::AudioDeviceManager manager;
    FakeMidiPorts midi;
    juce::Value outputs{juce::var("1")};
    Player player(single, manager, midi, outputs);
    player.valueChanged(outputs);
    player.audioDeviceAboutToStart(rig.device.get());
    EXPECT_TRUE(player.auxiliaryRoutes().empty());
    juce::AudioBuffer<float> out(8, 16);
    player.audioDeviceIOCallbackWithContext(nullptr, 0, out.getArrayOfWritePointers(), 8, 16, {});
    EXPECT_EQ(out.getSample(1, 0), 0.5f * (main0 + main1));
    EXPECT_EQ(out.getSample(0, 0), 0.0f);
}

// The product's processor with every output bus on a device with an output for each of its channels: a thousand
// blocks, with notes arriving between them, allocate nothing.
TEST(MultiOutPlayer, AThousandBlocksWithEveryBusEnabledAllocateNothing)
{
    juce::MessageManager::getInstance();
    std::unique_ptr<juce::AudioProcessor> processor(
        halvek::createTavuProcessor(juce::AudioProcessor::wrapperType_Standalone));
    processor->disableNonMainBuses();
    juce::AudioDeviceManager manager;
    FakeMidiPorts midi;
    juce::Value outputs{juce::var("0,1")};
    Player player(*processor, manager, midi, outputs);
    player.valueChanged(outputs);

    auto device = openDevice(64, {}, 256);
    player.audioDeviceAboutToStart(device.get());
    const int channels = processor->getTotalNumOutputChannels();
    ASSERT_GT(channels, 31) << "a view of this many channels would allocate its channel list";
    for (int i = 0; i < processor->getBusCount(false); ++i)
        ASSERT_TRUE(processor->getBus(false, i)->isEnabled()) << "bus " << i;

    juce::AudioBuffer<float> out(64, 256);
    std::size_t allocations = 0;
    for (int block = 0; block < 1000; ++block)
    {
        auto note = juce::MidiMessage::noteOn(1, 36 + block % 12, (juce::uint8)100);
        note.setTimeStamp(juce::Time::getMillisecondCounterHiRes() * 0.001);
        player.handleIncomingMidiMessage(nullptr, note);
        const RealtimeGuard guard;
        player.audioDeviceIOCallbackWithContext(nullptr, 0, out.getArrayOfWritePointers(), 64, block % 2 ? 256 : 100,
                                                {});
        allocations += guard.allocations();
    }
    EXPECT_EQ(allocations, 0u);
    player.audioDeviceStopped();
}

// A processor that follows the device: what the player told it, in order.
struct FollowingProcessor : LevelProcessor, drums::DeviceOutputListener
{
    FollowingProcessor() : LevelProcessor({2, 1}) {}
    void deviceOutputsChanged(const juce::StringArray& names) override { told.push_back(names); }
    std::vector<juce::StringArray> told;
};

platform::FakeAudioScript::Device fakeDevice(const char* name, juce::StringArray outputs)
{
    platform::FakeAudioScript::Device d;
    d.name = name;
    d.outputs = std::move(outputs);
    d.bufferSizes = {64};
    d.defaultBufferSize = 64;
    return d;
}

// The player tells the processor the open device's output names when it attaches and after the device manager
// changed to another device; a closed device tells nothing, so the last names stay. The device plays meanwhile.
TEST(MultiOutPlayerConcurrency, TellsAFollowingProcessorTheOpenDevicesOutputNames)
{
    juce::MessageManager::getInstance();
    juce::AudioDeviceManager manager;
    platform::addFakeAudio(manager, {{{"Fake",
                                       false,
                                       {fakeDevice("Box", {"Out 1", "Out 2", "Out 3", "Out 4", "Out 5", "Out 6"}),
                                        fakeDevice("Pair", {"Left", "Right"})}}}});
    ASSERT_TRUE(manager.initialise(0, 2, nullptr, false, "Box").isEmpty());

    FollowingProcessor processor;
    processor.disableNonMainBuses();
    FakeMidiPorts midi;
    juce::Value outputs{juce::var("0,1")};
    Player player(processor, manager, midi, outputs);
    player.attach();
    ASSERT_FALSE(processor.told.empty());
    EXPECT_EQ(processor.told.back(), juce::StringArray({"Out 1", "Out 2", "Out 3", "Out 4", "Out 5", "Out 6"}));

    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = "Pair";
    ASSERT_TRUE(manager.setAudioDeviceSetup(setup, true).isEmpty());
    EXPECT_TRUE(pumpUntil([&] { return processor.told.back() == juce::StringArray({"Left", "Right"}); }, 5000));

    manager.closeAudioDevice();
    const auto toldBefore = processor.told.size();
    pumpMessages(100);
    player.changeListenerCallback(&manager);
    EXPECT_EQ(processor.told.size(), toldBefore);
    EXPECT_EQ(processor.told.back(), juce::StringArray({"Left", "Right"}));
}

// The product's processor in the standalone program, playing on a running device: the outputs the device has are
// the ones it offers.
TEST(MultiOutPlayerConcurrency, TheProductOffersTheOutputsOfItsDevice)
{
    juce::MessageManager::getInstance();
    juce::AudioDeviceManager manager;
    platform::addFakeAudio(manager, {{{"Fake", false, {fakeDevice("Box", {"A 1", "A 2", "A 3", "A 4", "B"})}}}});
    ASSERT_TRUE(manager.initialise(0, 2, nullptr, false).isEmpty());
    std::unique_ptr<juce::AudioProcessor> made(
        halvek::createTavuProcessor(juce::AudioProcessor::wrapperType_Standalone));
    auto* processor = dynamic_cast<drums::DrumProcessor*>(made.get());
    ASSERT_NE(processor, nullptr);
    processor->disableNonMainBuses();
    auto& surface = processor->kitSurface();
    FakeMidiPorts midi;
    juce::Value outputs{juce::var("0,1")};
    {
        Player player(*processor, manager, midi, outputs);
        player.attach();
        EXPECT_TRUE(surface.deviceOutputs);
        const auto names = processor->outputTargets();
        ASSERT_EQ(names.size(), 1 + 18 + 18);
        EXPECT_EQ(names.joinIntoString("|", 0, 6), "Master|Main Out|A 1-2|A 3-4|Stereo 3|Stereo 4");
        EXPECT_EQ(names.joinIntoString("|", 19, 7), "A 1|A 2|A 3|A 4|B|Mono 6|Mono 7");

        // Output bus 0 is the main pair, 1 .. 17 the other pairs, 18 on the mono outputs.
        struct Case
        {
            int bus;
            bool usable;
        };
        const Case cases[] = {{0, true},  {1, true},  {2, true},   {3, false},  {17, false},
                              {18, true}, {22, true}, {23, false}, {35, false}, {-1, false}};
        ASSERT_TRUE(surface.outputEnabled);
        for (const auto& c : cases)
            EXPECT_EQ(surface.outputEnabled(c.bus), c.usable) << "output bus " << c.bus;
    }
}

// Attached to a device manager with a running fake device: MIDI from an enabled input reaches the processor, the
// device's refused outputs are asked for once, and detaching leaves no registration behind.
TEST(MultiOutPlayerConcurrency, AttachedItPlaysMidiAndAsksForRefusedOutputsOnce)
{
    juce::MessageManager::getInstance();
    platform::FakeAudioScript::Device d;
    d.name = "Box";
    d.outputs = {"1", "2", "3", "4"};
    d.refusedOutputs.setBit(3);
    d.bufferSizes = {64};
    d.defaultBufferSize = 64;
    juce::AudioDeviceManager manager;
    platform::addFakeAudio(manager, {{{"Fake", false, {d}}}});
    ASSERT_TRUE(manager.initialise(0, 2, nullptr, false).isEmpty());
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);

    struct Starts : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext(const float* const*, int, float* const*, int, int,
                                              const juce::AudioIODeviceCallbackContext&) override
        {
        }
        void audioDeviceAboutToStart(juce::AudioIODevice*) override { ++count; }
        void audioDeviceStopped() override {}
        int count = 0;
    } starts;
    manager.addAudioCallback(&starts);

    LevelProcessor processor{{2, 1}};
    processor.disableNonMainBuses();
    FakeMidiPorts midi;
    midi.inputs.add({"Keys", "keys-1"});
    midi.setInputEnabled("keys-1", true);
    juce::Value outputs{juce::var("0,1")};
    {
        Player player(processor, manager, midi, outputs);
        player.attach();
        EXPECT_EQ(midi.callbackCount(), 1);
        const auto active = manager.getCurrentAudioDevice()->getActiveOutputChannels();
        EXPECT_EQ(active.toInteger(), 0b0111) << "outputs 0 to 2 active, 3 refused";
        const int startsAfterAsking = starts.count;

        // The restart broadcasts a change; the device still refuses output 3 and is left as it is.
        pumpMessages(300);
        player.changeListenerCallback(&manager);
        EXPECT_EQ(starts.count, startsAfterAsking);

        EXPECT_TRUE(midi.send("keys-1", juce::MidiMessage::noteOn(1, 38, (juce::uint8)90)));
        EXPECT_TRUE(pumpUntil([&] { return processor.noteOns.load() > 0; }, 5000));
    }
    EXPECT_EQ(midi.callbackCount(), 0);
    manager.removeAudioCallback(&starts);
}
} // namespace
} // namespace halvek::test
