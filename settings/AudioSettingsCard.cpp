/*
 * Builds the audio settings card from three sections whose rows read and write the device manager
 * through closures. Device choices go through apply or chooseDriver, which wrap their device calls
 * in switching, so that change messages arriving meanwhile are held back and handled afterwards.
 * handleChange compares layoutKey with the stored key: a difference rebuilds the sections,
 * otherwise the present rows are refreshed. Rows keep copies of the lists they were built from, so
 * whatever those lists depend on belongs in the key. A driver that doesn't open is replaced by the
 * previous one, and a row tells why.
 */
#include "settings/AudioSettingsCard.h"

#include "settings/StandaloneOptions.h"
#include "ui/MenuPresentation.h"
#include "ui/TestHooks.h"

namespace halvek
{
namespace
{
SettingsCardMetrics withMeterSlot(SettingsCardMetrics metrics, int inputChannels)
{
    // The condition has to match the one in the constructor that creates the meter, otherwise the
    // footer keeps room for nothing or the meter gets no width.
    metrics.footerSlotWidth = inputChannels > 0 ? 200.0f : 0.0f;
    return metrics;
}

// selected gives the index to show, with -1 for no match, and choose receives the picked index.
// Both are kept in the row and called later, so they must capture local lists by value.
SettingsSwitch choiceRow(const juce::String& label, juce::StringArray choices, std::function<int()> selected,
                         std::function<void(int)> choose)
{
    SettingsSwitch row;
    row.label = label;
    row.choices = std::move(choices);
    row.selected = std::move(selected);
    row.choose = std::move(choose);
    return row;
}

// The device outputs of the main bus: the numbers of "0,1", each piece not empty and 0 or more.
juce::BigInteger outputsOf(const juce::String& text)
{
    // "0, 3,,-1" sets bits 0 and 3: blanks are trimmed, and the empty and the negative piece are
    // skipped.
    juce::BigInteger bits;
    for (const auto& piece : juce::StringArray::fromTokens(text, ",", ""))
        if (piece.trim().isNotEmpty() && piece.trim().getIntValue() >= 0)
            bits.setBit(piece.trim().getIntValue());
    return bits;
}

juce::String outputsText(const juce::BigInteger& bits)
{
    // The reverse of outputsOf: bits 0 and 1 give "0,1". No bits give an empty text, which
    // outputsOf reads back as no outputs.
    juce::StringArray numbers;
    for (int c = bits.findNextSetBit(0); c >= 0; c = bits.findNextSetBit(c + 1))
        numbers.add(juce::String(c));
    return numbers.joinIntoString(",");
}
} // namespace

SettingsCardMetrics AudioSettingsOptions::audioCardMetrics()
{
    SettingsCardMetrics m;
    m.minColumnWidth = 150.0f;
    m.columnGap = 22.0f;
    m.sideMargin = 22.0f;
    m.topMargin = 14.0f;
    m.bottomMargin = 14.0f;
    m.titleGap = 6.0f;
    m.rowHeight = 40.0f;
    m.footerGap = 10.0f;
    m.tipLines = 1;
    m.sectionGap = 18.0f;
    m.valueMaxWidth = 170.0f;
    m.stacked = true;
    return m;
}

// The base class is built first, from cardOptions, before the options are moved into the member.
// spec takes the manager as an argument because the deviceManager member isn't bound yet at that
// point.
AudioSettingsCard::AudioSettingsCard(juce::AudioDeviceManager& manager, AudioSettingsOptions cardOptions)
    : SettingsCard(spec(manager), withMeterSlot(cardOptions.metrics, cardOptions.inputChannels)),
      deviceManager(manager), options(std::move(cardOptions))
{
    // After this the pointer is set in either case, so the other methods use it unchecked. Rows
    // copy the raw pointer, so the ports must live as long as the rows do.
    if (options.midiPorts == nullptr)
    {
        ownPorts = std::make_unique<platform::DeviceMidiPorts>(deviceManager);
        options.midiPorts = ownPorts.get();
    }
    e2e::tagComponent(*this, "audio-settings");
    if (options.inputChannels > 0)
    {
        // Without feedback risk the card has no mute switch, so the meter gets a fixed false
        // instead of a setting the user couldn't see here.
        const juce::Value mute = options.feedbackRisk ? options.muteInput : juce::Value(false);
        meter = std::make_unique<InputLevelMeter>(deviceManager.getInputLevelGetter(), mute);
        e2e::tagComponent(*meter, "audio-settings.input-meter");
        meter->setInterceptsMouseClicks(false, false);
        // Integer division gives 33 ms, about 30 updates a second.
        meter->startTimer(1000 / 30);
        addAndMakeVisible(*meter);
    }
    // Goes before rebuild, so that the rows and the key describe the setup this call leaves
    // behind.
    raiseBufferSizeTo(deviceManager, options.minimumBufferSize);
    rebuild();
    deviceManager.addChangeListener(this);
}

AudioSettingsCard::~AudioSettingsCard()
{
    // Done first, so that no change message reaches a card that is being taken apart. Calls
    // already posted hold a SafePointer and do nothing once the card is gone.
    deviceManager.removeChangeListener(this);
    meter.reset();
}

SettingsSpec AudioSettingsCard::spec(juce::AudioDeviceManager& manager)
{
    SettingsSpec s;
    s.title = "Audio settings";
    // The action captures the manager and not the card, whose members don't exist yet when the
    // spec is made. The manager must therefore outlive the card.
    s.button =
        SettingsAction{"Test", [&manager] { manager.playTestSound(); }, "Plays a short tone on the output.", true};
    s.closeOnOutsideClick = true;
    // The keys of this card are their own help texts.
    s.describe = [](const juce::String& helpKey) { return helpKey; };
    return s;
}

juce::String AudioSettingsCard::openFailureMessage(const juce::String& type, const juce::String& name,
                                                   const juce::String& error)
{
    // Name "X1" with the error "Device busy.\nCode 5" gives "Couldn't open X1: Device busy.": the
    // first line is kept, its closing marks are cut and one full stop is added. An empty or merely
    // general error becomes the hint about other apps, and without a name the driver type stands
    // in.
    const auto who = name.isNotEmpty() ? name : type;
    const auto reason = error.upToFirstOccurrenceOf("\n", false, false).trim().trimCharactersAtEnd(".!");
    if (reason.isEmpty() || reason.startsWith("Can't open the audio device"))
        return "Couldn't open " + who + ". Close other apps using it and try again.";
    return "Couldn't open " + who + ": " + reason + ".";
}

juce::AudioIODevice* AudioSettingsCard::openDevice() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    // The manager can go on holding a device that has closed; here that counts as no device.
    return device != nullptr && device->isOpen() ? device : nullptr;
}

juce::Array<juce::MidiDeviceInfo> AudioSettingsCard::midiInputDevices()
{
    return options.midiPorts->availableInputs();
}

juce::String AudioSettingsCard::layoutKey()
{
    // Joins what decides which rows exist and what their choices say. The buffer size in use and
    // the active channels are left out, because the rows ask for them live and a refresh is
    // enough.
    juce::String text = deviceManager.getCurrentAudioDeviceType();
    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
        text << "|" << type->getDeviceNames(false).joinIntoString(",") << "|"
             << type->getDeviceNames(true).joinIntoString(",");
    if (auto* device = openDevice())
    {
        // The current rate belongs here because the buffer texts are worked out from it: 512
        // samples read 10.7 ms at 48000 Hz but 5.3 ms at 96000 Hz. A device that closes loses this
        // whole part, which forces a rebuild.
        text << "|" << device->getName() << "|" << device->getInputChannelNames().joinIntoString(",") << "|"
             << device->getOutputChannelNames().joinIntoString(",") << "|"
             << juce::String(device->getCurrentSampleRate());
        for (const double rate : device->getAvailableSampleRates())
            text << "," << juce::String(rate);
        for (const int size : device->getAvailableBufferSizes())
            text << "," << juce::String(size);
    }
    text << "|";
    // Identifiers are used instead of names, so swapping one MIDI device for another of the same
    // name still changes the key.
    for (const auto& input : midiInputDevices())
        text << input.identifier << ",";
    text << "|";
    for (const auto& output : juce::MidiOutput::getAvailableDevices())
        text << output.identifier << ",";
    return text;
}

void AudioSettingsCard::rebuild()
{
    // Taken before the sections read the same lists, so a change in between shows as a difference
    // at the next handleChange instead of going unnoticed.
    key = layoutKey();
    replaceSections({deviceSection(), channelSection(), performanceSection()});
}

SettingsSection AudioSettingsCard::deviceSection()
{
    SettingsSection section;
    section.title = "Device";
    auto& types = deviceManager.getAvailableDeviceTypes();
    // With a single driver type there is nothing to choose, and no driver problem can arise from
    // this card either, so both rows are left out.
    if (types.size() > 1)
    {
        juce::StringArray names;
        for (auto* type : types)
            names.add(type->getTypeName());
        // The closures keep their own copy of the names, so an index still means the driver the
        // user saw even if the manager's list has changed since.
        section.switches.push_back(choiceRow(
            "Driver", names, [this, names] { return names.indexOf(deviceManager.getCurrentAudioDeviceType()); },
            [this, names](int index)
            {
                if (juce::isPositiveAndBelow(index, names.size()))
                    chooseDriver(names[index]);
            }));
        if (problem.driver.isNotEmpty())
        {
            SettingsSwitch row;
            row.label = problem.driver;
            row.valueText = [headline = problem.headline] { return headline; };
            // The key doubles as the help text on this card, so the full explanation appears as
            // the row's tip.
            row.key = problem.message;
            section.switches.push_back(row);
        }
    }

    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
    {
        const auto outputs = type->getDeviceNames(false);
        const auto inputs = type->getDeviceNames(true);
        const auto selectedOutput = [this, outputs]
        { return outputs.indexOf(deviceManager.getAudioDeviceSetup().outputDeviceName); };
        // Such a type has one device for both directions, so a choice writes the same name to
        // output and input.
        if (! type->hasSeparateInputsAndOutputs())
        {
            section.switches.push_back(choiceRow("Device", outputs, selectedOutput,
                                                 [this, outputs](int index)
                                                 {
                                                     if (! juce::isPositiveAndBelow(index, outputs.size()))
                                                         return;
                                                     auto setup = deviceManager.getAudioDeviceSetup();
                                                     setup.outputDeviceName = outputs[index];
                                                     setup.inputDeviceName = outputs[index];
                                                     // Channel bits chosen for the old device may not fit
                                                     // the new one, so a device change goes back to the
                                                     // default channels.
                                                     setup.useDefaultInputChannels = true;
                                                     setup.useDefaultOutputChannels = true;
                                                     apply(setup);
                                                 }));
        }
        else
        {
            if (options.outputChannels > 0)
                section.switches.push_back(choiceRow("Output", outputs, selectedOutput,
                                                     [this, outputs](int index)
                                                     {
                                                         if (! juce::isPositiveAndBelow(index, outputs.size()))
                                                             return;
                                                         // Read at the moment of the choice, so that fields
                                                         // changed since the row was built keep their present
                                                         // values.
                                                         auto setup = deviceManager.getAudioDeviceSetup();
                                                         setup.outputDeviceName = outputs[index];
                                                         setup.useDefaultOutputChannels = true;
                                                         apply(setup);
                                                     }));
            if (options.inputChannels > 0)
            {
                auto choices = inputs;
                // "None" comes after the last input: with two inputs it is index 2, equal to
                // inputs.size(), and is stored as an empty device name. That is why the range
                // check below allows one more than the list holds.
                choices.add("None");
                section.switches.push_back(choiceRow(
                    "Input", choices,
                    [this, inputs]
                    {
                        const auto name = deviceManager.getAudioDeviceSetup().inputDeviceName;
                        return name.isEmpty() ? inputs.size() : inputs.indexOf(name);
                    },
                    [this, inputs](int index)
                    {
                        if (! juce::isPositiveAndBelow(index, inputs.size() + 1))
                            return;
                        auto setup = deviceManager.getAudioDeviceSetup();
                        setup.inputDeviceName = index < inputs.size() ? inputs[index] : juce::String();
                        setup.useDefaultInputChannels = true;
                        apply(setup);
                    }));
            }
        }
        addControlPanel(section);
    }
    return section;
}

void AudioSettingsCard::addControlPanel(SettingsSection& section)
{
    auto* device = openDevice();
    if (device == nullptr || ! device->hasControlPanel())
        return;
    SettingsSwitch row;
    row.label = "Driver settings";
    row.valueText = [] { return juce::String(); };
    row.linkText = "Open control panel";
    row.key = "Opens your audio interface's own settings.";
    row.linkAction = [this]
    {
        // Asked for again because the device seen when the row was built may have been closed or
        // replaced.
        auto* open = openDevice();
        if (open == nullptr)
            return;
        // The driver's panel is modal to the program: nothing else takes clicks while it shows.
        juce::Component blocker;
        blocker.setOpaque(true);
        blocker.addToDesktop(0);
        blocker.enterModalState(true, nullptr, false);
        const bool changed = open->showControlPanel();
        blocker.exitModalState(0);
        // True means that the device has to be reopened for the new settings to count. The manager
        // remembers the last setup, so closing and restarting brings the same device back.
        if (changed)
        {
            deviceManager.closeAudioDevice();
            deviceManager.restartLastAudioDevice();
        }
    };
    section.switches.push_back(row);
}

SettingsSection AudioSettingsCard::channelSection()
{
    SettingsSection section;
    section.title = "Channels";
    const bool ins = options.inputChannels > 0;
    const bool outs = options.outputChannels > 0;
    if (ins || outs)
    {
        // Stored as a factory and run later, so it captures the two flags by value and channelList
        // reads the device open at that time.
        section.body = [this, ins, outs]
        {
            auto lists = std::make_unique<ChannelLists>();
            if (ins)
                lists->add(channelList(true));
            if (outs)
                lists->add(channelList(false));
            return std::unique_ptr<juce::Component>(std::move(lists));
        };
        section.bodyHeight = options.channelListHeight;
        section.columnWidth = options.channelColumnWidth;
    }
    if (options.acceptsMidi)
        section.switches.push_back(midiInputRow());
    if (options.producesMidi)
        section.switches.push_back(midiOutputRow());
    if (options.feedbackRisk)
    {
        SettingsSwitch mute;
        mute.label = "Mute input";
        // Copies of a juce::Value share one source, so these closures read and write the same
        // setting as options.muteInput, and a change made elsewhere shows here too.
        mute.isOn = [value = options.muteInput] { return (bool)value.getValue(); };
        mute.setOn = [value = options.muteInput](bool on) mutable { value = on; };
        mute.key = "Stops feedback when a mic picks up your speakers.";
        section.switches.push_back(mute);
    }
    // Reached only with no inputs, no outputs, no MIDI and no mute switch; the note keeps the
    // section from being empty.
    if (! section.body && section.switches.empty())
        section.switches.push_back(note("No device", {}));
    return section;
}

std::unique_ptr<ChannelList> AudioSettingsCard::channelList(bool isInput)
{
    auto* device = openDevice();
    const auto names = device == nullptr ? juce::StringArray()
                       : isInput         ? device->getInputChannelNames()
                                         : device->getOutputChannelNames();
    // Here the list edits the mainOutputs setting, a text such as "0,1", and leaves the device's
    // own channel setup alone. The limit is still options.outputChannels.
    if (! isInput && options.multiOutput)
        return std::make_unique<ChannelList>(
            "Outputs", names, [value = options.mainOutputs] { return outputsOf(value.toString()); },
            [value = options.mainOutputs](juce::BigInteger bits) mutable { value = outputsText(bits); },
            options.outputChannels, false);

    return std::make_unique<ChannelList>(
        isInput ? "Inputs" : "Outputs", names,
        [this, isInput]
        {
            auto* open = openDevice();
            if (open == nullptr)
                return juce::BigInteger();
            return isInput ? open->getActiveInputChannels() : open->getActiveOutputChannels();
        },
        [this, isInput](juce::BigInteger bits)
        {
            auto setup = deviceManager.getAudioDeviceSetup();
            if (isInput)
            {
                // The default flag has to go off, or the manager would put its own default
                // channels in place of these bits. The other direction is left as it was.
                setup.useDefaultInputChannels = false;
                setup.inputChannels = bits;
            }
            else
            {
                setup.useDefaultOutputChannels = false;
                setup.outputChannels = bits;
            }
            apply(setup);
        },
        isInput ? options.inputChannels : options.outputChannels, isInput);
}

SettingsSection AudioSettingsCard::performanceSection()
{
    SettingsSection section;
    section.title = "Performance";
    auto* device = openDevice();
    // A closed device has no dependable rates or sizes to offer, so one note stands in for both
    // rows.
    if (device == nullptr)
    {
        section.switches.push_back(note("No device", {}));
        return section;
    }

    const auto rates = device->getAvailableSampleRates();
    juce::StringArray rateTexts;
    for (const double rate : rates)
        rateTexts.add(juce::String(juce::roundToInt(rate)) + " Hz");
    section.switches.push_back(choiceRow(
        "Sample rate", rateTexts,
        [this, rates]
        {
            auto* open = openDevice();
            // Looks for an exact match, so a current rate that isn't in the list gives -1 and
            // nothing is shown as chosen.
            return open != nullptr ? rates.indexOf(open->getCurrentSampleRate()) : -1;
        },
        [this, rates](int index)
        {
            auto setup = deviceManager.getAudioDeviceSetup();
            // An index outside the list becomes 0, which leaves the choice of rate to the manager.
            setup.sampleRate = juce::isPositiveAndBelow(index, rates.size()) ? rates[index] : 0.0;
            apply(setup);
        }));

    juce::Array<int> sizes;
    // Sizes below the minimum aren't offered: with a minimum of 256, 64 and 128 drop out.
    // handleChange works with the same minimum, so the list and the running device follow one
    // rule.
    for (const int size : device->getAvailableBufferSizes())
        if (size >= options.minimumBufferSize)
            sizes.add(size);
    // Keeps the division below valid if the device reports a rate of 0. At 48000 Hz, 480 samples
    // give "480 samples, 10.0 ms".
    const double rate = std::max(1.0, device->getCurrentSampleRate());
    juce::StringArray sizeTexts;
    for (const int size : sizes)
        sizeTexts.add(juce::String(size) + " samples, " + juce::String((double)size * 1000.0 / rate, 1) + " ms");
    auto buffer = choiceRow(
        "Buffer size", sizeTexts,
        [this, sizes]
        {
            auto* open = openDevice();
            return open != nullptr ? sizes.indexOf(open->getCurrentBufferSizeSamples()) : -1;
        },
        [this, sizes](int index)
        {
            auto setup = deviceManager.getAudioDeviceSetup();
            setup.bufferSize = juce::isPositiveAndBelow(index, sizes.size()) ? sizes[index] : 0;
            apply(setup);
        });
    buffer.key = "Smaller buffers respond faster and use more CPU.";
    section.switches.push_back(buffer);
    return section;
}

SettingsSwitch AudioSettingsCard::midiInputRow()
{
    const auto devices = midiInputDevices();
    // A text in this value means that the mode is stored as "all", "chosen" or "none"; otherwise
    // the enabled ports alone tell the choice.
    const bool withAll = options.midiInputs.getValue().isString();
    juce::StringArray choices{"None"};
    const bool allChoice = withAll || devices.size() > 1;
    if (allChoice)
        choices.add("All");
    for (const auto& d : devices)
        choices.add(d.name);
    // The number of entries before the first device. With "All" present device 0 is index 2,
    // without it index 1.
    const int offset = allChoice ? 2 : 1;
    auto* ports = options.midiPorts;

    return choiceRow(
        "MIDI input", choices,
        [ports, devices, withAll, offset, mode = options.midiInputs]
        {
            // The stored mode wins over the ports, so "All" stays selected even while no device is
            // connected.
            if (withAll && mode.toString() == "all")
                return 1;
            int enabled = 0, last = -1;
            for (int i = 0; i < devices.size(); ++i)
                if (ports->isInputEnabled(devices[i].identifier))
                {
                    ++enabled;
                    last = i;
                }
            if (enabled == 0)
                return 0;
            if (enabled == 1)
                return last + offset;
            // At least two ports are on here, so there are two or more devices and the "All" entry
            // exists. Some but not all of them match no entry, hence -1.
            return enabled == devices.size() ? 1 : -1;
        },
        [ports, devices, withAll, offset, mode = options.midiInputs](int index) mutable
        {
            // Index 1 means "All" only when that entry was added; otherwise it is the first
            // device.
            const bool all = offset == 2 && index == 1;
            if (withAll)
                mode = all ? "all" : index != 0 ? "chosen" : "none";
            // Turns on the picked port and turns off the others. With an offset of 2, index 3
            // enables device 1, while index 0 gives -2, which matches no device and so disables
            // them all.
            for (int i = 0; i < devices.size(); ++i)
                ports->setInputEnabled(devices[i].identifier, all || i == index - offset);
        });
}

SettingsSwitch AudioSettingsCard::midiOutputRow()
{
    const auto devices = juce::MidiOutput::getAvailableDevices();
    juce::StringArray choices{"None"};
    for (const auto& d : devices)
        choices.add(d.name);
    return choiceRow(
        "MIDI output", choices,
        [this, devices]
        {
            const auto current = deviceManager.getDefaultMidiOutputIdentifier();
            for (int i = 0; i < devices.size(); ++i)
                if (devices[i].identifier == current)
                    return i + 1;
            // An identifier that isn't in the list, such as that of an unplugged device, shows as
            // "None".
            return 0;
        },
        [this, devices](int index)
        {
            // Index 0 becomes -1, fails the range check and passes an empty identifier, which
            // leaves the manager without a default output.
            deviceManager.setDefaultMidiOutputDevice(
                juce::isPositiveAndBelow(index - 1, devices.size()) ? devices[index - 1].identifier : juce::String());
        });
}

SettingsSwitch AudioSettingsCard::note(const juce::String& title, const juce::String& text)
{
    SettingsSwitch row;
    row.label = title;
    row.valueText = [text] { return text; };
    return row;
}

void AudioSettingsCard::chooseDriver(const juce::String& typeName)
{
    // Picking the driver already in use changes no device; it just clears the row left by an
    // earlier failed attempt.
    if (typeName == deviceManager.getCurrentAudioDeviceType())
    {
        if (problem.driver.isNotEmpty())
            reportDriverProblem({});
        return;
    }
    juce::AudioIODeviceType* type = nullptr;
    for (auto* candidate : deviceManager.getAvailableDeviceTypes())
        if (candidate->getTypeName() == typeName)
            type = candidate;
    if (type == nullptr)
        return;
    // A type has to be scanned before it is asked for names, and a new scan also finds devices
    // connected since the last one.
    type->scanForDevices();
    const auto outputs = type->getDeviceNames(false);
    // Decided before the manager is touched, so the device now in use keeps playing when the new
    // driver has nothing to offer.
    if (outputs.isEmpty() && type->getDeviceNames(true).isEmpty())
    {
        if (typeName == "ASIO")
            reportDriverProblem(
                {typeName, "No driver installed", "Install your audio interface's driver to use ASIO."});
        else
            reportDriverProblem({typeName, "No device found", "No " + typeName + " device found."});
        return;
    }

    // Remembered before the switch, because it is the way back if nothing opens.
    const auto previous = deviceManager.getCurrentAudioDeviceType();
    switching([&] { deviceManager.setCurrentAudioDeviceType(typeName, true); });
    if (openDevice() != nullptr)
    {
        reportDriverProblem({});
        return;
    }

    bool failed = false;
    juce::String failedName, failedError;
    // The manager's own pick didn't open, so the outputs are tried in turn until one does. A
    // driver with inputs only skips the loop, leaving failedName empty, and the message then names
    // the driver.
    for (const auto& name : outputs)
    {
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.outputDeviceName = name;
        if (! type->hasSeparateInputsAndOutputs())
            setup.inputDeviceName = name;
        setup.useDefaultInputChannels = true;
        setup.useDefaultOutputChannels = true;
        juce::String error;
        switching([&] { error = deviceManager.setAudioDeviceSetup(setup, true); });
        if (openDevice() != nullptr)
        {
            reportDriverProblem({});
            return;
        }
        // The first failure is the one reported; later attempts don't overwrite its name and
        // error.
        if (! failed)
        {
            failed = true;
            failedName = name;
            failedError = error;
        }
    }
    // Goes back before reporting, so that the rebuild posted by reportDriverProblem shows the
    // previous driver together with the problem row.
    switching([&] { deviceManager.setCurrentAudioDeviceType(previous, true); });
    reportDriverProblem({typeName, "Did not open", openFailureMessage(typeName, failedName, failedError)});
}

void AudioSettingsCard::apply(juce::AudioDeviceManager::AudioDeviceSetup setup)
{
    juce::String error;
    switching(
        [&]
        {
            // A device that stopped by itself (a JACK server that went away closes it) stays the manager's current
            // one, closed, and the manager takes its own setup again as no change at all: it goes first, so that
            // choosing it again, once its server is back, opens it anew.
            if (auto* device = deviceManager.getCurrentAudioDevice(); device != nullptr && ! device->isOpen())
                deviceManager.closeAudioDevice();
            // The true marks the setup as the user's own choice, so the manager keeps it among its
            // saved settings if the device opens.
            error = deviceManager.setAudioDeviceSetup(setup, true);
        });
    if (error.isNotEmpty())
        showTipNow(error);
}

void AudioSettingsCard::reportDriverProblem(DriverProblem next)
{
    problem = std::move(next);
    showTipNow(problem.message);
    juce::Component::SafePointer<AudioSettingsCard> self(this);
    // This runs inside the choose closure of a row, and rebuilding at once would replace that row
    // while its closure is still running. The rebuild is also asked for directly, since layoutKey
    // doesn't contain the problem and handleChange wouldn't notice it.
    juce::MessageManager::callAsync(
        [self]
        {
            if (self != nullptr)
                self->rebuild();
        });
}

void AudioSettingsCard::switching(const std::function<void()>& step)
{
    // A depth instead of a flag lets steps nest: changes are let go when the outermost step ends.
    // The handling is posted, not called, because the caller is often a row's closure that a
    // rebuild would replace.
    ++switchDepth;
    step();
    --switchDepth;
    if (switchDepth <= 0 && changePending)
    {
        changePending = false;
        juce::Component::SafePointer<AudioSettingsCard> self(this);
        juce::MessageManager::callAsync(
            [self]
            {
                if (self != nullptr)
                    self->handleChange();
            });
    }
}

void AudioSettingsCard::changeListenerCallback(juce::ChangeBroadcaster*)
{
    handleChange();
}

void AudioSettingsCard::handleChange()
{
    // The device may be half switched here, so the change is just noted; however many arrive
    // during a step, one later call covers them.
    if (switchDepth > 0)
    {
        changePending = true;
        return;
    }
    raiseBufferSizeTo(deviceManager, options.minimumBufferSize);
    // Rows are replaced only when their lists would differ; for a new buffer size, say, refreshing
    // the values is enough.
    if (layoutKey() != key)
        rebuild();
    else
    {
        refresh();
        repaint();
    }
}

void AudioSettingsCard::resized()
{
    // The base lays out the card first, and the meter then takes the footer slot that results.
    // Without input channels there is no meter to place.
    SettingsCard::resized();
    if (meter != nullptr)
        meter->setBounds(footerSlot());
}

SettingsCardMetrics& audioSettingsCardMetrics()
{
    // Filled with the defaults at the first call and handed out by reference, so a change made
    // through it applies to the next card that openAudioSettings shows.
    static SettingsCardMetrics metrics = AudioSettingsOptions::audioCardMetrics();
    return metrics;
}

bool openAudioSettings(juce::Component* host)
{
    auto& record = standaloneOptions();
    if (record.deviceManager == nullptr || host == nullptr)
        return false;
    AudioSettingsOptions options;
    options.inputChannels = record.inputChannels;
    options.outputChannels = record.outputChannels;
    options.acceptsMidi = record.acceptsMidi;
    options.producesMidi = record.producesMidi;
    options.feedbackRisk = record.feedbackRisk;
    options.minimumBufferSize = record.minimumBufferSize;
    options.multiOutput = record.multiOutput;
    // referTo shares the record's value instead of copying its content, so what the user changes
    // on the card lands in the record, and a change there shows on the card.
    options.muteInput.referTo(record.muteInput);
    options.midiInputs.referTo(record.midiInputs);
    options.mainOutputs.referTo(record.mainOutputs);
    options.midiPorts = record.midiPorts;
    options.metrics = audioSettingsCardMetrics();
    showAudioSettings(host, *record.deviceManager, options);
    return true;
}

AudioSettingsCard* showAudioSettings(juce::Component* host, juce::AudioDeviceManager& deviceManager,
                                     AudioSettingsOptions options)
{
    if (host == nullptr)
        return nullptr;
    // The cast relies on presentSettingsCard returning the very card passed in, or null. Ownership
    // has been handed over, so the caller gets a pointer to look at, not to delete.
    return static_cast<AudioSettingsCard*>(
        presentSettingsCard(host, std::make_unique<AudioSettingsCard>(deviceManager, std::move(options))));
}
} // namespace halvek
