/*
 * Runs the audio settings card on a real juce::AudioDeviceManager whose drivers and devices are
 * scripted, and checks the rows it offers, the messages it gives and what a choice changes in the
 * manager. A test calls start() first, since the card is built from the manager's state, then
 * card(), and then chooses through a row's item. Changes to the devices reach the card through
 * messages, so the tests pump them and look the rows up again instead of keeping pointers across a
 * rebuild. The last two tests open the card through the process-wide standalone record.
 */
#include "settings/AudioSettingsCard.h"

#include "platform/FakeAudioDevice.h"
#include "processor/PrivateSettings.h"
#include "product/TavuProcessor.h"
#include "settings/StandaloneOptions.h"
#include "support/FakeMidiPorts.h"
#include "support/MessagePump.h"
#include "support/TaggedComponents.h"
#include "ui/DrumEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace halvek::test
{
namespace
{
using platform::FakeAudioScript;

// Inputs are named "In 1", "In 2" and so on, outputs by their number alone. The rates are left at
// the script's defaults; tests that depend on a rate set their own.
FakeAudioScript::Device device(const juce::String& name, int inputs = 2, int outputs = 8)
{
    FakeAudioScript::Device d;
    d.name = name;
    for (int i = 0; i < inputs; ++i)
        d.inputs.add("In " + juce::String(i + 1));
    for (int i = 0; i < outputs; ++i)
        d.outputs.add(juce::String(i + 1));
    d.bufferSizes = {64, 128, 256};
    d.defaultBufferSize = 256;
    return d;
}

// The comparison is exact and respects case, which the rows "ASIO" and "asio" need. The card owns
// the row, so the pointer must not be kept over a rebuild. Null means there is no such row.
SettingsCard::Row* row(SettingsCard& card, const juce::String& label)
{
    for (const auto& r : card.allRows())
        if (r->getName() == label)
            return r.get();
    return nullptr;
}

// An index outside the choices, such as -1, gives an empty string instead of reading past the
// list.
juce::String chosen(SettingsCard::Row& r)
{
    const int index = r.item().selected();
    return juce::isPositiveAndBelow(index, r.item().choices.size()) ? r.item().choices[index] : juce::String();
}

// A device manager on scripted fake drivers and MIDI inputs of the test's own.
class AudioCard : public ::testing::Test
{
protected:
    AudioCard() { juce::MessageManager::getInstance(); }

    // An assertion in here ends this function but not the calling test, though the test is still
    // marked as failed. The arguments of initialise pass no saved state and ask for no fallback
    // device, so an open error shows up as a non-empty string.
    void start(const FakeAudioScript& script, int inputs = 2, int outputs = 2)
    {
        // The scripted types have to be in place before initialise, which scans the types the
        // manager has and opens a device from them.
        platform::addFakeAudio(manager, script);
        ASSERT_TRUE(manager.initialise(inputs, outputs, nullptr, false).isEmpty());
    }

    // The options are taken by value, but copies of a juce::Value share one source. After a choice
    // the test can therefore read what the card wrote from its own options, for example midiInputs
    // or mainOutputs.
    std::unique_ptr<AudioSettingsCard> card(AudioSettingsOptions options = {})
    {
        options.midiPorts = &ports;
        return std::make_unique<AudioSettingsCard>(manager, std::move(options));
    }

    // The manager and the ports belong to the fixture and outlive each card, which is a local of
    // the test body and holds a reference to the manager.
    juce::AudioDeviceManager manager;
    FakeMidiPorts ports;
};

TEST_F(AudioCard, WithOneDriverTypeThereIsNoDriverRowEvenWhileAProblemIsStored)
{
    start({{{"Fake", false, {device("Box")}}}});
    auto c = card();
    EXPECT_EQ(row(*c, "Driver"), nullptr);
    ASSERT_NE(row(*c, "Device"), nullptr);
    EXPECT_EQ(chosen(*row(*c, "Device")), "Box");

    // The fields are the driver, a headline and a message. With a single type neither the driver
    // row nor the problem row named after the driver appears, although the problem is stored.
    c->reportDriverProblem({"Fake", "No device found", "No Fake device found."});
    pumpMessages(20);
    EXPECT_EQ(row(*c, "Driver"), nullptr);
    EXPECT_EQ(row(*c, "Fake"), nullptr);
    EXPECT_EQ(c->getProperties()["test-id"].toString(), "audio-settings");
}

TEST_F(AudioCard, ADriverWithoutDevicesIsExplainedAndTheCurrentOneStays)
{
    // Two types without devices whose names differ in case, to show that the advice about
    // installing a driver belongs to "ASIO" spelled exactly so.
    start({{{"Fake", false, {device("Box")}}, {"ASIO", false, {}}, {"asio", false, {}}}});
    auto c = card();
    auto* driver = row(*c, "Driver");
    ASSERT_NE(driver, nullptr);
    EXPECT_EQ(driver->item().choices, juce::StringArray("Fake", "ASIO", "asio"));
    EXPECT_EQ(chosen(*driver), "Fake");

    struct Case
    {
        const char* type;
        const char* headline;
        const char* message;
    };
    const Case cases[] = {{"ASIO", "No driver installed", "Install your audio interface's driver to use ASIO."},
                          {"asio", "No device found", "No asio device found."}};
    for (const auto& k : cases)
    {
        // The row is looked up again in each pass, because the choice before has rebuilt the card.
        // The index search respects case, so "ASIO" gives 1 and "asio" gives 2.
        row(*c, "Driver")->item().choose(row(*c, "Driver")->item().choices.indexOf(k.type));
        pumpMessages(20);
        EXPECT_EQ(manager.getCurrentAudioDeviceType(), "Fake") << k.type;
        EXPECT_EQ(c->tipText(), k.message);
        // The problem is shown in a row of its own, labelled with the name of the driver that was
        // tried.
        auto* problem = row(*c, k.type);
        ASSERT_NE(problem, nullptr) << k.type;
        EXPECT_EQ(problem->item().valueText(), k.headline);
        EXPECT_EQ(problem->item().key, k.message);
        EXPECT_EQ(c->description().describe(problem->item().key), k.message) << "keys are their own help texts";
    }

    // Choosing the driver in use takes the problem away.
    row(*c, "Driver")->item().choose(0);
    pumpMessages(20);
    // The stored problem, the tip and the row have to go together, as the row is built from the
    // stored problem.
    EXPECT_TRUE(c->driverProblem().driver.isEmpty());
    EXPECT_TRUE(c->tipText().isEmpty());
    EXPECT_EQ(row(*c, "asio"), nullptr);
}

TEST_F(AudioCard, ADriverWhoseDevicesDoNotOpenBringsThePreviousOneBack)
{
    auto locked = device("Locked");
    // The type does list a device, so it passes the check for devices and fails when the device is
    // opened.
    locked.openError = "Can't open the audio device";
    start({{{"Fake", false, {device("Box")}}, {"Busy", false, {locked}}}});
    auto c = card();
    row(*c, "Driver")->item().choose(1);
    pumpMessages(50);
    EXPECT_EQ(manager.getCurrentAudioDeviceType(), "Fake");
    // The previous type being current again is not enough: its device must have been reopened too,
    // or there would be no sound.
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ(manager.getCurrentAudioDevice()->getName(), "Box");
    auto* problem = row(*c, "Busy");
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->item().valueText(), "Did not open");
    // This reason says no more than that opening failed, so the text gives general advice instead
    // of quoting it.
    EXPECT_EQ(c->tipText(), "Couldn't open Locked. Close other apps using it and try again.");
}

// A device that stopped by itself, as a JACK server that goes away closes its device while the manager keeps it as
// the current one, opens again when the user chooses it again once its server is back; before, the manager took the
// unchanged setup as nothing to do and the program stayed without sound until it was started again.
TEST_F(AudioCard, ChoosingTheDeviceThatStoppedByItselfOpensItAgain)
{
    start({{{"Fake", false, {device("Box")}}}});
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    // Closes the device behind the manager's back, so it remains the current one but is not open.
    // The card is built afterwards and has to cope with that state.
    manager.getCurrentAudioDevice()->close();
    auto c = card();
    EXPECT_EQ(chosen(*row(*c, "Device")), "Box");
    EXPECT_EQ(row(*c, "Sample rate"), nullptr) << "a closed device has no rates to offer";

    // Index 0 is already selected. The choice must still act, since the selection alone does not
    // tell whether the device is running.
    row(*c, "Device")->item().choose(0);
    pumpMessages(20);
    ASSERT_NE(manager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE(manager.getCurrentAudioDevice()->isOpen());
    EXPECT_EQ(manager.getCurrentAudioDevice()->getName(), "Box");
    EXPECT_TRUE(c->tipText().isEmpty());
    EXPECT_NE(row(*c, "Sample rate"), nullptr) << "the card shows the open device again";
}

TEST(AudioSettingsText, OpenFailuresNameTheDeviceAndTheFirstLineOfTheReason)
{
    struct Case
    {
        const char* name;
        const char* error;
        const char* message;
    };
    // Only the first line of the reason counts, trimmed and without its closing punctuation: "
    // Device is gone!!." becomes "Device is gone" and gets one full stop. " ..." leaves nothing
    // and falls back to the general advice, as do an empty reason and the generic open error.
    // Without a device name the driver's name is used.
    const Case cases[] = {
        {"Box", "", "Couldn't open Box. Close other apps using it and try again."},
        {"Box", "Can't open the audio device: busy", "Couldn't open Box. Close other apps using it and try again."},
        {"", "in use", "Couldn't open ASIO: in use."},
        {"Box", "  Device is gone!!.\nsecond line", "Couldn't open Box: Device is gone."},
        {"Box", " ...\nmore", "Couldn't open Box. Close other apps using it and try again."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AudioSettingsCard::openFailureMessage("ASIO", c.name, c.error), c.message) << c.error;
}

TEST_F(AudioCard, BufferSizesBelowTheFloorAreNeitherOfferedNorKept)
{
    auto box = device("Box");
    box.rates = {48000.0};
    box.bufferSizes = {32, 64, 128};
    box.defaultBufferSize = 32;
    start({{{"Fake", false, {box}}}});
    // Confirms the starting point: the device opens at its default of 32, below the floor set
    // next.
    ASSERT_EQ(manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 32);

    AudioSettingsOptions options;
    options.minimumBufferSize = 64;
    auto c = card(options);
    // Building the card raises the size at once; no messages have been pumped yet.
    EXPECT_EQ(manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 64);
    pumpMessages(20);
    auto* buffer = row(*c, "Buffer size");
    ASSERT_NE(buffer, nullptr);
    // The time is the size divided by the rate: 64 / 48000 is 1.33 ms and 128 / 48000 is 2.67 ms,
    // each shown with one decimal. The size of 32 is not offered.
    EXPECT_EQ(buffer->item().choices, juce::StringArray("64 samples, 1.3 ms", "128 samples, 2.7 ms"));
    EXPECT_EQ(chosen(*buffer), "64 samples, 1.3 ms");
    EXPECT_EQ(buffer->item().key, "Smaller buffers respond faster and use more CPU.");
    EXPECT_EQ(row(*c, "Sample rate")->item().choices, juce::StringArray("48000 Hz"));

    buffer->item().choose(1);
    pumpMessages(20);
    EXPECT_EQ(manager.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 128);
    EXPECT_EQ(chosen(*row(*c, "Buffer size")), "128 samples, 2.7 ms");
}

TEST_F(AudioCard, ARateChangeRebuildsTheBufferTimes)
{
    auto box = device("Box");
    box.rates = {44100.0, 96000.0};
    start({{{"Fake", false, {box}}}});
    auto c = card();
    EXPECT_EQ(chosen(*row(*c, "Sample rate")), "44100 Hz");
    // 64 / 44100 is 1.45 ms, shown as 1.5. At 96000 the same buffer lasts 0.67 ms, shown as 0.7,
    // so the labels have to be made anew when the rate changes.
    EXPECT_EQ(row(*c, "Buffer size")->item().choices[0], "64 samples, 1.5 ms");
    row(*c, "Sample rate")->item().choose(1);
    pumpMessages(20);
    EXPECT_EQ(manager.getCurrentAudioDevice()->getCurrentSampleRate(), 96000.0);
    EXPECT_EQ(chosen(*row(*c, "Sample rate")), "96000 Hz");
    EXPECT_EQ(row(*c, "Buffer size")->item().choices[0], "64 samples, 0.7 ms");
}

TEST_F(AudioCard, WithoutInputsThereIsNoMeterInputsListOrInputRow)
{
    // With true in the script the card shows separate "Input" and "Output" rows, where the other
    // tests, with false, get one "Device" row.
    start({{{"Split", true, {device("Box")}}}});
    struct Case
    {
        int inputs;
        bool meter;
    };
    // The case with inputs comes last because it ends by choosing "None", which changes the
    // manager that both cases share.
    for (const auto& k : {Case{0, false}, Case{2, true}})
    {
        AudioSettingsOptions options;
        options.inputChannels = k.inputs;
        auto c = card(options);
        // The card needs a size before its footer slot and the bounds of the meter can be
        // compared.
        c->setSize(900, 500);
        EXPECT_EQ(c->inputMeter() != nullptr, k.meter);
        EXPECT_EQ(c->measures().footerSlotWidth, k.meter ? 200.0f : 0.0f);
        EXPECT_EQ(c->footerSlot().isEmpty(), ! k.meter);
        EXPECT_EQ(row(*c, "Input") != nullptr, k.meter);
        EXPECT_NE(row(*c, "Output"), nullptr);
        EXPECT_EQ(findTagged(*c, "audio-settings.inputs") != nullptr, k.meter);
        EXPECT_NE(findTagged(*c, "audio-settings.outputs"), nullptr);
        if (k.meter)
        {
            EXPECT_EQ(c->inputMeter()->getBounds(), c->footerSlot());
            EXPECT_EQ(c->inputMeter()->getProperties()["test-id"].toString(), "audio-settings.input-meter");
            EXPECT_TRUE(c->inputMeter()->isTimerRunning());
            auto* input = row(*c, "Input");
            EXPECT_EQ(input->item().choices, juce::StringArray("Box", "None"));
            EXPECT_EQ(chosen(*input), "Box");
            input->item().choose(1);
            pumpMessages(20);
            // "None" is stored as an empty device name, which is how the manager's setup expresses
            // that no input is wanted.
            EXPECT_EQ(manager.getAudioDeviceSetup().inputDeviceName, "");
            EXPECT_EQ(chosen(*row(*c, "Input")), "None");
        }
    }
}

TEST_F(AudioCard, WithNothingToShowTheChannelsSectionSaysNoDevice)
{
    start({{{"Fake", false, {device("Box")}}}});
    AudioSettingsOptions options;
    // Zero channels in both directions leave neither list to build, even though a device is open.
    options.inputChannels = 0;
    options.outputChannels = 0;
    auto c = card(options);
    const auto& sections = c->description().sections;
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].title, "Device");
    EXPECT_EQ(sections[1].title, "Channels");
    EXPECT_EQ(sections[2].title, "Performance");
    // A single switch entry labelled "No device" takes the place of the lists, so the section is
    // not left empty and the layout keeps its three columns.
    ASSERT_EQ(sections[1].switches.size(), 1u);
    EXPECT_EQ(sections[1].switches[0].label, "No device");
    EXPECT_FALSE((bool)sections[1].body);
    EXPECT_EQ(c->columns().size(), 3u) << "three columns side by side";
}

TEST_F(AudioCard, OutputTicksKeepAtMostTheBusChannelsActiveOnTheDevice)
{
    start({{{"Fake", false, {device("Box")}}}});
    auto c = card();
    auto* outputs = dynamic_cast<ChannelList*>(findTagged(*c, "audio-settings.outputs"));
    ASSERT_NE(outputs, nullptr);
    ASSERT_EQ(outputs->ticks().size(), 8u);
    EXPECT_EQ(outputs->ticks()[0]->getButtonText(), "Output 1");
    const auto active = [this] { return manager.getCurrentAudioDevice()->getActiveOutputChannels(); };
    // toString(2) writes the highest channel first. "11" is outputs 1 and 2, "101" outputs 1 and
    // 3, and "1100" outputs 3 and 4.
    EXPECT_EQ(active().toString(2), "11");
    // The bus has two channels, so a third tick pushes one out. Ticking output 3 drops output 2
    // and leaves 1 and 3; ticking output 4 then drops output 1, because output 3 was chosen more
    // recently.
    outputs->ticks()[2]->triggerClick();
    pumpMessages(20);
    EXPECT_EQ(active().toString(2), "101");
    // The rebuild after the first tick may have replaced the list, so it is looked up again.
    outputs = dynamic_cast<ChannelList*>(findTagged(*c, "audio-settings.outputs"));
    outputs->ticks()[3]->triggerClick();
    pumpMessages(20);
    EXPECT_EQ(active().toString(2), "1100");
}

TEST_F(AudioCard, InMultiOutputModeTheOutputsListChoosesTheMainBusChannels)
{
    start({{{"Fake", false, {device("Box")}}}});
    AudioSettingsOptions options;
    options.multiOutput = true;
    // Untidy on purpose: spaces, a word, an empty entry and a negative number. What remains is
    // channels 0 and 3, counted from zero, which reads "1001" in binary.
    options.mainOutputs = " x , 3,,-2";
    auto c = card(options);
    auto* outputs = dynamic_cast<ChannelList*>(findTagged(*c, "audio-settings.outputs"));
    ASSERT_NE(outputs, nullptr);
    EXPECT_EQ(outputs->active().toString(2), "1001") << "x reads as 0, -2 as nothing";
    outputs->ticks()[5]->triggerClick();
    pumpMessages(20);
    // The list now sets the main bus and not the device. Ticking index 5 keeps 0, drops 3 and
    // writes "0,5" back through the shared value.
    EXPECT_EQ(options.mainOutputs.toString(), "0,5") << "3, the higher of the two found active, counts as older";
    EXPECT_EQ(manager.getCurrentAudioDevice()->getActiveOutputChannels().toString(2), "11")
        << "the device's own outputs stay as they were";
}

TEST_F(AudioCard, TheMidiInputRowFollowsTheModeAndTheEnabledInputs)
{
    start({{{"Fake", false, {device("Box")}}}});
    ports.inputs = {juce::MidiDeviceInfo("Keys", "keys"), juce::MidiDeviceInfo("Pads", "pads")};
    struct Case
    {
        const char* mode;
        std::vector<const char*> enabled;
        const char* shown;
    };
    // The mode "all" shows "All" even with no input enabled. In the other modes the enabled inputs
    // decide: one shows its name, both show "All" and none shows "None", so the mode "none" with
    // Keys enabled still reads "Keys".
    const Case cases[] = {
        {"chosen", {"pads"}, "Pads"}, {"chosen", {"keys", "pads"}, "All"}, {"chosen", {}, "None"},
        {"all", {}, "All"},           {"none", {"keys"}, "Keys"},
    };
    for (const auto& k : cases)
    {
        AudioSettingsOptions options;
        options.acceptsMidi = true;
        options.midiInputs = juce::String(k.mode);
        // The ports are shared by all passes, so each starts by disabling every input; otherwise
        // the choice of the pass before would leak in.
        for (const auto& d : ports.inputs)
            ports.setInputEnabled(d.identifier, false);
        for (const auto* id : k.enabled)
            ports.setInputEnabled(id, true);
        auto c = card(options);
        auto* midi = row(*c, "MIDI input");
        ASSERT_NE(midi, nullptr);
        EXPECT_EQ(midi->item().choices, juce::StringArray("None", "All", "Keys", "Pads"));
        EXPECT_EQ(chosen(*midi), k.shown) << k.mode << " " << k.enabled.size();
    }

    // Choosing writes the mode and enables exactly what was chosen.
    AudioSettingsOptions options;
    options.acceptsMidi = true;
    options.midiInputs = juce::String("all");
    auto c = card(options);
    auto* midi = row(*c, "MIDI input");
    // The choices are None, All, Keys and Pads, so index 3 is Pads. The mode and the ports change
    // within the call, which is why no messages are pumped between these choices.
    midi->item().choose(3);
    EXPECT_EQ(options.midiInputs.toString(), "chosen");
    EXPECT_FALSE(ports.isInputEnabled("keys"));
    EXPECT_TRUE(ports.isInputEnabled("pads"));
    midi->item().choose(1);
    EXPECT_EQ(options.midiInputs.toString(), "all");
    EXPECT_TRUE(ports.isInputEnabled("keys") && ports.isInputEnabled("pads"));
    midi->item().choose(0);
    EXPECT_EQ(options.midiInputs.toString(), "none");
    EXPECT_FALSE(ports.isInputEnabled("keys") || ports.isInputEnabled("pads"));

    // Without a mode value and with one input there is no "All".
    ports.inputs = {juce::MidiDeviceInfo("Keys", "keys")};
    // The mode value is left void here, unlike in the cases above. The card must work from the
    // enabled inputs alone and must not write a mode of its own, as the void check below confirms.
    AudioSettingsOptions plain;
    plain.acceptsMidi = true;
    auto single = card(plain);
    EXPECT_EQ(row(*single, "MIDI input")->item().choices, juce::StringArray("None", "Keys"));
    row(*single, "MIDI input")->item().choose(1);
    EXPECT_TRUE(ports.isInputEnabled("keys"));
    EXPECT_TRUE(plain.midiInputs.getValue().isVoid());
    EXPECT_EQ(chosen(*row(*single, "MIDI input")), "Keys");
}

TEST_F(AudioCard, TheMuteRowAndTheMeterFollowTheProgramsMute)
{
    auto box = device("Box");
    box.inputLevel = 0.5f;
    start({{{"Fake", false, {box}}}});
    AudioSettingsOptions options;
    // This flag makes the card offer the mute row.
    options.feedbackRisk = true;
    auto c = card(options);
    auto* mute = row(*c, "Mute input");
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(mute->item().key, "Stops feedback when a mic picks up your speakers.");
    // The test calls the meter's timer callback itself, so it does not depend on when the timer
    // fires. It repeats because the level arrives from the running fake device and may take a
    // moment to show.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            c->inputMeter()->timerCallback();
            return c->inputMeter()->lit() > 0;
        }));
    mute->item().setOn(true);
    EXPECT_TRUE((bool)options.muteInput.getValue());
    // A single callback is enough to darken the meter once muted, even though the device still
    // delivers its level of 0.5.
    c->inputMeter()->timerCallback();
    EXPECT_EQ(c->inputMeter()->lit(), 0);
}

TEST_F(AudioCard, AChangeOfTheDevicesRebuildsTheCardAndACardClosedMeanwhileIsLeftAlone)
{
    start({{{"Fake", false, {device("Box"), device("Other", 2, 4)}}}});
    auto c = card();
    // Kept to show that the rebuild gives another layout key once the number of outputs falls from
    // 8 to 4.
    const auto before = c->layoutKey();
    auto setup = manager.getAudioDeviceSetup();
    setup.outputDeviceName = setup.inputDeviceName = "Other";
    // Changes the device through the manager and not through a row, so the card can learn of it
    // only from the manager's change message, which is delivered later.
    ASSERT_TRUE(manager.setAudioDeviceSetup(setup, true).isEmpty());
    pumpMessages(20);
    EXPECT_NE(c->layoutKey(), before);
    EXPECT_EQ(chosen(*row(*c, "Device")), "Other");
    EXPECT_EQ(dynamic_cast<ChannelList*>(findTagged(*c, "audio-settings.outputs"))->ticks().size(), 4u);

    // The rebuild the problem report posts finds no card.
    c->reportDriverProblem({"Fake", "x", "y"});
    c.reset();
    pumpMessages(20);
}

TEST_F(AudioCard, AudioSettingsOpenOnlyWhereTheProgramHasADeviceManager)
{
    start({{{"Fake", false, {device("Box")}}}});
    juce::Component host;
    host.setSize(1000, 700);
    auto& record = standaloneOptions();
    // The process-wide record goes back to what it was, whatever the test does.
    struct Restore
    {
        StandaloneOptions& r;
        // Both counts are copied when the object is created, so it has to be created before the
        // test writes to the record. The destructor also runs when a failed assertion leaves the
        // test early.
        int inputs = r.inputChannels, outputs = r.outputChannels;
        ~Restore()
        {
            // The manager and the ports belong to the fixture, so the process-wide record must not
            // point at them once the test is over.
            r.deviceManager = nullptr;
            r.midiPorts = nullptr;
            r.inputChannels = inputs;
            r.outputChannels = outputs;
        }
    } restore{record};
    ASSERT_EQ(record.deviceManager, nullptr);
    // Without a device manager nothing is opened and nothing is added to the host. The same call
    // also declines when there is no component to show the card over.
    EXPECT_FALSE(openAudioSettings(&host));
    EXPECT_EQ(host.getNumChildComponents(), 0);

    record.deviceManager = &manager;
    record.midiPorts = &ports;
    record.outputChannels = 2;
    record.inputChannels = 0;
    EXPECT_FALSE(openAudioSettings(nullptr));
    EXPECT_TRUE(openAudioSettings(&host));
    // Cleared while the card is open: the card took what it needs when it was built and does not
    // go back to the record for it.
    record.deviceManager = nullptr;
    record.midiPorts = nullptr;
    auto* shown = dynamic_cast<AudioSettingsCard*>(findTagged(host, "audio-settings"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->inputMeter(), nullptr);
    EXPECT_TRUE(shown->description().closeOnOutsideClick);
    ASSERT_NE(shown->footerButton(), nullptr);
    EXPECT_EQ(shown->footerButton()->getButtonText(), "Test");
    // The card has to fit its host with 32 to spare in height, so at most 668 here.
    EXPECT_LE(shown->getHeight(), 700 - 32);

    // The Test button keeps the card open.
    shown->footerButton()->triggerClick();
    pumpMessages(20);
    EXPECT_NE(findTagged(host, "audio-settings"), nullptr);
    ASSERT_TRUE(shown->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    pumpMessages(20);
    EXPECT_EQ(findTagged(host, "audio-settings"), nullptr);
}
TEST_F(AudioCard, ThePluginsEditorSetsTheAudioCardsGeometryAndTheOpenedCardFitsTheEditor)
{
    // The 32 outputs make the channel list long, a hard case for the check that the card stays
    // inside the editor.
    start({{{"Fake", false, {device("Box", 2, 32)}}}});
    auto& record = standaloneOptions();
    auto& geometry = audioSettingsCardMetrics();
    struct Restore
    {
        StandaloneOptions& r;
        SettingsCardMetrics& g;
        // Copied when the object is created, before the metrics are overwritten below. Created
        // ahead of the processor and the editor, the object is destroyed after them, so what they
        // write to the metrics is undone as well.
        const SettingsCardMetrics kept = g;
        ~Restore()
        {
            r.deviceManager = nullptr;
            r.midiPorts = nullptr;
            g = kept;
        }
    } restore{record, geometry};
    // Starts from a fixed geometry instead of one an earlier test may have left. Creating the
    // editor then has to bring in the single column of at least 500.
    geometry = AudioSettingsOptions::audioCardMetrics();

    PrivateSettings settings;
    TavuProcessor processor;
    // Declared after the processor and so destroyed before it, as JUCE requires of an editor.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    auto* drumEditor = dynamic_cast<drums::DrumEditor*>(editor.get());
    ASSERT_NE(drumEditor, nullptr);
    EXPECT_TRUE(geometry.oneColumn);
    EXPECT_FLOAT_EQ(geometry.minColumnWidth, 500.0f);

    record.deviceManager = &manager;
    record.midiPorts = &ports;
    record.outputChannels = 2;
    auto* host = drumEditor->hostComponent();
    ASSERT_TRUE(openAudioSettings(host));
    auto* shown = dynamic_cast<AudioSettingsCard*>(findTagged(*host, "audio-settings"));
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->measures().oneColumn);
    EXPECT_EQ(shown->columns().size(), 1u);
    EXPECT_FLOAT_EQ(shown->columns()[0], 500.0f);
    // The card may sit several levels below the host, so its area is converted to the host's
    // coordinates before the comparison.
    EXPECT_TRUE(host->getLocalBounds().contains(host->getLocalArea(shown, shown->getLocalBounds())))
        << "the card lies inside the editor";
    // Closes the card while the editor still exists; the pumping lets the closing finish before
    // the editor and the processor go.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    pumpMessages(20);
}
} // namespace
} // namespace halvek::test
