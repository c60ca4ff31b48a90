#pragma once

// What the plug-in tests need of a host: the private folders with the demo kit, the built bundle loaded through
// the framework's VST3 hosting, the plug-in's own bytes inside a host's saved state, and blocks played with notes.
// The host's message thread is the program's main thread; the plug-in keeps its own.
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace halvek::test
{

// HOME, the XDG folders and TMPDIR in a fresh private folder, with the demo kit written where the product looks
// for its kits. Called by main before the framework starts; false (with a message on stderr) when it cannot.
bool setUpPluginFolders();
void removePluginFolders();
// A host program started by a test: the folders the test set up (their HOME and XDG folders come with the
// environment it inherited).
void usePluginFolders(const juce::File& folder);
// The private folder, and the demo kit's description file inside it.
juce::File pluginFolder();
juce::File demoKitFile();

// The inputs tavu-fuzz-seeds writes (damaged files among them, in "regressions/<target>"), written into the private
// folder the first time they are asked for; an invalid file, with a test failure, when the tool fails.
juce::File generatedInputs();

// The demo kit's name and the General MIDI notes of three of its pieces.
inline const juce::String demoKitName{"Tavu Demo"};
constexpr int kickNote = 36, snareNote = 38, closedHatNote = 42;

// A change a test makes to the session a host restores.
using SessionEdit = std::function<juce::ValueTree(juce::ValueTree)>;

// The built VST3 bundle, described and created through the framework's VST3 hosting.
class PluginHost
{
public:
    PluginHost();

    // One description: the plug-in's.
    const juce::OwnedArray<juce::PluginDescription>& found() const { return descriptions; }
    std::unique_ptr<juce::AudioPluginInstance> create(double rate = 48000.0, int block = 512);
    // An instance playing the demo kit in real time (see loadDemoKit); null, with a test failure, when it cannot.
    std::unique_ptr<juce::AudioPluginInstance> createWithDemoKit(double rate = 48000.0, int block = 512,
                                                                 const SessionEdit& edit = {});

private:
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

// The plug-in's own parameters: the host's list without the wrapper's "MIDI CC" parameters, which carry
// controller messages (16 channels of 128 controllers, aftertouch and pitch bend) as VST3 has no such events.
std::vector<juce::AudioProcessorParameter*> ownParameters(juce::AudioPluginInstance& plugin);

// The host's saved state of the instance.
juce::MemoryBlock saved(juce::AudioPluginInstance& plugin);

// The plug-in's own bytes in a host's saved state (the session followed by the wrapper's trailer: 8 zero bytes,
// the 64-bit size of its private data and "JUCEPrivateData"), and a host state with other bytes in their place.
juce::MemoryBlock componentBytes(const juce::MemoryBlock& hostState);
juce::MemoryBlock withComponentBytes(const juce::MemoryBlock& hostState, const juce::MemoryBlock& bytes);
// The session tree inside a host's saved state (invalid when there is none).
juce::ValueTree sessionOf(const juce::MemoryBlock& hostState);
// Bytes followed by the wrapper's trailer, whose private-data size makes the wrapper hand the plug-in `toldSize`
// bytes (the bytes' own size when none is given), and a session so followed.
juce::MemoryBlock withWrapperTrailer(const juce::MemoryBlock& bytes, std::optional<std::uint64_t> toldSize = {});
// A session with the wrapper's trailer, whose private-data size makes the wrapper hand the plug-in `toldSize`
// bytes (the session's own size when none is given).
juce::MemoryBlock componentBytesFor(const juce::ValueTree& session, std::optional<std::uint64_t> toldSize = {});
// A field of the active slot in a session, and a copy of the session with the field set.
juce::var slotField(const juce::ValueTree& session, const juce::Identifier& key);
juce::ValueTree withSlotField(const juce::ValueTree& session, const juce::Identifier& key, const juce::var& value);
// The instance's saved state, with the active slot naming the demo kit.
juce::MemoryBlock stateNamingDemoKit(juce::AudioPluginInstance& plugin, const SessionEdit& edit = {});

// The private X servers of the tests run no window manager, so requests about its properties fail: like any host,
// this one keeps an X error handler of its own, which lets them pass.
void passWindowManagerErrors();

// The instance's editor, open in a window of its own on the display. From then on the plug-in's ticks run on this
// program's main thread (the host's message thread) whenever it runs the host's messages, and wait while it does not.
std::unique_ptr<juce::AudioProcessorEditor> openEditor(juce::AudioPluginInstance& plugin);

// Runs the host's pending messages.
void pumpHostMessages();
// Pumps until the condition holds or the time is up; the condition's last result.
bool waitFor(const std::function<bool()>& condition, double seconds = 30.0);

// Restores a state naming the demo kit and waits until the kit is ready at that rate: once the plug-in took the
// state, an offline prepare returns only with the kit loaded. Leaves the instance prepared for real-time playing.
// The session may be changed first, as by a host restoring a project of its own.
bool loadDemoKit(juce::AudioPluginInstance& plugin, double rate, int block, const SessionEdit& edit = {});

struct Note
{
    int frame;
    int note;
    int velocity;
};

struct Rendered
{
    float peak = 0.0f;  // of the channels asked for
    bool finite = true; // no NaN or infinity in any channel
    int firstLoud = -1; // the first frame above -60 dBFS, or -1
};

// Plays `frames` frames in blocks of `block` with the notes (on channel 10, released 100 ms later) and measures
// the first `channels` output channels (all of them when 0).
Rendered render(juce::AudioPluginInstance& plugin, int frames, int block, const std::vector<Note>& notes,
                int channels = 0);

// A kick played in blocks of `block` comes out finite and louder than -30 dBFS.
bool playsKick(juce::AudioPluginInstance& plugin, int block);

// A MIDI file rendered by the offline renderer (tavu-render) with the demo kit: every channel it wrote, or nothing
// when it failed. `name` names its files in the private folder.
std::optional<juce::AudioBuffer<float>> offlineRender(const juce::MidiFile& file, const std::string& name, double rate);

// The peak of the main pair in a render of one note by the offline renderer (tavu-render) with the demo kit.
std::optional<float> offlinePeak(int note, int velocity, double rate, double seconds);

// Processes blocks of 256 frames with a kick and a closed hat every 16 blocks on a thread of its own until stopped,
// as fast as it can: a host's audio thread.
class AudioThread
{
public:
    explicit AudioThread(juce::AudioPluginInstance& p) : plugin(p), thread([this] { run(); }) {}
    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
    bool allFinite() const { return finite.load(); }
    int blocks() const { return count.load(); }

private:
    void run();

    juce::AudioPluginInstance& plugin;
    std::atomic<bool> running{true}, finite{true};
    std::atomic<int> count{0};
    std::thread thread;
};

inline float decibels(float gain)
{
    return gain > 0.0f ? 20.0f * std::log10(gain) : -200.0f;
}

} // namespace halvek::test
