/*
 * Turns a JSON script into audio devices that play without hardware. Parsing yields plain data;
 * each scripted type becomes a FakeAudioDeviceType, which the device manager asks for names and
 * devices, and each device keeps its own copies of its output and input descriptions. open settles
 * channels, rate and block size, start prepares the callback and launches a Pump thread, and stop
 * joins that thread before it tells the callback that playback ended. The pump reads the settings
 * without a lock, so they must not change while it runs; open therefore closes first.
 */
#include "platform/FakeAudioDevice.h"
#include "platform/FileNames.h"
#include "platform/JsonGuard.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace halvek::platform
{
namespace
{
// An absent value is an empty list and no error. A count makes numbered names: 2 with the word
// "Input" gives "Input 1" and "Input 2". ok is cleared on bad input but not set to true here, so
// one flag can gather the result for a whole device.
juce::StringArray channelNames(const juce::var& value, const char* word, bool& ok)
{
    juce::StringArray names;
    if (value.isVoid())
        return names;
    if (value.isInt() || value.isInt64())
    {
        const int count = (int)value;
        ok = ok && count >= 0 && count <= 256;
        // Testing ok here means that a count outside 0 ... 256, or an earlier failure, adds no
        // names.
        for (int i = 0; ok && i < count; ++i)
            names.add(juce::String(word) + " " + juce::String(i + 1));
        return names;
    }
    if (const auto* list = value.getArray())
    {
        for (const auto& name : *list)
        {
            ok = ok && name.isString();
            names.add(name.toString());
        }
        return names;
    }
    ok = false;
    return names;
}

// The fallback stands in for an absent value; a list that is present replaces it whole. Entries
// must be numbers above zero.
template <typename T> juce::Array<T> numbers(const juce::var& value, juce::Array<T> fallback, bool& ok)
{
    if (value.isVoid())
        return fallback;
    juce::Array<T> result;
    if (const auto* list = value.getArray())
    {
        for (const auto& n : *list)
        {
            ok = ok && (n.isInt() || n.isInt64() || n.isDouble()) && (double)n > 0.0;
            result.add((T)(double)n);
        }
        // An empty list is an error because later code takes the first entry as its default.
        ok = ok && ! result.isEmpty();
        return result;
    }
    ok = false;
    return fallback;
}

std::optional<FakeAudioScript::Device> readDevice(const juce::var& v)
{
    if (! v.isObject())
        return std::nullopt;
    bool ok = v["name"].isString() && v["name"].toString().isNotEmpty();
    FakeAudioScript::Device d;
    d.name = v["name"].toString();
    d.inputs = channelNames(v["inputs"], "Input", ok);
    d.outputs = channelNames(v["outputs"], "Output", ok);
    // The initial lists of Device serve as fallbacks, so a device without "rates" offers 44100 and
    // 48000.
    d.rates = numbers<double>(v["rates"], d.rates, ok);
    d.bufferSizes = numbers<int>(v["bufferSizes"], d.bufferSizes, ok);
    // Without "bufferSize" the first listed size is the default: [64, 128] gives 64, and with no
    // list either it is 32, not the 512 that Device starts with. A given size must be in the list.
    d.defaultBufferSize = v.hasProperty("bufferSize") ? (int)v["bufferSize"] : d.bufferSizes.getFirst();
    if (! d.bufferSizes.contains(d.defaultBufferSize))
        ok = false;
    d.openError = v["openError"].toString();
    if (const auto* refused = v["refusedOutputs"].getArray())
        for (const auto& n : *refused)
        {
            // Indices count from 0, so [1] refuses the second output. The range is checked before
            // the bit is set.
            ok = ok && n.isInt() && (int)n >= 0 && (int)n < 256;
            if (ok)
                d.refusedOutputs.setBit((int)n);
        }
    d.inputLevel = (float)(double)v.getProperty("inputLevel", 0.0);
    d.hasControlPanel = (bool)v.getProperty("controlPanel", false);
    d.peakFile = v["peakFile"].toString();
    return ok ? std::optional(d) : std::nullopt;
}
} // namespace

FakeAudioScript FakeAudioScript::standard()
{
    Device device;
    device.name = "Fake Device";
    device.inputs = {"Input 1", "Input 2"};
    for (int i = 0; i < 8; ++i)
        device.outputs.add("Output " + juce::String(i + 1));
    FakeAudioScript script;
    script.types.push_back({"Fake", false, {device}});
    return script;
}

std::optional<FakeAudioScript> FakeAudioScript::fromJson(const juce::String& text, juce::String& error)
{
    juce::var root;
    const auto parsed = readJson(text, root);
    if (parsed.failed())
    {
        error = "fake audio script: " + parsed.getErrorMessage();
        return std::nullopt;
    }
    // A root that is not an object has no "types" either, so it ends here too.
    const auto* types = root["types"].getArray();
    if (types == nullptr)
    {
        error = "fake audio script: no \"types\" list";
        return std::nullopt;
    }
    FakeAudioScript script;
    for (const auto& t : *types)
    {
        Type type;
        type.name = t["name"].toString();
        type.separateInputsAndOutputs = (bool)t.getProperty("separate", false);
        if (type.name.isEmpty())
        {
            error = "fake audio script: a type without a name";
            return std::nullopt;
        }
        // A type without a "devices" list is accepted and has no devices, but one bad device
        // rejects the whole script.
        if (const auto* devices = t["devices"].getArray())
            for (const auto& d : *devices)
            {
                auto device = readDevice(d);
                if (! device)
                {
                    error = "fake audio script: bad device in type " + type.name;
                    return std::nullopt;
                }
                type.devices.push_back(*device);
            }
        script.types.push_back(type);
    }
    return script;
}

std::optional<FakeAudioScript> FakeAudioScript::fromEnvironment(juce::String& error)
{
    const char* value = std::getenv("HALVEK_FAKE_AUDIO");
    const auto text = shownText(value != nullptr ? value : "").trim();
    // error is left untouched here. That is how the caller tells an unset variable from a
    // malformed script, since both return none.
    if (text.isEmpty())
        return std::nullopt;
    if (text == "1")
        return standard();
    return fromJson(text, error);
}

// Calls the callback once per block at the pace of the device's rate, with the device's active channels.
class FakeAudioDevice::Pump : public juce::Thread
{
public:
    // Needs an opened device, as the buffers are sized from its active channels. Those are packed:
    // with outputs 0 and 2 active, the callback sees channels 0 and 1. The inputs are filled once,
    // since the callback gets them read-only and the level stays constant.
    Pump(FakeAudioDevice& owner, juce::AudioIODeviceCallback& callback)
        : juce::Thread("Fake audio"), device(owner), target(callback),
          ins(owner.activeInputs.countNumberOfSetBits(), juce::jmax(1, owner.bufferSize)),
          outs(owner.activeOutputs.countNumberOfSetBits(), juce::jmax(1, owner.bufferSize))
    {
        for (int i = 0; i < ins.getNumChannels(); ++i)
            juce::FloatVectorOperations::fill(ins.getWritePointer(i), owner.input.inputLevel, ins.getNumSamples());
    }

    void run() override
    {
        // 512 samples at 48000 Hz last about 10.67 ms.
        const double blockMs = 1000.0 * device.bufferSize / juce::jmax(1.0, device.sampleRate);
        auto next = juce::Time::getMillisecondCounterHiRes();
        const juce::AudioIODeviceCallbackContext context;
        while (! threadShouldExit())
        {
            target.audioDeviceIOCallbackWithContext(ins.getArrayOfReadPointers(), ins.getNumChannels(),
                                                    outs.getArrayOfWritePointers(), outs.getNumChannels(),
                                                    device.bufferSize, context);
            device.blocks.fetch_add(1);
            notePeak();
            // The deadline advances by the exact block length, not from the time of waking, so
            // rounding waits up to whole milliseconds does not add up: a first wait of 11 ms
            // instead of 10.67 makes the next one shorter.
            next += blockMs;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();
            // The local variable hides Thread::wait, hence this->. A notify from stop ends the
            // wait early.
            if (wait > 0.0)
                this->wait((int)std::ceil(wait));
            else
                next = juce::Time::getMillisecondCounterHiRes(); // fell behind: no burst to catch up
        }
    }

private:
    // The device's own thread, after the callback has returned: the file grows only with the loudest sample.
    void notePeak()
    {
        if (device.output.peakFile.isEmpty())
            return;
        float peak = 0.0f;
        for (int c = 0; c < outs.getNumChannels(); ++c)
            peak = std::max(peak, outs.getMagnitude(c, 0, device.bufferSize));
        if (peak <= loudest)
            return;
        loudest = peak;
        // Gain 0.5 is written as -6.02.
        juce::File(device.output.peakFile)
            .replaceWithText(juce::String(juce::Decibels::gainToDecibels(peak, -200.0f), 2) + "\n");
    }

    // Starts at 0 with each pump, so silence alone writes no file.
    float loudest = 0.0f;
    FakeAudioDevice& device;
    juce::AudioIODeviceCallback& target;
    juce::AudioBuffer<float> ins;
    juce::AudioBuffer<float> outs;
};

FakeAudioDevice::FakeAudioDevice(const juce::String& driver, const FakeAudioScript::Device& outputDevice,
                                 const FakeAudioScript::Device& inputDevice)
    : juce::AudioIODevice(outputDevice.name.isNotEmpty() ? outputDevice.name : inputDevice.name, driver),
      output(outputDevice), input(inputDevice)
{
    // The device reports and opens with the output side's lists, so that side borrows the input's
    // when its own are empty.
    if (output.rates.isEmpty())
        output.rates = input.rates;
    if (output.bufferSizes.isEmpty())
        output.bufferSizes = input.bufferSizes;
}

FakeAudioDevice::~FakeAudioDevice()
{
    // The pump refers to this object's members, so it must be joined before they are destroyed.
    close();
}

juce::String FakeAudioDevice::open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                   double rate, int size)
{
    close();
    // The output's error wins over the input's. Either one leaves the device closed.
    lastError = output.openError.isNotEmpty() ? output.openError : input.openError;
    if (lastError.isNotEmpty())
        return lastError;

    activeInputs.clear();
    // Walking the device's own channels drops requested bits beyond its last one. Refused outputs
    // are left out without an error, so callers must read back the active channels.
    for (int i = 0; i < input.inputs.size(); ++i)
        activeInputs.setBit(i, inputChannels[i]);
    activeOutputs.clear();
    for (int i = 0; i < output.outputs.size(); ++i)
        activeOutputs.setBit(i, outputChannels[i] && ! output.refusedOutputs[i]);

    // An unsupported rate or size is replaced, not reported: asking for 96000 from 44100 and 48000
    // opens at 44100.
    sampleRate = output.rates.contains(rate) ? rate : output.rates.getFirst();
    bufferSize = output.bufferSizes.contains(size) ? size : output.defaultBufferSize;
    opened = true;
    return {};
}

void FakeAudioDevice::close()
{
    stop();
    opened = false;
}

void FakeAudioDevice::start(juce::AudioIODeviceCallback* callback)
{
    if (! opened || callback == nullptr || running != nullptr)
        return;
    // Called before the thread exists, so the callback can prepare itself from the opened settings
    // before its first block.
    callback->audioDeviceAboutToStart(this);
    blocks.store(0);
    current = callback;
    running = std::make_unique<Pump>(*this, *callback);
    running->startThread(juce::Thread::Priority::high);
}

void FakeAudioDevice::stop()
{
    if (running == nullptr)
        return;
    running->signalThreadShouldExit();
    running->notify();
    // Waits without a limit, so no block is still in progress when audioDeviceStopped is called.
    running->stopThread(-1);
    running.reset();
    // running is already null, so a stop made from inside audioDeviceStopped returns at once.
    std::exchange(current, nullptr)->audioDeviceStopped();
}

FakeAudioDeviceType::FakeAudioDeviceType(FakeAudioScript::Type t) : juce::AudioIODeviceType(t.name), type(std::move(t))
{
}

juce::StringArray FakeAudioDeviceType::getDeviceNames(bool wantInputNames) const
{
    juce::StringArray names;
    // A combined type lists each device for both directions; a separate one lists a device just
    // where it has channels.
    for (const auto& d : type.devices)
        if (! type.separateInputsAndOutputs || ! (wantInputNames ? d.inputs : d.outputs).isEmpty())
            names.add(d.name);
    return names;
}

int FakeAudioDeviceType::getDefaultDeviceIndex(bool) const
{
    return 0;
}

int FakeAudioDeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const
{
    // Searches the same filtered list that getDeviceNames returns, so the index fits that
    // direction; a device not in it gives -1.
    return device == nullptr ? -1 : getDeviceNames(asInput).indexOf(device->getName());
}

// With duplicate names the first device wins. The pointer refers into type.devices and is not
// owned by the caller.
const FakeAudioScript::Device* FakeAudioDeviceType::find(const juce::String& name) const
{
    for (const auto& d : type.devices)
        if (d.name == name)
            return &d;
    return nullptr;
}

// The caller owns the result. In a combined type the output name is tried first and the one
// description serves both sides; in a separate type an unknown name leaves its side without
// channels. If neither name is known the result is null.
juce::AudioIODevice* FakeAudioDeviceType::createDevice(const juce::String& outputDeviceName,
                                                       const juce::String& inputDeviceName)
{
    const FakeAudioScript::Device none;
    const auto* out = find(outputDeviceName);
    const auto* in = find(inputDeviceName);
    if (! type.separateInputsAndOutputs)
    {
        const auto* one = out != nullptr ? out : in;
        if (one == nullptr)
            return nullptr;
        return new FakeAudioDevice(type.name, *one, *one);
    }
    if (out == nullptr && in == nullptr)
        return nullptr;
    auto output = out != nullptr ? *out : none;
    auto input = in != nullptr ? *in : none;
    output.outputs = out != nullptr ? out->outputs : juce::StringArray();
    input.inputs = in != nullptr ? in->inputs : juce::StringArray();
    // An input-only device must take the input's lists here: none already carries the initial
    // rates and sizes, and the constructor replaces just empty lists.
    if (out == nullptr)
    {
        output.rates = input.rates;
        output.bufferSizes = input.bufferSizes;
        output.defaultBufferSize = input.defaultBufferSize;
    }
    return new FakeAudioDevice(type.name, output, input);
}

void useFakeAudio(juce::AudioDeviceManager& deviceManager, const FakeAudioScript& script)
{
    deviceManager.closeAudioDevice();
    // The pointers are copied first because removing a type alters the manager's own list.
    juce::Array<juce::AudioIODeviceType*> old;
    for (auto* t : deviceManager.getAvailableDeviceTypes())
        old.add(t);
    for (auto* t : old)
        deviceManager.removeAudioDeviceType(t);
    addFakeAudio(deviceManager, script);
}

void addFakeAudio(juce::AudioDeviceManager& deviceManager, const FakeAudioScript& script)
{
    for (const auto& t : script.types)
        deviceManager.addAudioDeviceType(std::make_unique<FakeAudioDeviceType>(t));
}
} // namespace halvek::platform
