#include "engine/LoadReport.h"
#include "engine/NaturalPiece.h"
#include "engine/PiecePreparation.h"
#include "kits/KitModel.h"
#include "kits/KitReader.h"
#include "processor/DrumProcessor.h"
#include "product/TavuProcessor.h"
#include "sampler/PieceFacts.h"
#include "sampler/PieceSound.h"
#include "sampler/SamplePool.h"
#include "sampler/SamplesFile.h"
#include "tools/AnalysisBlobWriter.h"
#include "tools/DemoKitWriter.h"
#include "tools/OfflineRender.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>

namespace halvek::test
{
namespace
{
using fixtures::DemoKitOptions;

// The demo kit is small enough for tests when its samples are short.
DemoKitOptions smallKit()
{
    DemoKitOptions options;
    options.layers = 2;
    options.robins = 2;
    options.lengthScale = 0.25;
    return options;
}

TEST(DemoKit, IsAKitDescriptionWhoseSamplesAreAllInItsStore)
{
    TempDir dir;
    const auto kit = fixtures::writeDemoKit(dir.path().string(), smallKit());
    const auto model = drums::readKit(kit.description);
    EXPECT_EQ(model.name, "Tavu Demo");
    ASSERT_EQ(model.pieces.size(), 8u);
    EXPECT_EQ(kit.microphones, 3);
    EXPECT_EQ(model.buses.size(), 7u);
    ASSERT_EQ(model.mappings.size(), 2u);
    EXPECT_EQ(model.mappings[0].name, "Tavu Drums");
    EXPECT_EQ(model.mappings[1].name, "GM");

    const auto hihat = drums::indexByName(model, "hihat");
    ASSERT_GE(hihat, 0);
    EXPECT_EQ(model.pieces[(size_t)hihat].variants[0].articulations.size(), 3u); // closed, open, pedal
    EXPECT_GE(model.triggerIndex("hihat"), 0);

    // Every take names one file per microphone, and the store holds each of them.
    const auto store = sampler::SamplesFile::open(kit.store);
    int files = 0;
    for (const auto& piece : model.pieces)
        for (const auto& articulation : piece.variants[0].articulations)
            for (const auto& alteration : articulation.alterations)
            {
                EXPECT_EQ(alteration.layers.size(), 2u);
                for (const auto& layer : alteration.layers)
                    for (const auto& robin : layer.robins)
                    {
                        ASSERT_EQ(robin.files.size(), piece.stems.size());
                        for (const auto& file : robin.files)
                        {
                            const auto* entry = store->find(file);
                            ASSERT_NE(entry, nullptr) << file;
                            ++files;
                        }
                    }
            }
    EXPECT_EQ(files, kit.files);
    EXPECT_EQ((int)store->entries().size(), kit.files);
}

// The analysis the demo kit tool stores is the one a load without it measures, and a kit carrying it loads its
// kicks, snares and toms from it without measuring.
TEST(DemoKit, StoredAnalysisIsWhatALoadMeasures)
{
    TempDir dir;
    const auto kit = fixtures::writeDemoKit(dir.path().string(), smallKit());
    auto model = drums::readKit(kit.description);
    sampler::PoolSettings settings;
    sampler::SamplePool pool(settings);
    const auto facts = sampler::PiecePreparation::analyse(model, pool, 48000.0);
    EXPECT_EQ(facts.size(), 5u) << "kick, snare and three toms";
    const auto read = sampler::readAnalysis(fixtures::BlobWriter().facts(facts).bytes);
    ASSERT_TRUE(read.has_value());
    model.natural = std::make_shared<const sampler::FactsMap>(*read);

    int analysed = 0;
    for (int p = 0; p < (int)model.pieces.size(); ++p)
    {
        const auto& piece = model.pieces[(size_t)p];
        const auto* stored = model.factsFor(p, piece.defaultVariant);
        if (stored == nullptr)
            continue;
        ++analysed;
        const auto& variant = piece.variants[(size_t)piece.defaultVariant];
        const auto sound =
            sampler::PiecePreparation::makeSound(pool, model, p, piece.defaultVariant, variant, 48000.0, 16, false);
        EXPECT_EQ(sampler::loadReport(model, p, *sound), "") << piece.id;
        const sampler::NaturalPiece natural(model, p, *sound, 48000.0, nullptr, {});
        EXPECT_FALSE(natural.measured) << piece.id;
        EXPECT_EQ(natural.pitch, stored->pitch) << piece.id;

        auto bare = model;
        bare.natural = nullptr;
        const sampler::NaturalPiece measured(bare, p, *sound, 48000.0, nullptr, {});
        ASSERT_TRUE(measured.measured);
        const auto again = measured.facts();
        EXPECT_EQ(again.pitch, stored->pitch) << piece.id;
        ASSERT_EQ(again.takes.size(), stored->takes.size()) << piece.id;
        for (size_t t = 0; t < again.takes.size(); ++t)
        {
            EXPECT_EQ(again.takes[t].length, stored->takes[t].length) << piece.id << " take " << t;
            EXPECT_EQ(again.takes[t].low.steps, stored->takes[t].low.steps) << piece.id << " take " << t;
            EXPECT_EQ(again.takes[t].high.steps, stored->takes[t].high.steps) << piece.id << " take " << t;
        }
    }
    EXPECT_EQ(analysed, 5);
}

TEST(DemoKit, LargeKitForBenchmarksHasTheAskedLayout)
{
    TempDir dir;
    DemoKitOptions options;
    options.extraPieces = 4;
    options.extraMics = 5;
    options.layers = 4;
    options.robins = 4;
    options.lengthScale = 0.02;
    options.packed = false;
    const auto kit = fixtures::writeDemoKit(dir.path().string(), options);
    const auto model = drums::readKit(kit.description);
    EXPECT_EQ(model.pieces.size(), 12u);
    EXPECT_EQ(kit.microphones, 8);
    EXPECT_EQ(model.pieces[0].stems.size(), 8u);
    // 12 pieces, the hi-hat with three articulations: 14 articulations of 4 layers x 4 robins x 8 microphones.
    EXPECT_EQ(kit.files, 14 * 4 * 4 * 8);
}

// The benchmarks' eight-channel kit is there to measure the path a kit without analysis takes when its pieces have
// no more channels than the player splits as it plays: eight channels of 24-bit samples on every piece, and its
// natural pieces keep no split bands at load, where the large kit's ten-channel pieces do.
TEST(DemoKit, EightChannelBenchKitSplitsItsBandsAsItPlays)
{
    TempDir dir;
    fixtures::writeDemoGroove(dir.file("groove.mid"), 1, 120.0);
    struct Case
    {
        DemoKitOptions options;
        int channels, bits;
        bool keepsBands;
    };
    auto eight = fixtures::eightMicKitOptions();
    auto large = fixtures::largeKitOptions();
    for (auto* options : {&eight, &large})
    {
        options->layers = 1;
        options->robins = 1;
        options->lengthScale = 0.05;
    }
    for (const auto& c : {Case{eight, 8, 24, false}, Case{large, 10, 16, true}})
    {
        SCOPED_TRACE(c.options.name);
        const auto kit = fixtures::writeDemoKit(dir.path().string(), c.options);
        const auto model = drums::readKit(kit.description);
        EXPECT_EQ(model.pieces.size(), 12u);
        EXPECT_EQ(model.natural, nullptr);
        const auto store = sampler::SamplesFile::open(kit.store);
        for (const auto& piece : model.pieces)
        {
            int channels = 0;
            for (const auto& file : piece.variants[0].articulations[0].alterations[0].layers[0].robins[0].files)
            {
                const auto* entry = store->find(file);
                ASSERT_NE(entry, nullptr) << file;
                EXPECT_EQ(entry->bitsPerSample, c.bits) << file;
                channels += entry->channels;
            }
            EXPECT_EQ(channels, c.channels) << piece.id;
        }

        tools::RenderSettings settings;
        settings.kitPath = kit.description;
        settings.midiPath = dir.file("groove.mid");
        settings.wavPath = dir.file(c.options.name + ".wav");
        settings.tailSeconds = 0.2;
        const auto result = tools::renderOffline(settings);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_GT(result.peak, 0.01f);
        EXPECT_EQ(result.keptBytes > 0, c.keepsBands) << result.keptBytes << " bytes kept";
    }
}

TEST(DemoKit, GrooveIsAStandardMidiFileOfItsNotes)
{
    TempDir dir;
    const auto path = dir.file("groove.mid");
    const auto notes = fixtures::writeDemoGroove(path, 2, 100.0);
    ASSERT_FALSE(notes.empty());

    juce::FileInputStream in{juce::File(path)};
    juce::MidiFile file;
    ASSERT_TRUE(file.readFrom(in));
    file.convertTimestampTicksToSeconds();
    std::vector<std::pair<double, int>> read;
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* e : *file.getTrack(t))
            if (e->message.isNoteOn())
            {
                EXPECT_EQ(e->message.getChannel(), 10);
                read.emplace_back(e->message.getTimeStamp(), e->message.getNoteNumber());
            }
    ASSERT_EQ(read.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_NEAR(read[i].first, notes[i].seconds, 1e-6);
        EXPECT_EQ(read[i].second, notes[i].note);
    }
    // The track ends on the bar line after the last bar, and every note lies before it: the groove loops on the bar.
    EXPECT_NEAR(file.getLastTimestamp(), 2 * 4 * 0.6, 1e-9);
    EXPECT_LT(notes.back().seconds, 2 * 4 * 0.6 - 1e-9);
}

// The time (seconds) of the first 64-sample window at or after `from` whose energy is at least four times the
// mean energy of the block before `from`: where a new hit starts; -1 when none does within `within` seconds.
double onsetAfter(const juce::AudioBuffer<float>& audio, double rate, double from, double within)
{
    const int hop = 64;
    const auto energy = [&](int start, int length)
    {
        double e = 0.0;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = std::max(0, start); i < std::min(audio.getNumSamples(), start + length); ++i)
                e += (double)audio.getSample(c, i) * audio.getSample(c, i);
        return e;
    };
    const int at = (int)std::lround(from * rate);
    const double before = energy(at - 512, 512) / (512.0 / hop);
    for (int start = at - hop; start < at + (int)(within * rate); start += hop)
        if (energy(start, hop) > 4.0 * before + 1e-6)
            return start / rate;
    return -1.0;
}

TEST(DemoKit, RendersAGrooveThroughTheProcessorOffline)
{
    juce::MessageManager::getInstance();
    TempDir dir;
    const auto kit = fixtures::writeDemoKit(dir.path().string(), smallKit());
    const auto groove = fixtures::writeDemoGroove(dir.file("groove.mid"), 2, 120.0);

    tools::RenderSettings settings;
    settings.kitPath = kit.description;
    settings.midiPath = dir.file("groove.mid");
    settings.wavPath = dir.file("out/groove.wav");
    settings.blockSize = 256;
    settings.tailSeconds = 1.0;
    settings.waitSeconds = 30.0;
    const auto result = tools::renderOffline(settings);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.notes, (int)groove.size());
    ASSERT_TRUE(result.kitReady);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(juce::File(settings.wavPath)), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    // The last note ends an eighth of a beat after it starts; the tail follows.
    EXPECT_EQ((int64_t)reader->lengthInSamples,
              (int64_t)std::ceil((groove.back().seconds + 0.5 / 8.0 + 1.0) * 48000.0));
    juce::AudioBuffer<float> audio((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&audio, 0, (int)reader->lengthInSamples, 0, true, true);
    EXPECT_GT(audio.getMagnitude(0, audio.getNumSamples()), 0.01f);
    EXPECT_LT(audio.getMagnitude(0, audio.getNumSamples()), 1.0f);
}

// Loud hits on channel 10 at 120 bpm, each {seconds, note}, as a type-1 MIDI file.
bool writeHits(const std::string& path, const std::vector<std::pair<double, int>>& hits)
{
    juce::MidiMessageSequence notes;
    for (const auto& [t, note] : hits)
    {
        notes.addEvent(juce::MidiMessage::noteOn(10, note, (juce::uint8)120), t * 1920.0);
        notes.addEvent(juce::MidiMessage::noteOff(10, note), t * 1920.0 + 100.0);
    }
    notes.updateMatchedPairs();
    juce::MidiMessageSequence tempo;
    tempo.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0); // 120 bpm: 1920 ticks a second at 960
    juce::MidiFile file;
    file.setTicksPerQuarterNote(960);
    file.addTrack(tempo);
    file.addTrack(notes);
    juce::FileOutputStream out{juce::File(path)};
    return out.openedOk() && out.truncate().wasOk() && file.writeTo(out, 1);
}

TEST(DemoKit, OnsetsFollowTheNotesWithinOneBlock)
{
    juce::MessageManager::getInstance();
    TempDir dir;
    const auto kit = fixtures::writeDemoKit(dir.path().string(), smallKit());

    // Every note of the kit's map once (the General MIDI aliases too), half a second apart, loud.
    std::vector<std::pair<double, int>> hits;
    std::vector<double> times;
    for (size_t i = 0; i < kit.notes.size(); ++i)
    {
        const double t = 0.3 + 0.5 * (double)i;
        hits.emplace_back(t, kit.notes[i].second);
        times.push_back(t);
    }
    ASSERT_TRUE(writeHits(dir.file("hits.mid"), hits));

    tools::RenderSettings settings;
    settings.kitPath = kit.description;
    settings.midiPath = dir.file("hits.mid");
    settings.wavPath = dir.file("hits.wav");
    settings.blockSize = 512;
    settings.tailSeconds = 0.5;
    const auto result = tools::renderOffline(settings);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_TRUE(result.kitReady);
    EXPECT_GT(result.voices, 0);

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(new juce::FileInputStream(juce::File(settings.wavPath)), true));
    ASSERT_NE(reader, nullptr);
    juce::AudioBuffer<float> audio((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read(&audio, 0, (int)reader->lengthInSamples, 0, true, true);
    const double oneBlock = settings.blockSize / 48000.0;
    for (double t : times)
    {
        const double onset = onsetAfter(audio, 48000.0, t, 0.2);
        EXPECT_GE(onset, t - 64.0 / 48000.0) << "the note at " << t << " s";
        EXPECT_LE(onset, t + oneBlock) << "the note at " << t << " s";
    }
    // Between the notes nothing new starts.
    EXPECT_LT(onsetAfter(audio, 48000.0, 0.05, 0.2), 0.0);
}

// The demo kit in the product's processor, with its grooves in the kit's "grooves" folder.
struct GroovingDemoKit
{
    GroovingDemoKit()
    {
        juce::MessageManager::getInstance();
        grooves.createDirectory();
        // As a bounce: streamed samples are waited for, so two renders of the same notes match under any load.
        processor.setNonRealtime(true);
        processor.prepareToPlay(48000.0, block);
        processor.kitSession().loadKit(juce::String(kit.description));
        ready = processor.waitUntilReady(60.0);
        // Every sample in, the deferred ones too, so a hit never meets a sample still loading.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (processor.kitSession().isKitLoading() && std::chrono::steady_clock::now() < deadline)
        {
            processor.tick();
            juce::Thread::sleep(2);
        }
        ready = ready && ! processor.kitSession().isKitLoading();
    }

    // Plays the groove from its start for `seconds` and returns the main pair.
    juce::AudioBuffer<float> play(const std::string& id, double seconds)
    {
        processor.grooveSession().chooseGroove(id);
        processor.parameters().groovePlay->setValueNotifyingHost(1.0f);
        auto out = render(seconds, {});
        processor.parameters().groovePlay->setValueNotifyingHost(0.0f);
        return out;
    }

    // Renders `seconds` with the notes as the host's MIDI (each held for an eighth of a beat at 120 bpm).
    juce::AudioBuffer<float> render(double seconds, const std::vector<fixtures::GrooveNote>& notes)
    {
        juce::MidiBuffer all;
        for (const auto& n : notes)
        {
            const auto at = (int)std::lround(n.seconds * 48000.0);
            all.addEvent(juce::MidiMessage::noteOn(10, n.note, (juce::uint8)n.velocity), at);
            all.addEvent(juce::MidiMessage::noteOff(10, n.note), at + 3000);
        }
        const int frames = (int)std::lround(seconds * 48000.0) / block * block;
        juce::AudioBuffer<float> out(2, frames), buffer(processor.getTotalNumOutputChannels(), block);
        for (int at = 0; at < frames; at += block)
        {
            juce::MidiBuffer midi;
            midi.addEvents(all, at, block, -at);
            buffer.clear();
            processor.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                out.copyFrom(c, at, buffer, c, 0, block);
        }
        return out;
    }

    static constexpr int block = 256;
    TempDir dir;
    fixtures::DemoKit kit = fixtures::writeDemoKit(dir.path().string(), smallKit());
    juce::File grooves = juce::File(kit.description).getSiblingFile("grooves");
    std::unique_ptr<juce::AudioProcessor> made{createTavuProcessor(juce::AudioProcessor::wrapperType_Undefined)};
    drums::DrumProcessor& processor = dynamic_cast<drums::DrumProcessor&>(*made);
    bool ready = false;
};

// Grooves are written in General MIDI and read through the kit's "GM" map: the demo groove plays every one of its
// notes, sounding as the same notes played by the host, and every General MIDI drum alias plays its piece.
TEST(DemoKit, PlaysGroovesThroughTheGroovePlayer)
{
    GroovingDemoKit demo, host;
    ASSERT_TRUE(demo.ready);
    ASSERT_TRUE(host.ready);
    auto& p = demo.processor;
    auto groove =
        fixtures::writeDemoGroove(demo.grooves.getChildFile("Demo.mid").getFullPathName().toStdString(), 2, 120.0);
    std::erase_if(groove, [](const auto& n) { return n.seconds >= 4.0; }); // the closing hits open the loop's last beat
    std::map<int, int> counts, before;
    for (const auto& n : groove)
        ++counts[n.note];
    for (const auto& [note, count] : counts)
        before[note] = p.playedCount(note);
    const auto audio = demo.play("Demo.mid", 3.99);
    ASSERT_NE(p.grooveSession().currentGroove(), nullptr);
    for (const auto& [note, count] : counts)
        EXPECT_EQ(p.playedCount(note) - before[note], count) << "note " << note;
    const auto played = host.render(3.99, groove);
    ASSERT_GT(played.getMagnitude(0, played.getNumSamples()), 0.01f);
    float difference = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            difference = std::max(difference, std::abs(audio.getSample(c, i) - played.getSample(c, i)));
    EXPECT_LE(difference, 1e-6f);

    // The aliases, one every half second, each heard and each counted on the note of the trigger it plays.
    struct Alias
    {
        int gm, plays;
    };
    // Hits of one piece lie far apart, so each is heard over what is left of the one before.
    const Alias aliases[] = {{35, 36}, {49, 49}, {37, 37}, {51, 51}, {41, 43}, {42, 42}, {45, 45},
                             {48, 48}, {36, 36}, {52, 52}, {38, 38}, {53, 53}, {43, 43}, {44, 44},
                             {47, 45}, {50, 48}, {40, 38}, {55, 52}, {46, 46}, {59, 51}, {57, 49}};
    std::vector<std::pair<double, int>> hits;
    std::map<int, int> plays;
    for (const auto& alias : aliases)
    {
        hits.emplace_back(0.25 + 0.5 * (double)hits.size(), alias.gm);
        ++plays[alias.plays];
    }
    ASSERT_TRUE(writeHits(demo.grooves.getChildFile("Aliases.mid").getFullPathName().toStdString(), hits));
    for (const auto& [note, count] : plays)
        before[note] = p.playedCount(note);
    const auto heard = demo.play("Aliases.mid", hits.back().first + 0.2);
    for (const auto& [note, count] : plays)
        EXPECT_EQ(p.playedCount(note) - before[note], count) << "note " << note;
    for (size_t i = 0; i < hits.size(); ++i)
    {
        const double onset = onsetAfter(heard, 48000.0, hits[i].first, 0.05);
        EXPECT_GE(onset, hits[i].first - 64.0 / 48000.0) << "GM note " << hits[i].second;
        EXPECT_LE(onset, hits[i].first + 0.01) << "GM note " << hits[i].second;
    }
}
} // namespace
} // namespace halvek::test
