// The VST3 plug-in as a host sees it: found, described, instantiated, loaded with the demo kit through a saved
// state, played at every block size and rate, saved and restored, fed forged states and parameter storms, and
// checked for heap calls on the audio path, all through the framework's VST3 hosting.
#include "PluginHost.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halvek::test
{
namespace
{

struct Vst3Host : testing::Test
{
    PluginHost host;

    void SetUp() override { ASSERT_EQ(host.found().size(), 1) << TAVU_VST3_BUNDLE; }
};

TEST_F(Vst3Host, DescribesTheDrumInstrument)
{
    const auto& d = *host.found()[0];
    EXPECT_EQ(d.name, "Tavu Drums");
    EXPECT_EQ(d.manufacturerName, "Halvek");
    EXPECT_EQ(d.version, "1.1.1");
    EXPECT_TRUE(d.isInstrument);
    EXPECT_EQ(d.category, "Instrument|Drum");
    EXPECT_EQ(d.pluginFormatName, "VST3");
}

TEST_F(Vst3Host, PlaysMidiSavesRestoresAndBypasses)
{
    auto plugin = host.create();
    ASSERT_NE(plugin, nullptr);
    plugin->prepareToPlay(48000.0, 512);
    const std::vector<Note> notes{{0, kickNote, 100}, {700, snareNote, 100}, {1400, closedHatNote, 100}};
    EXPECT_TRUE(render(*plugin, 10240, 512, notes).finite);

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->getValue(), 0.0f);
    auto* master = plugin->getParameters()[0];
    ASSERT_EQ(master->getName(100), "Master");

    bypass->setValueNotifyingHost(1.0f);
    master->setValueNotifyingHost(0.25f);
    EXPECT_TRUE(render(*plugin, 1024, 512, notes).finite); // the values reach the processor with a block
    EXPECT_EQ(bypass->getValue(), 1.0f);

    const auto state = saved(*plugin);
    EXPECT_GT(state.getSize(), 100u);
    plugin->releaseResources();
    plugin.reset();

    auto restored = host.create();
    ASSERT_NE(restored, nullptr);
    ASSERT_NE(restored->getBypassParameter(), nullptr);
    EXPECT_EQ(restored->getBypassParameter()->getValue(), 0.0f);
    restored->setStateInformation(state.getData(), (int)state.getSize());
    restored->prepareToPlay(48000.0, 512);
    EXPECT_TRUE(render(*restored, 1024, 512, {}).finite);
    EXPECT_EQ(restored->getBypassParameter()->getValue(), 1.0f);

    // Bypassed, notes are still taken without harm; switching back plays on.
    EXPECT_TRUE(render(*restored, 2048, 512, notes).finite);
    restored->getBypassParameter()->setValueNotifyingHost(0.0f);
    EXPECT_TRUE(render(*restored, 2048, 512, notes).finite);
    EXPECT_EQ(restored->getBypassParameter()->getValue(), 0.0f);
    restored->releaseResources();
}

// Main Out (stereo, on), then "Stereo 1" ... and "Mono 1" ..., all off until the host enables them; no inputs;
// no latency; the host's parameters are Master, Bypass and the automation slots.
TEST_F(Vst3Host, BusesLatencyAndParameterNames)
{
    auto plugin = host.create();
    ASSERT_NE(plugin, nullptr);
    EXPECT_TRUE(plugin->acceptsMidi());
    EXPECT_FALSE(plugin->producesMidi());
    EXPECT_EQ(plugin->getBusCount(true), 0);
    const int buses = plugin->getBusCount(false);
    ASSERT_GE(buses, 16);

    int stereo = 0, mono = 0;
    for (int i = 0; i < buses; ++i)
    {
        const auto* bus = plugin->getBus(false, i);
        SCOPED_TRACE(bus->getName().toStdString());
        if (i == 0)
        {
            EXPECT_EQ(bus->getName(), "Main Out");
            EXPECT_EQ(bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
            EXPECT_TRUE(bus->isEnabled());
            continue;
        }
        EXPECT_FALSE(bus->isEnabled());
        if (bus->getCurrentLayout() == juce::AudioChannelSet::mono() ||
            bus->getDefaultLayout() == juce::AudioChannelSet::mono())
            EXPECT_EQ(bus->getName(), "Mono " + juce::String(++mono));
        else
        {
            EXPECT_EQ(mono, 0) << "the stereo outputs come before the mono ones";
            EXPECT_EQ(bus->getName(), "Stereo " + juce::String(++stereo));
        }
    }

    plugin->prepareToPlay(48000.0, 512);
    EXPECT_EQ(plugin->getLatencySamples(), 0);

    const auto parameters = ownParameters(*plugin);
    ASSERT_EQ(parameters.size(), 34u);
    EXPECT_EQ(plugin->getParameters().size(), 34 + 16 * 130);
    struct Expected
    {
        int index;
        juce::String name;
    };
    std::vector<Expected> expected{{0, "Master"}, {1, "Bypass"}};
    for (int slot = 1; slot <= 32; ++slot)
        expected.push_back({slot + 1, "Automation " + juce::String(slot)});
    for (const auto& e : expected)
        EXPECT_EQ(parameters[(size_t)e.index]->getName(100), e.name) << e.index;
    EXPECT_EQ(plugin->getBypassParameter(), parameters[1]);
    for (int i = 0; i < (int)parameters.size(); ++i)
        EXPECT_EQ(parameters[(size_t)i], plugin->getParameters()[i]) << "the wrapper's parameters come after ours";
    plugin->releaseResources();
}

// A kick, a snare and a closed hat on Main Out peak within 1 dB of the same notes rendered offline.
TEST_F(Vst3Host, DemoKitNotesMatchTheOfflineRenderer)
{
    constexpr double rate = 48000.0, seconds = 2.0;
    auto plugin = host.createWithDemoKit(rate, 512);
    ASSERT_NE(plugin, nullptr);
    for (const int note : {kickNote, snareNote, closedHatNote})
    {
        SCOPED_TRACE(note);
        const auto offline = offlinePeak(note, 100, rate, seconds);
        ASSERT_TRUE(offline.has_value()) << "tavu-render failed";
        ASSERT_GT(decibels(*offline), -40.0f);
        const auto played = render(*plugin, (int)(seconds * rate), 512, {{0, note, 100}}, 2);
        EXPECT_TRUE(played.finite);
        EXPECT_NEAR(decibels(played.peak), decibels(*offline), 1.0f);
        EXPECT_GE(played.firstLoud, 0);
        EXPECT_LT(played.firstLoud, 64) << "the note starts late";
    }
    plugin->releaseResources();
}

// The demo kit's hi-hat as the choke rule reads its articulations: the open hat rings on alone, and a closed or foot
// hit 0.1 s after it stops it, so that only the closing hit's own sound is heard after it.
TEST_F(Vst3Host, TheDemoKitsClosedAndFootHitsChokeItsOpenHiHat)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    auto plugin = host.createWithDemoKit(rate, block);
    ASSERT_NE(plugin, nullptr);
    juce::AudioBuffer<float> buffer(juce::jmax(2, plugin->getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    // The main pair's energy from 0.12 s to 0.45 s after the open hat, after a second of silence; no note-offs.
    const auto energy = [&](const std::vector<Note>& notes)
    {
        double sum = 0.0;
        for (int start = -48128; start < 21600; start += block)
        {
            midi.clear();
            for (const auto& note : notes)
                if (note.frame >= start && note.frame < start + block)
                    midi.addEvent(juce::MidiMessage::noteOn(10, note.note, (juce::uint8)note.velocity),
                                  note.frame - start);
            buffer.clear();
            plugin->processBlock(buffer, midi);
            for (int i = 0; i < block; ++i)
                if (start + i >= 5760 && start + i < 21600)
                    for (int c = 0; c < 2; ++c)
                        sum += (double)buffer.getSample(c, i) * buffer.getSample(c, i);
        }
        return sum;
    };
    constexpr int openHatNote = 46, footHatNote = 44;
    const double open = energy({{0, openHatNote, 110}});
    ASSERT_GT(open, 1.0e-3) << "the open hat rings on";
    for (const int closing : {closedHatNote, footHatNote})
    {
        SCOPED_TRACE(closing);
        // A closed or foot hit 0.1 s after the open hat: what sounds then is the closing hit's own sound.
        const double closingAlone = energy({{4800, closing, 90}});
        const double both = energy({{0, openHatNote, 110}, {4800, closing, 90}});
        EXPECT_LT(both, closingAlone + 0.1 * open) << "the open hat still rings";
    }
    plugin->releaseResources();
}

// Every block size at every rate: finite output, and sound after notes.
TEST_F(Vst3Host, EveryBlockSizeAndRatePlays)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        auto plugin = host.createWithDemoKit(rate, 512);
        ASSERT_NE(plugin, nullptr) << rate;
        for (const int block : {1, 7, 64, 512, 4096, 8192})
        {
            SCOPED_TRACE(std::to_string((int)rate) + " Hz, blocks of " + std::to_string(block));
            plugin->releaseResources();
            plugin->prepareToPlay(rate, block);
            const int frames = juce::jmax(2 * block, (int)(0.25 * rate));
            const auto played = render(*plugin, frames, block,
                                       {{0, kickNote, 110}, {0, snareNote, 100}, {block / 2, closedHatNote, 90}});
            EXPECT_TRUE(played.finite);
            EXPECT_GT(decibels(played.peak), -30.0f);
        }
        plugin->releaseResources();
    }
}

// A host that opens a project and bounces it at once, as a session tool does: the state goes in on the host's
// thread and the switch to offline rendering follows straight away, before the plug-in's own message thread has
// taken the rest of the restore. The bounce plays the kit the state names from its first note.
TEST_F(Vst3Host, ABounceRightAfterARestorePlaysTheRestoredKitFromTheFirstNote)
{
    for (const int block : {1024, 37})
    {
        SCOPED_TRACE(block);
        auto plugin = host.create(48000.0, block);
        ASSERT_NE(plugin, nullptr);
        plugin->prepareToPlay(48000.0, block);
        const auto state = stateNamingDemoKit(*plugin);
        plugin->setStateInformation(state.getData(), (int)state.getSize());
        plugin->releaseResources();
        plugin->setNonRealtime(true);
        plugin->prepareToPlay(48000.0, block);
        const auto bounced = render(*plugin, 24000, block, {{0, kickNote, 100}, {12000, snareNote, 100}}, 2);
        EXPECT_TRUE(bounced.finite);
        EXPECT_GE(bounced.firstLoud, 0) << "the bounce is silent";
        EXPECT_LT(bounced.firstLoud, 256) << "the first note is not heard";
        plugin->releaseResources();
    }
}

TEST_F(Vst3Host, SaveRestoreAndSaveGiveTheSameBytes)
{
    auto first = host.createWithDemoKit();
    ASSERT_NE(first, nullptr);
    render(*first, 24000, 512, {{0, kickNote, 120}, {100, snareNote, 90}});
    const auto state = saved(*first);
    ASSERT_EQ(sessionOf(state).getProperty("schemaVersion"), juce::var(6));
    first.reset();

    auto second = host.create();
    ASSERT_NE(second, nullptr);
    auto current = state;
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        second->setStateInformation(current.getData(), (int)current.getSize());
        // The plug-in finishes a restore from the host's thread on its own message thread.
        EXPECT_TRUE(waitFor([&] { return saved(*second) == state; }, 10.0));
        current = saved(*second);
        EXPECT_EQ(current, state);
    }
}

// Forged sizes, foreign and random bytes: nothing crashes, nothing changes, and the kit plays on.
TEST_F(Vst3Host, ForgedAndRandomStatesKeepThePreviousState)
{
    auto plugin = host.createWithDemoKit();
    ASSERT_NE(plugin, nullptr);
    const auto before = saved(*plugin);
    const auto session = sessionOf(before);
    ASSERT_TRUE(session.isValid());
    juce::MemoryBlock sessionBytes;
    {
        juce::MemoryOutputStream out(sessionBytes, false);
        session.writeToStream(out);
    }
    const auto size = (std::uint64_t)sessionBytes.getSize();

    struct Case
    {
        std::string name;
        juce::MemoryBlock bytes;
    };
    std::vector<Case> cases{
        {"told 100,000 bytes", componentBytesFor(session, 100000)},
        {"told 2^31-1 bytes", componentBytesFor(session, 0x7fffffff)},
        {"told one byte past the session", componentBytesFor(session, size + 1)},
        {"told one byte short of the session", componentBytesFor(session, size - 1)},
        {"told a negative size", componentBytesFor(session, 0xfffffffbull)},
        {"another product's session", componentBytesFor(juce::ValueTree("OTHER_SESSION"))},
        {"a session without its slots", componentBytesFor(juce::ValueTree("TAVU_DRUMS_SESSION"), 3)},
        {"the session cut in half", juce::MemoryBlock(sessionBytes.getData(), sessionBytes.getSize() / 2)},
    };
    // Counts whose reading the framework makes quadratic, as it looks each property or member up among those
    // before it: more properties in one tree, or members in one object of a field's JSON, than the reader takes.
    {
        auto many = session.createCopy();
        auto global = many.getChildWithName("GLOBAL");
        ASSERT_TRUE(global.isValid());
        for (int i = 0; i < 5000; ++i)
            global.setProperty("p" + juce::String(i), i, nullptr);
        cases.push_back({"5000 properties in one tree", componentBytesFor(many)});
        juce::String members = "{\"m0\": 1";
        for (int i = 1; i < 20000; ++i)
            members << ", \"m" << i << "\": 1";
        auto mixed = session.createCopy();
        auto fields = mixed.getChildWithName("SLOT_FIELDS");
        ASSERT_TRUE(fields.isValid());
        fields.setProperty("mix", members + "}", nullptr);
        cases.push_back({"a mix of 20,000 members", componentBytesFor(mixed)});
    }
    juce::Random random(20240611);
    for (int i = 0; i < 200; ++i)
    {
        juce::MemoryBlock noise((size_t)random.nextInt(4096) + 1);
        random.fillBitsRandomly(noise.getData(), noise.getSize());
        // Every other one with the wrapper's trailer, telling a random size: below 2^31 in one of four, anything
        // at all in the others, wrapped sizes and sizes past the bytes among them.
        const auto told = i % 4 == 1 ? (std::uint64_t)random.nextInt(0x7fffffff) : (std::uint64_t)random.nextInt64();
        cases.push_back({"random " + std::to_string(i), i % 2 == 0 ? noise : withWrapperTrailer(noise, told)});
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto forged = withComponentBytes(before, c.bytes);
        plugin->setStateInformation(forged.getData(), (int)forged.getSize());
        pumpHostMessages();
        ASSERT_EQ(saved(*plugin), before);
    }
    EXPECT_TRUE(playsKick(*plugin, 512));
}

// The wrapper takes the size of its private data from the end of the blob. A size the blob cannot hold made it
// hand the plug-in a size past the bytes that exist, and a session cut short whose first value claims 80 MiB,
// told 82 MiB, crashed the host as the plug-in read it. Now such a trailer is no trailer: the plug-in gets the
// bytes as they are and refuses them, the host lives on, the kit plays, and the real state still restores.
TEST_F(Vst3Host, ATrailerClaimingMoreBytesThanExistIsRefusedAndARealStateStillRestores)
{
    auto plugin = host.createWithDemoKit();
    ASSERT_NE(plugin, nullptr);
    const auto before = saved(*plugin);
    const auto session = sessionOf(before);
    ASSERT_TRUE(session.isValid());
    const auto inputs = generatedInputs().getChildFile("regressions/vst3state");
    ASSERT_TRUE(inputs.isDirectory()) << inputs.getFullPathName();
    const auto crafted = inputs.findChildFiles(juce::File::findFiles, false);
    ASSERT_GE(crafted.size(), 7);

    struct Case
    {
        juce::String name;
        juce::MemoryBlock bytes;
    };
    std::vector<Case> cases;
    for (const auto& file : crafted)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(file.loadFileAsData(bytes));
        cases.push_back({file.getFileName(), bytes});
    }
    const auto withPrivateSize = [&](std::uint64_t privateSize)
    {
        juce::MemoryBlock bytes;
        {
            juce::MemoryOutputStream out(bytes, false);
            session.writeToStream(out);
        }
        // The trailer tells the size that makes the wrapper's subtraction give the private size.
        return componentBytesFor(session, (std::uint64_t)bytes.getSize() - privateSize);
    };
    for (const auto privateSize : {~std::uint64_t{0}, std::uint64_t{1} << 63, std::uint64_t{1} << 32,
                                   std::uint64_t{0x80000000}, std::uint64_t{100000}})
        cases.push_back(
            {"private data of " + juce::String((juce::uint64)privateSize) + " bytes", withPrivateSize(privateSize)});

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name.toStdString());
        const auto forged = withComponentBytes(before, c.bytes);
        plugin->setStateInformation(forged.getData(), (int)forged.getSize());
        pumpHostMessages();
        ASSERT_EQ(saved(*plugin), before);
    }
    EXPECT_TRUE(playsKick(*plugin, 512));

    // A real state, with the trailer as the wrapper writes it, restores into a second instance.
    auto second = host.create();
    ASSERT_NE(second, nullptr);
    second->setStateInformation(before.getData(), (int)before.getSize());
    EXPECT_TRUE(waitFor([&] { return saved(*second) == before; }, 10.0));
}

// Names that are not text, as a kit maker's zip from another system or one made on purpose leaves them, in every
// folder the plug-in lists as it is made: the kits, the user presets, the grooves and the routings. An overlong form
// once aborted every instance while it was made, the same name in User Presets hung it, and a folder named
// FF 61 62 63 AF looped for ever in the framework's path clean-up. Two instances and the offline renderer start,
// list the rest and play.
TEST_F(Vst3Host, FoldersHoldingNamesThatAreNotTextListTheRestAndPlay)
{
    namespace fs = std::filesystem;
    const fs::path home = pluginFolder().getChildFile("home").getFullPathName().toStdString();
    const std::vector<std::pair<fs::path, std::string>> folders = {
        {home / ".local/share/Halvek/Tavu Drums/Kits", ".json"},
        {home / ".config/Halvek/Tavu Drums/User Presets", ".tdpreset"},
        {home / ".local/share/Halvek/Tavu Drums/Grooves", ".mid"},
        {home / "Documents/Halvek/Tavu Drums/Routing", ".routing"},
    };
    const std::vector<std::string> names = {"Kick \xC0\x80" + std::string(200, 'A') + ".wav", "Snare \x80 take",
                                            "Control \x01 name", "\xFF",
                                            "\xFF"
                                            "abc\xAF"};
    std::vector<fs::path> planted;
    for (const auto& [folder, extension] : folders)
    {
        fs::create_directories(folder);
        for (const auto& name : names)
        {
            planted.push_back(folder / (name + extension));
            std::FILE* file = std::fopen(planted.back().c_str(), "wb");
            ASSERT_NE(file, nullptr) << planted.back();
            std::fclose(file);
            planted.push_back(folder / name);
            fs::create_directories(planted.back());
        }
    }

    auto first = host.createWithDemoKit();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(playsKick(*first, 512));
    auto second = host.createWithDemoKit(44100.0, 256);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(playsKick(*second, 256));
    const auto offline = offlinePeak(kickNote, 100, 48000.0, 1.0);
    ASSERT_TRUE(offline.has_value()) << "tavu-render failed";
    EXPECT_GT(decibels(*offline), -40.0f);
    first->releaseResources();
    second->releaseResources();

    std::error_code ignored;
    for (const auto& path : planted)
        fs::remove_all(path, ignored);
}

// Impulse responses arrive embedded in a session. An Ogg Vorbis chain whose second link has fewer channels was
// copied with the first link's count, and the plug-in crashed as it restored such a session; damaged Ogg and FLAC
// files must as well end in the reverb's refusal, with the session taken and the kit playing on. The reverb mixes
// half wet: a refused response leaves its wet path silent, and the dry half is what the host hears.
TEST_F(Vst3Host, ASessionWithADamagedImpulseResponseIsTakenAndTheKitPlaysOn)
{
    auto plugin = host.createWithDemoKit();
    ASSERT_NE(plugin, nullptr);
    const auto inputs = generatedInputs().getChildFile("regressions/asset");
    ASSERT_TRUE(inputs.isDirectory()) << inputs.getFullPathName();
    const auto before = sessionOf(saved(*plugin));
    for (const char* name :
         {"fault1-chained-stereo-then-mono.ogg", "chained-rates-differ.ogg", "damaged-ogg-second-link-headers.ogg",
          "damaged-ogg-cut-in-the-headers.ogg", "fault4-flac-claiming-758934-hz.flac"})
    {
        SCOPED_TRACE(name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE(inputs.getChildFile(name).loadFileAsData(bytes));
        const juce::String id = juce::String("ir-") + name;
        const juce::String inserts =
            R"({"master": [{"uid": 1, "type": "ir_reverb", "params": {"mix": 0.5}, "assets": {"ir": )" + id.quoted() +
            "}}]}";
        auto* asset = new juce::DynamicObject();
        asset->setProperty("name", name);
        asset->setProperty("data", bytes.toBase64Encoding());
        auto* assets = new juce::DynamicObject();
        assets->setProperty(id, juce::var(asset));
        auto session = withSlotField(before, "inserts", inserts);
        session.getOrCreateChildWithName("GLOBAL", nullptr)
            .setProperty("embeddedAssets", juce::JSON::toString(juce::var(assets), true), nullptr);

        const auto state = withComponentBytes(saved(*plugin), componentBytesFor(session));
        plugin->setStateInformation(state.getData(), (int)state.getSize());
        // An "inserts" field is an older session's: it moves into the mix as the session is taken.
        EXPECT_TRUE(waitFor([&] { return slotField(sessionOf(saved(*plugin)), "mix").toString().contains(id); }));
        // The plug-in finishes taking the session on its own threads (the mix's chains built again, the kit taken
        // as the session names it); on a loaded machine the first blocks after the field arrived may still fall
        // in that change. The kit must play on once it is done.
        EXPECT_TRUE(waitFor([&] { return playsKick(*plugin, 512); }));
    }
}

TEST_F(Vst3Host, TenThousandParameterChangesInterleavedWithBlocks)
{
    auto plugin = host.createWithDemoKit(48000.0, 64);
    ASSERT_NE(plugin, nullptr);
    const auto parameters = ownParameters(*plugin);
    juce::Random random(7);
    bool finite = true;
    for (int change = 0; change < 10000; ++change)
    {
        parameters[(size_t)random.nextInt((int)parameters.size())]->setValueNotifyingHost(random.nextFloat());
        if (change % 8 == 7)
        {
            const std::vector<Note> notes{{random.nextInt(64), kickNote + random.nextInt(10), 100}};
            finite = render(*plugin, 64, 64, change % 64 == 7 ? notes : std::vector<Note>{}).finite && finite;
        }
        if (change % 512 == 0)
            pumpHostMessages();
    }
    EXPECT_TRUE(finite);

    // Back at their defaults the parameters let the kit play again, once the pieces the changes sent back to
    // the loader are prepared again (slow builds take a while for that).
    for (auto* p : parameters)
        p->setValueNotifyingHost(p->getDefaultValue());
    bool plays = false;
    for (int attempt = 0; attempt < 100 && ! plays; ++attempt)
    {
        pumpHostMessages();
        render(*plugin, 4800, 64, {});
        plays = playsKick(*plugin, 64);
        if (! plays)
            juce::Thread::sleep(50);
    }
    EXPECT_TRUE(plays);
}

// After the kit has loaded and notes have played, processing makes no heap call, neither in our code nor in the
// framework's hosting and wrapper around it. (Those two take locks of their own in every block, on their MIDI
// event lists and the processor's callback lock; the processor's own render tests check that ours takes none.)
TEST_F(Vst3Host, SteadyStateProcessingAllocatesNothing)
{
    auto plugin = host.createWithDemoKit(48000.0, 256);
    ASSERT_NE(plugin, nullptr);
    std::vector<Note> groove;
    for (int i = 0; i < 32; ++i)
        groove.push_back({i * 6000, i % 4 == 0 ? kickNote : i % 4 == 2 ? snareNote : closedHatNote, 80 + i});
    render(*plugin, 200000, 256, groove);

    const int total = juce::jmax(2, plugin->getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer(total, 256);
    juce::MidiBuffer midi;
    midi.ensureSize(1024);
    size_t allocations = 0;
    for (int b = 0; b < 400; ++b)
    {
        midi.clear();
        if (b % 25 == 0)
            midi.addEvent(juce::MidiMessage::noteOn(10, groove[(size_t)b % groove.size()].note, (juce::uint8)100), 3);
        if (b % 25 == 10)
            midi.addEvent(juce::MidiMessage::noteOff(10, groove[(size_t)b % groove.size()].note), 3);
        buffer.clear();
        {
            RealtimeGuard guard;
            plugin->processBlock(buffer, midi);
            allocations += guard.allocations();
        }
    }
    EXPECT_EQ(allocations, 0u);

    // The detector sees the plug-in's heap calls too: the loaded binary's operator new binds to the first one the
    // process exports, which is the detector's.
    using New = void* (*)(std::size_t);
    EXPECT_EQ(::dlsym(RTLD_DEFAULT, "_Znwm"), reinterpret_cast<void*>(static_cast<New>(&::operator new)));
    plugin->releaseResources();
}

// The plug-in's binary exports the VST3 entry points and nothing else.
TEST(PluginBinary, ExportsOnlyTheVst3EntryPoints)
{
    const juce::File bundle(TAVU_VST3_BUNDLE);
    const auto binary =
        bundle.getChildFile("Contents/x86_64-linux").getChildFile(bundle.getFileNameWithoutExtension() + ".so");
    ASSERT_TRUE(binary.existsAsFile()) << binary.getFullPathName();
    juce::ChildProcess nm;
    ASSERT_TRUE(nm.start(juce::StringArray{TAVU_NM, "-D", "--defined-only", binary.getFullPathName()}));
    const auto output = nm.readAllProcessOutput();
    ASSERT_EQ(nm.getExitCode(), 0u) << output;

    std::set<std::string> exported;
    for (const auto& line : juce::StringArray::fromLines(output))
        if (const auto name = line.fromLastOccurrenceOf(" ", false, false); name.isNotEmpty())
            exported.insert(name.toStdString());
    EXPECT_EQ(exported, (std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}));
}

} // namespace
} // namespace halvek::test
