#include "kits/KitReader.h"
#include "processor/DrumProcessor.h"
#include "sampler/SamplesFile.h"
#include "tools/DemoKitWriter.h"
#include "tools/OfflineRender.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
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
    ASSERT_EQ(model.mappings.size(), 1u);
    EXPECT_EQ(model.mappings[0].name, "Tavu Drums");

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
    EXPECT_NEAR(notes.back().seconds, 2 * 4 * 0.6, 1e-9); // the closing crash on the bar after the last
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

TEST(DemoKit, OnsetsFollowTheNotesWithinOneBlock)
{
    juce::MessageManager::getInstance();
    TempDir dir;
    const auto kit = fixtures::writeDemoKit(dir.path().string(), smallKit());

    // Every trigger of the kit once, half a second apart, loud.
    juce::MidiMessageSequence notes;
    std::vector<double> times;
    for (size_t i = 0; i < kit.notes.size(); ++i)
    {
        const double t = 0.3 + 0.5 * (double)i;
        notes.addEvent(juce::MidiMessage::noteOn(10, kit.notes[i].second, (juce::uint8)120), t * 1920.0);
        notes.addEvent(juce::MidiMessage::noteOff(10, kit.notes[i].second), t * 1920.0 + 100.0);
        times.push_back(t);
    }
    notes.updateMatchedPairs();
    juce::MidiMessageSequence tempo;
    tempo.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0); // 120 bpm: 1920 ticks a second at 960
    juce::MidiFile file;
    file.setTicksPerQuarterNote(960);
    file.addTrack(tempo);
    file.addTrack(notes);
    {
        juce::FileOutputStream out{juce::File(dir.file("hits.mid"))};
        ASSERT_TRUE(file.writeTo(out, 1));
    }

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
} // namespace
} // namespace halvek::test
