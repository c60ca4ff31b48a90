/*
 * Carries a processor's output to an audio device block by block. A device start sizes the buffers
 * and builds two tables, one from device channel to position among the active outputs, one from
 * auxiliary processor channel to device channel. The audio callback renders into a scratch buffer
 * and adds its channels to the outputs through these tables. MIDI waits in a collector between the
 * input threads and the next block. The prepared flag holds rendering back until a start has
 * filled the tables.
 */
#include "standalone/MultiOutPlayer.h"

#include "processor/DeviceOutputs.h"

#include <algorithm>

namespace juce
{
namespace
{
// MIDI bytes one block can take without the buffer growing on the audio thread.
constexpr int midiBytesPerBlock = 16384;
} // namespace

MultiOutPlayer::MultiOutPlayer(AudioProcessor& p, AudioDeviceManager& manager, halvek::platform::MidiPorts& midi,
                               const Value& outputs)
    : processor(p), deviceManager(manager), midiPorts(midi)
{
    mainOutputs.referTo(outputs);
}

MultiOutPlayer::~MultiOutPlayer()
{
    // An object that was never attached is registered nowhere. The audio callback goes first, so
    // that the device's thread is done with the buffers before the rest is taken apart.
    if (attached)
    {
        deviceManager.removeAudioCallback(this);
        midiPorts.removeInputCallback(this);
        deviceManager.removeChangeListener(this);
        mainOutputs.removeListener(this);
    }
}

void MultiOutPlayer::attach()
{
    if (attached)
        return;
    attached = true;
    mainOutputs.addListener(this);
    // Parsed before the audio callback is added, so that the first block already finds the chosen
    // channels.
    valueChanged(mainOutputs);
    deviceManager.addChangeListener(this);
    midiPorts.addInputCallback(this);
    deviceManager.addAudioCallback(this);
    changeListenerCallback(&deviceManager);
}

// The set sorts the numbers and drops duplicates, so the lowest becomes left and the next higher
// one right: "4, 1, 7" gives {1, 4}, "3,3" gives {3, -1}, and a text without usable numbers {-1,
// -1}.
std::pair<int, int> MultiOutPlayer::parseMainOutputs(const String& text)
{
    std::set<int> channels;
    for (const auto& piece : StringArray::fromTokens(text, ",", ""))
    {
        const auto trimmed = piece.trim();
        if (trimmed.isEmpty())
            continue;
        const int n = trimmed.getIntValue(); // a piece that starts with no number reads as 0
        if (n >= 0)
            channels.insert(n);
    }
    if (channels.empty())
        return {-1, -1};
    const int l = *channels.begin();
    const auto next = channels.upper_bound(l);
    return {l, next == channels.end() ? -1 : *next};
}

void MultiOutPlayer::valueChanged(Value&)
{
    const auto [l, r] = parseMainOutputs(mainOutputs.toString());
    left.store(l);
    right.store(r);
}

void MultiOutPlayer::audioDeviceAboutToStart(AudioIODevice* device)
{
    const double rate = device->getCurrentSampleRate();
    const int block = device->getCurrentBufferSizeSamples();

    auto layout = processor.getBusesLayout();
    for (int i = 0; i < processor.getBusCount(false); ++i)
        if (auto* bus = processor.getBus(false, i); bus != nullptr && i < layout.outputBuses.size())
            layout.outputBuses.getReference(i) = bus->getDefaultLayout();
    if (layout != processor.getBusesLayout())
        processor.setBusesLayout(layout); // a layout the processor refuses leaves the old one

    processor.setRateAndBufferSizeDetails(rate, block);
    processor.prepareToPlay(rate, block);

    // At least one channel, so that the callback can read channel 0 even when the processor has no
    // outputs.
    const int n = jmax(1, processor.getTotalNumOutputChannels());
    if (scratch.getNumChannels() != n || scratch.getNumSamples() != block)
        scratch.setSize(n, jmax(1, block));
    blockSize = block;
    blockMidi.ensureSize(midiBytesPerBlock);
    collector.reset(rate);

    const auto active = device->getActiveOutputChannels();
    // The device hands over its active channels packed together: with 0, 1 and 4 active out of
    // six, this becomes 0, 1, -1, -1, 2, -1.
    activeIndex.assign((size_t)device->getOutputChannelNames().size(), -1);
    int position = 0;
    for (size_t ch = 0; ch < activeIndex.size(); ++ch)
        if (active[(int)ch])
            activeIndex[ch] = position++;

    auxRoutes.clear();
    // Stereo and mono buses count separately, so their routes can overlap: stereo, mono, stereo
    // gives channels 0 and 1, then 0, then 2 and 3. Buses of other widths get no route.
    int pair = -1;
    int single = -1;
    for (int i = 1; i < processor.getBusCount(false); ++i)
    {
        const auto* bus = processor.getBus(false, i);
        const int channels = bus != nullptr ? bus->getNumberOfChannels() : 0;
        if (channels == 2)
        {
            ++pair;
            auxRoutes.emplace_back(processor.getChannelIndexInProcessBlockBuffer(false, i, 0), 2 * pair);
            auxRoutes.emplace_back(processor.getChannelIndexInProcessBlockBuffer(false, i, 1), 2 * pair + 1);
        }
        else if (channels == 1)
        {
            ++single;
            auxRoutes.emplace_back(processor.getChannelIndexInProcessBlockBuffer(false, i, 0), single);
        }
    }
    prepared.store(true);
}

void MultiOutPlayer::audioDeviceStopped()
{
    prepared.store(false);
    processor.releaseResources();
}

float* MultiOutPlayer::activeOutput(int deviceChannel, float* const* outputs, int numOutputs) const noexcept
{
    if (deviceChannel < 0 || deviceChannel >= (int)activeIndex.size())
        return nullptr;
    const int position = activeIndex[(size_t)deviceChannel];
    return position >= 0 && position < numOutputs ? outputs[position] : nullptr;
}

void MultiOutPlayer::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs, int numOutputs,
                                                      int numSamples, const AudioIODeviceCallbackContext&)
{
    // Cleared before any return, since the mixing below only adds and an early return must leave
    // silence.
    for (int i = 0; i < numOutputs; ++i)
        if (outputs[i] != nullptr)
            FloatVectorOperations::clear(outputs[i], numSamples);

    // A block longer than announced would make the scratch buffer grow on the audio thread.
    if (! prepared.load() || numSamples > blockSize || numSamples <= 0)
        return;

    blockMidi.clear();
    collector.removeNextBlockOfMessages(blockMidi, numSamples);

    // Resizing inside the storage sized at start neither allocates nor keeps the contents; a separate view of
    // more than 31 channels would allocate its channel list on every block. The processor's inputs hear silence.
    scratch.setSize(scratch.getNumChannels(), numSamples, false, false, true);
    scratch.clear();
    {
        // While the processor is suspended, the cleared scratch buffer plays as silence.
        const ScopedLock hold(processor.getCallbackLock());
        if (! processor.isSuspended())
            processor.processBlock(scratch, blockMidi);
    }

    const int n = scratch.getNumChannels();
    if (auto* l = activeOutput(left.load(), outputs, numOutputs))
    {
        if (auto* r = activeOutput(right.load(), outputs, numOutputs))
        {
            FloatVectorOperations::add(l, scratch.getReadPointer(0), numSamples);
            FloatVectorOperations::add(r, scratch.getReadPointer(jmin(1, n - 1)), numSamples);
        }
        else
        {
            // With no active right output, both channels fold into the left one at half gain: 0.8
            // and 0.4 give 0.6.
            FloatVectorOperations::addWithMultiply(l, scratch.getReadPointer(0), 0.5f, numSamples);
            if (n > 1)
                FloatVectorOperations::addWithMultiply(l, scratch.getReadPointer(1), 0.5f, numSamples);
        }
    }
    for (const auto& [channel, deviceChannel] : auxRoutes)
        if (auto* out = activeOutput(deviceChannel, outputs, numOutputs); out != nullptr && channel >= 0 && channel < n)
            FloatVectorOperations::add(out, scratch.getReadPointer(channel), numSamples);
}

void MultiOutPlayer::handleIncomingMidiMessage(MidiInput*, const MidiMessage& message)
{
    collector.addMessageToQueue(message);
}

void MultiOutPlayer::changeListenerCallback(ChangeBroadcaster*)
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isOpen())
        return;
    const auto names = device->getOutputChannelNames();
    if (auto* follower = dynamic_cast<halvek::drums::DeviceOutputListener*>(&processor))
        follower->deviceOutputsChanged(names);
    const int count = names.size();
    BigInteger all;
    all.setRange(0, count, true);
    if (device->getActiveOutputChannels() == all)
        return;
    // Entered before the request, because the new setup can bring another change message: the same
    // device with the same count then stops here, while a different count is asked for anew.
    if (! outputsAskedFor.insert({device->getTypeName() + "|" + device->getName(), count}).second)
        return;
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputChannels = all;
    setup.useDefaultOutputChannels = false;
    deviceManager.setAudioDeviceSetup(setup, true);
}
} // namespace juce
