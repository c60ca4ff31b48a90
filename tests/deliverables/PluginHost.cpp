/*
 * Plays the part of a host for the plug-in tests: it lays out a private folder with the demo kit,
 * creates instances through the framework's VST3 hosting, rewrites the session inside saved states
 * and measures what blocks of notes sound like. The folder path is shared by everything that
 * touches files, so it has to be set before a kit is named or a tool is run. To load a kit, the
 * instance's state is saved, unwrapped to its session tree, edited, wrapped again and restored,
 * and then the instance is prepared twice. Waiting goes through one polling loop that also runs
 * the host's messages. Offline renders take a separate route, through an external tool and files,
 * and give tests a reference to compare with.
 */
#include "PluginHost.h"
#include "support/PrivateHome.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace juce
{
// The framework's message pump on Linux; declared in its private headers only.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace halvek::test
{
namespace
{
// Empty until setUpPluginFolders or usePluginFolders sets it; the paths of the kit, the generated
// inputs and the offline renders are built from it.
std::filesystem::path root;

const char* const trailerMark = "JUCEPrivateData";
// The characters of the mark without the terminating zero, which is not part of the trailer.
constexpr size_t trailerMarkBytes = 15;

// Runs a tool with its arguments (no shell) and waits for it; its exit code, or -1 when it did not start.
int runTool(const std::vector<std::string>& arguments)
{
    // The pointers refer to the caller's strings, so these must live until the spawn; the list has
    // to end in a null pointer. posix_spawn does not search PATH, so the first argument must be a
    // path to the tool.
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    // A tool ended by a signal has no exit code and also counts as -1, so callers can treat every
    // value but 0 as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::filesystem::path kitsFolder()
{
    return root / "home/.local/share/Halvek/Tavu Drums/Kits";
}

// Null when the block does not hold XML in the framework's binary wrapping; both callers handle
// that case.
std::unique_ptr<juce::XmlElement> hostXml(const juce::MemoryBlock& hostState)
{
    return juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int)hostState.getSize());
}
} // namespace

bool setUpPluginFolders()
{
    const auto home = makePrivateHome("tavu-vst3");
    if (! home)
        return false;
    // Set before the tool runs: the kit's path depends on it, and after a failure
    // removePluginFolders still knows what to delete.
    root = *home;

    if (runTool({TAVU_DEMO_KIT_TOOL, kitsFolder().string()}) != 0 || ! demoKitFile().existsAsFile())
    {
        std::fprintf(stderr, "the demo kit could not be written into %s\n", kitsFolder().c_str());
        return false;
    }
    return true;
}

juce::File generatedInputs()
{
    const auto folder = root / "generated-inputs";
    // Set only after the tool succeeded, so a failed call is tried again by the next one, while
    // later calls after a success just return the folder.
    static bool written = false;
    if (! written && runTool({TAVU_FUZZ_SEEDS_TOOL, folder.string()}) != 0)
    {
        ADD_FAILURE() << TAVU_FUZZ_SEEDS_TOOL << " could not write its inputs into " << folder;
        return {};
    }
    written = true;
    return juce::File(juce::String(folder.string()));
}

void removePluginFolders()
{
    // With an error code the removal does not throw on a file system error, and the check for an
    // empty path makes the call harmless when no folder was ever set.
    std::error_code ec;
    if (! root.empty())
        std::filesystem::remove_all(root, ec);
}

void usePluginFolders(const juce::File& folder)
{
    root = folder.getFullPathName().toStdString();
}

juce::File pluginFolder()
{
    return juce::File(root.string());
}

juce::File demoKitFile()
{
    return juce::File((kitsFolder() / "Tavu Demo/Tavu Demo.json").string());
}

// Host ------------------------------------------------------------------------------------------------------

PluginHost::PluginHost()
{
    format.findAllTypesForFile(descriptions, TAVU_VST3_BUNDLE);
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::create(double rate, int block)
{
    // Anything but exactly one description means the bundle was not found or is not what the tests
    // expect, so there is no instance to give.
    if (descriptions.size() != 1)
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*descriptions[0], rate, block, error);
    if (instance == nullptr)
        std::fprintf(stderr, "the plug-in could not be created: %s\n", error.toRawUTF8());
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> PluginHost::createWithDemoKit(double rate, int block,
                                                                         const SessionEdit& edit)
{
    auto plugin = create(rate, block);
    if (plugin == nullptr)
    {
        ADD_FAILURE() << "the plug-in could not be created";
        return nullptr;
    }
    if (! loadDemoKit(*plugin, rate, block, edit))
    {
        ADD_FAILURE() << "the plug-in did not take the state naming the demo kit";
        return nullptr;
    }
    return plugin;
}

std::vector<juce::AudioProcessorParameter*> ownParameters(juce::AudioPluginInstance& plugin)
{
    // The host's order is kept, so a test may pick one of the plug-in's parameters by its index in
    // this list.
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* p : plugin.getParameters())
        if (! p->getName(100).startsWith("MIDI CC "))
            own.push_back(p);
    return own;
}

// Saved states ----------------------------------------------------------------------------------------------

juce::MemoryBlock saved(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation(block);
    return block;
}

// Empty when the state is not the host's XML or has no component element; sessionOf then yields an
// invalid tree. The text is in MemoryBlock's own encoding, which is not standard Base64, so the
// same class must read and write it.
juce::MemoryBlock componentBytes(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock bytes;
    if (const auto xml = hostXml(hostState))
        if (const auto* component = xml->getChildByName("IComponent"))
            bytes.fromBase64Encoding(component->getAllSubText());
    return bytes;
}

// Replaces only the component element, so whatever else the host saved stays as it was. A state
// that cannot be parsed is replaced by a fresh root element, which lets tests build a state from
// nothing.
juce::MemoryBlock withComponentBytes(const juce::MemoryBlock& hostState, const juce::MemoryBlock& bytes)
{
    auto xml = hostXml(hostState);
    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement>("VST3PluginState");
    auto* component = xml->getChildByName("IComponent");
    if (component == nullptr)
        component = xml->createNewChildElement("IComponent");
    // The text is itself a child element; without this the new encoding would be appended after
    // the old one.
    component->deleteAllChildElements();
    component->addTextElement(bytes.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary(*xml, out);
    return out;
}

// Undoes componentBytesFor. The trailer without private data is 8 + 8 + 15 = 31 bytes. For a
// session of 1000 bytes with a told size of 600, the block has 1031 bytes and names 400 private
// ones, so 1031 - 400 - 31 = 600 bytes are read as the session. Bytes without the mark are read
// whole.
juce::ValueTree sessionOf(const juce::MemoryBlock& hostState)
{
    const auto bytes = componentBytes(hostState);
    const auto* data = static_cast<const char*>(bytes.getData());
    size_t size = bytes.getSize();
    // The wrapper's trailer: 8 zero bytes, the private data, its 64-bit size and the mark.
    if (size >= trailerMarkBytes + 16 &&
        std::memcmp(data + size - trailerMarkBytes, trailerMark, trailerMarkBytes) == 0)
    {
        std::uint64_t privateBytes = 0;
        // Copied rather than read through a cast pointer, because the session's length decides the
        // offset and it need not be aligned.
        std::memcpy(&privateBytes, data + size - trailerMarkBytes - 8, 8);
        if (privateBytes + trailerMarkBytes + 16 > size)
            return {};
        size -= (size_t)privateBytes + trailerMarkBytes + 16;
    }
    return juce::ValueTree::readFromData(data, size);
}

// No private data is written; the size field alone makes the end of the bytes count as private.
// With 1000 bytes and a told size of 600 it says 400, and with no told size it says 0. A told size
// of 1200 wraps to 2^64 - 200.
juce::MemoryBlock withWrapperTrailer(const juce::MemoryBlock& bytes, std::optional<std::uint64_t> toldSize)
{
    juce::MemoryBlock out(bytes);
    juce::MemoryOutputStream stream(out, true);
    const auto size = (std::uint64_t)bytes.getSize();
    stream.writeInt64(0);
    stream.writeInt64((juce::int64)(size - toldSize.value_or(size))); // wraps as the wrapper's sum does
    stream.write(trailerMark, trailerMarkBytes);
    // Trims the block to the bytes written. It must happen before the return, since the stream's
    // destructor runs only after the result has been made.
    stream.flush();
    return out;
}

juce::MemoryBlock componentBytesFor(const juce::ValueTree& session, std::optional<std::uint64_t> toldSize)
{
    juce::MemoryBlock bytes;
    {
        // The stream's scope ends before the bytes are used: its destructor cuts the block, which
        // grows in larger steps, to the written length.
        juce::MemoryOutputStream out(bytes, false);
        session.writeToStream(out);
    }
    return withWrapperTrailer(bytes, toldSize);
}

namespace
{
// Counts only the SLOT_FIELDS children, so others between them do not shift the index: with
// activeSlot 1 the second such child is returned. The result is a handle to the same node, not a
// copy, which is how withSlotField can write through it.
juce::ValueTree activeSlotFields(const juce::ValueTree& session)
{
    const int active = session.getProperty("activeSlot", 0);
    int ordinal = 0;
    for (const auto& slot : session)
        if (slot.hasType("SLOT_FIELDS") && ordinal++ == active)
            return slot;
    return {};
}
} // namespace

juce::var slotField(const juce::ValueTree& session, const juce::Identifier& key)
{
    return activeSlotFields(session).getProperty(key);
}

juce::ValueTree withSlotField(const juce::ValueTree& session, const juce::Identifier& key, const juce::var& value)
{
    // A ValueTree shares its data when assigned, so without the deep copy the caller's session
    // would change too.
    auto copy = session.createCopy();
    activeSlotFields(copy).setProperty(key, value, nullptr);
    return copy;
}

// The edit runs last, so it sees the kit's fields already set and may override them.
juce::MemoryBlock stateNamingDemoKit(juce::AudioPluginInstance& plugin, const SessionEdit& edit)
{
    const auto state = saved(plugin);
    auto session = withSlotField(sessionOf(state), "kitName", demoKitName);
    session = withSlotField(session, "kitPath", demoKitFile().getFullPathName());
    if (edit)
        session = edit(session);
    return withComponentBytes(state, componentBytesFor(session));
}

// Playing ---------------------------------------------------------------------------------------------------

std::unique_ptr<juce::AudioProcessorEditor> openEditor(juce::AudioPluginInstance& plugin)
{
    // The host's window for the editor needs a display: without one the framework's embedding crashes.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
    {
        ADD_FAILURE() << "no display to open the plug-in's editor on (is DISPLAY set?)";
        return {};
    }
    // Comes before the editor exists, because Xlib's default handler ends the process on the first
    // error.
    passWindowManagerErrors();
    std::unique_ptr<juce::AudioProcessorEditor> editor(plugin.createEditorIfNeeded());
    if (editor != nullptr)
    {
        editor->addToDesktop(0);
        editor->setVisible(true);
        pumpHostMessages();
    }
    return editor;
}

void pumpHostMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

// The condition is tested before the first pump and once more after the deadline, so it runs at
// least once even with no time given. A condition that is never true turns the call into a timed
// pump. It must run on the host's message thread.
bool waitFor(const std::function<bool()>& condition, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;)
    {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return condition();
        pumpHostMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool loadDemoKit(juce::AudioPluginInstance& plugin, double rate, int block, const SessionEdit& edit)
{
    const auto state = stateNamingDemoKit(plugin, edit);
    plugin.releaseResources();
    plugin.setNonRealtime(true);
    plugin.setStateInformation(state.getData(), (int)state.getSize());
    // The plug-in finishes a restore from the host's thread on its own message thread.
    const auto path = demoKitFile().getFullPathName();
    // Matching the path shows that the state was taken, not that the kit is loaded; the offline
    // prepare below covers that. After a timeout the instance is still prepared, and only the
    // result tells of it.
    const bool taken = waitFor([&] { return slotField(sessionOf(saved(plugin)), "kitPath").toString() == path; });
    plugin.prepareToPlay(rate, block); // offline: returns with the kit loaded
    plugin.releaseResources();
    plugin.setNonRealtime(false);
    plugin.prepareToPlay(rate, block);
    return taken;
}

Rendered render(juce::AudioPluginInstance& plugin, int frames, int block, const std::vector<Note>& notes, int channels)
{
    Rendered result;
    const int total = juce::jmax(2, plugin.getTotalNumOutputChannels());
    const int measured = channels > 0 ? juce::jmin(channels, total) : total;
    // A tenth of a second, 4800 frames at 48000 Hz. A render that ends before a note's release
    // sends no note-off for it, as with the 256-frame renders of AudioThread.
    const int release = (int)std::lround(plugin.getSampleRate() * 0.1);
    const float loud = std::pow(10.0f, -60.0f / 20.0f);
    juce::AudioBuffer<float> buffer(total, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < frames; start += block)
    {
        // The last block may be shorter: 600 frames in blocks of 256 are played as 256, 256 and
        // 88. Event positions count from the block's start, so a note at frame 300 lands at 44 in
        // the second block.
        const int n = juce::jmin(block, frames - start);
        midi.clear();
        for (const auto& note : notes)
        {
            if (note.frame >= start && note.frame < start + n)
                midi.addEvent(juce::MidiMessage::noteOn(10, note.note, (juce::uint8)note.velocity), note.frame - start);
            const int off = note.frame + release;
            if (off >= start && off < start + n)
                midi.addEvent(juce::MidiMessage::noteOff(10, note.note), off - start);
        }
        buffer.setSize(total, n, false, false, true);
        // The buffer carries input as well as output, so the previous block's sound would
        // otherwise be fed back in.
        buffer.clear();
        plugin.processBlock(buffer, midi);
        for (int c = 0; c < total; ++c)
            for (int i = 0; i < n; ++i)
            {
                const float v = buffer.getSample(c, i);
                if (! std::isfinite(v))
                {
                    result.finite = false;
                    continue;
                }
                // Every channel is checked for finite values, but only the first `measured` ones
                // count for the peak. Since channels are scanned one after the other, the first
                // loud frame is that of the lowest channel that gets loud within the block.
                if (c < measured)
                {
                    result.peak = juce::jmax(result.peak, std::abs(v));
                    if (result.firstLoud < 0 && std::abs(v) > loud)
                        result.firstLoud = start + i;
                }
            }
    }
    return result;
}

// The counter is both the block index that places the notes, every 16 blocks or 4096 frames, and
// the progress tests wait on. The finite flag only ever goes from true to false, so one bad block
// is remembered.
void AudioThread::run()
{
    std::vector<Note> notes{{0, kickNote, 110}, {200, closedHatNote, 80}};
    while (running)
    {
        const auto played = render(plugin, 256, 256, count % 16 == 0 ? notes : std::vector<Note>{});
        if (! played.finite)
            finite = false;
        ++count;
    }
}

bool playsKick(juce::AudioPluginInstance& plugin, int block)
{
    const auto played = render(plugin, 24000, block, {{0, kickNote, 110}});
    return played.finite && decibels(played.peak) > -30.0f;
}

std::optional<juce::AudioBuffer<float>> offlineRender(const juce::MidiFile& file, const std::string& name, double rate)
{
    const auto folder = root / "offline";
    std::filesystem::create_directories(folder);
    const juce::File midiFile((folder / (name + ".mid")).string());
    const juce::File wavFile((folder / (name + ".wav")).string());
    {
        // A FileOutputStream appends to an existing file, so an earlier render of the same name
        // has to go first. The scope closes the file before the tool reads it.
        midiFile.deleteFile();
        juce::FileOutputStream out(midiFile);
        if (! out.openedOk() || ! file.writeTo(out))
            return std::nullopt;
    }
    if (runTool({TAVU_RENDER_TOOL, demoKitFile().getFullPathName().toStdString(),
                 midiFile.getFullPathName().toStdString(), wavFile.getFullPathName().toStdString(), "--rate",
                 std::to_string((int)rate)}) != 0)
        return std::nullopt;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(new juce::FileInputStream(wavFile), true));
    if (reader == nullptr)
        return std::nullopt;
    juce::AudioBuffer<float> buffer((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

std::optional<float> offlinePeak(int note, int velocity, double rate, double seconds)
{
    // One note on channel 10 at the start, released after 100 ms, at the file's default 120 beats a minute.
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::noteOn(10, note, (juce::uint8)velocity), 0.0);
    // At 120 beats a minute, 480 ticks a beat make 960 ticks a second, so 96 ticks are 0.1 s, the
    // same release that render uses.
    track.addEvent(juce::MidiMessage::noteOff(10, note), 96.0);
    juce::MidiFile file;
    file.setTicksPerQuarterNote(480);
    file.addTrack(track);
    const auto rendered = offlineRender(
        file, std::to_string(note) + "-" + std::to_string(velocity) + "-" + std::to_string((int)rate), rate);
    if (! rendered)
        return std::nullopt;
    // A file shorter than the asked time is measured to its end; the result is a linear gain, not
    // decibels.
    const int frames = juce::jmin(rendered->getNumSamples(), (int)std::lround(seconds * rate));
    float peak = 0.0f;
    for (int c = 0; c < juce::jmin(2, rendered->getNumChannels()); ++c)
        peak = juce::jmax(peak, rendered->getMagnitude(c, 0, frames));
    return peak;
}

} // namespace halvek::test
