// The VST3 plug-in on a host's timeline, through the framework's VST3 hosting: a play head with tempo, beats and
// transport, automation moved every block with the host's message thread busy elsewhere (the plug-in's editor open,
// so the plug-in's ticks run on that thread), a groove through starts, stops, loops and tempo changes, bounces after
// any amount of audio, and a host that exits with the instance alive.
#include "PluginHost.h"
#include "support/AutomationLane.h"
#include "support/BounceChecks.h"
#include "support/HostHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace halvek::test
{
namespace
{

constexpr double rate = 48000.0;

using Channels = std::array<std::vector<float>, 2>;

// An instance as a host bounces with it: the demo kit, offline at the block size, the host's play head, and its
// editor open, so that the plug-in's ticks run on this program's main thread and wait while the host renders.
class Hosted
{
public:
    Hosted(PluginHost& host, int blockSize, const SessionEdit& edit = {}) : block(blockSize)
    {
        plugin = host.createWithDemoKit(rate, block, edit);
        if (plugin == nullptr)
            return;
        plugin->releaseResources();
        plugin->setNonRealtime(true);
        plugin->prepareToPlay(rate, block);
        head.sampleRate = rate;
        head.ppqPosition = 0.0;
        plugin->setPlayHead(&head);
        editor = openEditor(*plugin);
        buffer.setSize(juce::jmax(2, plugin->getTotalNumOutputChannels()), block);
        midi.ensureSize(4096);
    }

    ~Hosted()
    {
        if (plugin == nullptr)
            return;
        editor.reset();
        pumpHostMessages();
        plugin->setPlayHead(nullptr);
        plugin->releaseResources();
    }

    bool ready() const { return plugin != nullptr && editor != nullptr; }

    // Plays `samples` in blocks with the notes (frames relative to the start of this call, on channel 10) and
    // appends the main pair to `out`; `beforeBlock` gets each block's first frame, as a host sets its automation.
    void play(int samples, const std::vector<Note>& notes = {}, const std::function<void(int)>& beforeBlock = {})
    {
        for (int done = 0; done < samples; done += block)
        {
            const int n = std::min(block, samples - done);
            midi.clear();
            for (const auto& note : notes)
                if (note.frame >= done && note.frame < done + n)
                {
                    if (note.velocity > 0)
                        midi.addEvent(juce::MidiMessage::noteOn(10, note.note, (juce::uint8)note.velocity),
                                      note.frame - done);
                    else
                        midi.addEvent(juce::MidiMessage::noteOff(10, note.note), note.frame - done);
                }
            if (beforeBlock)
                beforeBlock(done);
            buffer.setSize(buffer.getNumChannels(), n, false, false, true);
            buffer.clear();
            plugin->processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                out[(size_t)c].insert(out[(size_t)c].end(), buffer.getReadPointer(c), buffer.getReadPointer(c) + n);
            if (head.playing)
            {
                head.samplePosition += n;
                *head.ppqPosition += n * head.bpm / (60.0 * rate);
            }
        }
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    HostHarness::PlayHead head;
    Channels out;
    int block;

private:
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// Hits on channel 10 with their note-offs 100 ms later.
std::vector<Note> withNoteOffs(std::vector<Note> hits)
{
    const auto count = hits.size();
    for (std::size_t i = 0; i < count; ++i)
        hits.push_back({hits[i].frame + 4800, hits[i].note, 0});
    std::stable_sort(hits.begin(), hits.end(), [](const Note& a, const Note& b) { return a.frame < b.frame; });
    return hits;
}

struct TimelineHost : testing::Test
{
    PluginHost host;

    void SetUp() override { ASSERT_EQ(host.found().size(), 1) << TAVU_VST3_BUNDLE; }
};

// A host moves "Master" before every block while its message thread renders (the editor is open, so the plug-in
// gets no tick meanwhile): at buffer sizes of 64, 256 and 1024 the output is the unautomated output times the gains
// the host asked for, within 0.1 dB.
TEST_F(TimelineHost, MasterAutomationFollowsTheHostInEveryBlockAtAnyBufferSize)
{
    constexpr int total = 2 * 48000 + 12000;
    std::vector<Note> hits;
    for (int at = 0, i = 0; at < total; at += 2400, ++i)
        hits.push_back({at, i % 2 == 0 ? kickNote : snareNote, 100});
    const auto notes = withNoteOffs(hits);
    for (const int block : {64, 256, 1024})
    {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        Hosted plain(host, block);
        ASSERT_TRUE(plain.ready());
        plain.head.playing = true;
        plain.play(total, notes);

        Hosted automated(host, block);
        ASSERT_TRUE(automated.ready());
        automated.head.playing = true;
        auto* master = ownParameters(*automated.plugin)[0];
        ASSERT_EQ(master->getName(100), "Master");
        OutputGlide expected(rate);
        automated.play(total, notes,
                       [&](int at)
                       {
                           const double db = masterLaneDb(at, rate);
                           master->setValue(masterValue(db));
                           expected.block(db, std::min(block, total - at));
                       });
        const double worst = worstGainErrorDb(automated.out, plain.out, expected.gains);
        EXPECT_LT(worst, 0.1) << "dB off the gains the host asked for";
        RecordProperty("masterErrorDb" + std::to_string(block), std::to_string(worst));
        std::printf("Master automation at blocks of %d: worst %.6f dB off\n", block, worst);
    }
}

// The active slot's stored value of a hidden parameter in a session.
juce::var slotParam(const juce::ValueTree& session, const juce::String& id)
{
    const int active = session.getProperty("activeSlot", 0);
    int ordinal = 0;
    for (const auto& child : session)
        if (child.hasType("SLOT_PARAMS") && ordinal++ == active)
            return child.getChild(0).getChildWithProperty("id", id).getProperty("value");
    return {};
}

juce::ValueTree withSlotParam(const juce::ValueTree& session, const juce::String& id, const juce::var& value)
{
    auto copy = session.createCopy();
    const int active = copy.getProperty("activeSlot", 0);
    int ordinal = 0;
    for (auto child : copy)
        if (child.hasType("SLOT_PARAMS") && ordinal++ == active)
            child.getChild(0).getChildWithProperty("id", id).setProperty("value", value, nullptr);
    return copy;
}

// A project saved with MASTER at -12 dB, other stored parameters off their defaults and a mix of its own, restored
// by a host and played at once: each instance keeps every value and saves them as they were, and an instance whose
// editor is open when the host restores the state shows the host MASTER at -12 dB.
TEST_F(TimelineHost, AStateRoundTripWithTheEditorOpenKeepsMasterTheParametersAndTheMix)
{
    const juce::String mix = R"({"Mixed":{"master":{"volume":-4.5},"buses":{"oh":{"volume":-7.3,"pan":0.25},)"
                             R"("kick":{"mute":true}}}})";
    struct Stored
    {
        const char* id;
        juce::var value;
    };
    const Stored stored[] = {{"output", -12.0}, {"rules", "Monophonic"}, {"humanize", 0.0}, {"grooveSpeed", "x2"}};
    const auto edit = [&](juce::ValueTree session)
    {
        for (const auto& s : stored)
            session = withSlotParam(session, s.id, s.value);
        return withSlotField(session, "mix", mix);
    };
    const auto keeps = [&](const juce::MemoryBlock& state, const char* who)
    {
        SCOPED_TRACE(who);
        const auto session = sessionOf(state);
        for (const auto& s : stored)
            EXPECT_EQ(slotParam(session, s.id).toString(), s.value.toString()) << s.id;
        const auto kept = juce::JSON::parse(slotField(session, "mix").toString())["Mixed"];
        EXPECT_NEAR((double)kept["master"]["volume"], -4.5, 1.0e-4) << slotField(session, "mix").toString();
        EXPECT_NEAR((double)kept["buses"]["oh"]["volume"], -7.3, 1.0e-4);
        EXPECT_NEAR((double)kept["buses"]["oh"]["pan"], 0.25, 1.0e-4);
        EXPECT_TRUE((bool)kept["buses"]["kick"]["mute"]);
    };

    Hosted first(host, 512, edit);
    ASSERT_TRUE(first.ready());
    first.play(48000);
    pumpHostMessages();
    const auto showsMinus12 = [](juce::AudioPluginInstance& plugin)
    {
        auto* master = ownParameters(plugin)[0];
        return master->getName(100) == "Master" && std::abs(master->getValue() - masterValue(-12.0)) < 1.0e-4;
    };
    const auto state = saved(*first.plugin);
    keeps(state, "the instance the project was restored into");

    Hosted second(host, 512);
    ASSERT_TRUE(second.ready());
    second.plugin->setStateInformation(state.getData(), (int)state.getSize());
    second.play(48000);
    EXPECT_TRUE(waitFor([&] { return showsMinus12(*second.plugin); }, 10.0))
        << ownParameters(*second.plugin)[0]->getValue();
    second.play(12000);
    pumpHostMessages();
    keeps(saved(*second.plugin), "a second instance given the saved state");
}

// Bounced by a fresh instance after 0, 300 or 1000 samples with the transport stopped, one session gives the same
// samples at one buffer size, and within -120 dBFS across buffer sizes.
TEST_F(TimelineHost, BouncesAreTheSameWhateverRanBeforeThemAtEveryBufferSize)
{
    std::vector<Note> hits;
    const int pattern[][2] = {{0, kickNote},         {0, 49},
                              {3001, closedHatNote}, {6000, snareNote},
                              {6211, snareNote},     {9137, 46},
                              {12000, kickNote},     {12512, closedHatNote},
                              {18000, snareNote},    {18040, snareNote},
                              {21999, 45},           {24000, kickNote},
                              {24001, 49},           {27500, snareNote},
                              {30000, 46},           {30300, 44}};
    for (const auto& [at, note] : pattern)
        hits.push_back({at, note, 70 + (at / 100) % 57});
    const auto notes = withNoteOffs(hits);
    const auto bounce = [&](int block, int preRoll)
    {
        Hosted session(host, block);
        EXPECT_TRUE(session.ready());
        if (preRoll > 0)
            session.play(preRoll);
        session.out = {};
        session.head.playing = true;
        session.head.samplePosition = 0;
        session.head.ppqPosition = 0.0;
        session.play(60000, notes);
        return session.out;
    };
    const double worstAcross = expectBouncesAgree(bounce(512, 0), bounce);
    std::printf("Bounces across buffer sizes differ by at most %.1f dBFS\n", worstAcross);
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct ExitRun
{
    int status = 0;
    std::string output;
};

// Runs ExitHost.cpp in the mode ("editor" or "headless"), exiting `delayMs` after the editor opened.
ExitRun runExitHost(const std::string& mode, int delayMs)
{
    const auto log = pluginFolder()
                         .getChildFile("exit-host-" + mode + "-" + std::to_string(delayMs) + ".log")
                         .getFullPathName()
                         .toStdString();
    // Leaks are the host's business here: it never destroys what it made (the last setting wins).
    std::string asan = "ASAN_OPTIONS=";
    if (const char* options = std::getenv("ASAN_OPTIONS"))
        asan += std::string(options) + ":";
    asan += "detect_leaks=0";
    std::vector<std::string> environment{asan};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0)
            environment.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto folder = pluginFolder().getFullPathName().toStdString();
    auto how = mode;
    auto delay = std::to_string(delayMs);
    char* argv[] = {const_cast<char*>(TAVU_EXIT_HOST), folder.data(), how.data(), delay.data(), nullptr};
    ExitRun run;
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, TAVU_EXIT_HOST, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0 || ::waitpid(pid, &run.status, 0) != pid)
    {
        run.status = -1;
        run.output = "the exit host could not be run";
        return run;
    }
    run.output = readText(log);
    return run;
}

void expectCleanExit(const ExitRun& run)
{
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << (WIFSIGNALED(run.status) ? WTERMSIG(run.status) : 0)
                                       << "\n"
                                       << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
    EXPECT_NE(run.output.find("exiting with the instance alive"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("AddressSanitizer"), std::string::npos) << run.output;
}

// A host that calls exit() on its message thread while its instance plays (ExitHost.cpp), with the editor open and
// without one: it exits with 0 and without a report of the address sanitizer, though the instance's audio and, without
// the editor, its ticks go on while the plug-in's statics go.
TEST(PluginExit, AHostThatExitsWithTheInstanceAliveExitsCleanly)
{
    for (const std::string mode : {"editor", "headless"})
    {
        SCOPED_TRACE(mode);
        expectCleanExit(runExitHost(mode, 1500));
    }
}

// With the factory kits installed, the open editor prepares them once the kit plays: threads of the instance load
// and measure them while the host exits. Those threads used the shared samples and the transforms after the
// statics that held them were gone, and the host crashed in most runs.
TEST(PluginExit, AHostThatExitsWhileTheEditorPreparesTheFactoryKitsExitsCleanly)
{
    const auto kits = demoKitFile().getParentDirectory().getParentDirectory();
    std::vector<juce::File> installed;
    for (const char* name : {"DorvGrande.hkit", "DorvGroove.hkit"})
    {
        const auto made = juce::File(juce::String(TAVU_TEST_FACTORY_KITS)).getChildFile(name);
        ASSERT_TRUE(made.existsAsFile()) << made.getFullPathName();
        installed.push_back(kits.getChildFile(name));
        ASSERT_TRUE(made.copyFileTo(installed.back()));
    }
    for (const int delayMs : {0, 2500, 4000, 6000, 9000, 12000})
    {
        SCOPED_TRACE("exit " + std::to_string(delayMs) + " ms after the editor opened");
        expectCleanExit(runExitHost("editor", delayMs));
    }
    for (const auto& file : installed)
        file.deleteFile();
}

} // namespace
} // namespace halvek::test
