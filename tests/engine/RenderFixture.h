/*
 * Runs the real BlockRenderer inside a small JUCE processor, with a hand-moved clock and a note
 * player that records what reaches it. For each block, RenderProcessor compares the change
 * counters with the values it last applied, describes the difference as a jump or a fade, renders,
 * and then marks the change as applied if it still holds. A kit must be published with setKit to
 * be live, and prepareToPlay comes before the first block. RecordingPlayer stands in for the
 * voices and writes a constant level, which makes the output easy to predict.
 */
#pragma once

#include "engine/Engine.h"
#include "engine/RenderContext.h"
#include "kithost/LoadedKit.h"
#include "kits/KitModel.h"
#include "platform/Handoff.h"
#include "processor/BlockRenderer.h"
#include "state/StateChanges.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace halvek::test
{
// A kit model with the given buses (true = stereo), returns and pieces, each
// piece with one stem on the given bus.
inline std::shared_ptr<drums::KitModel> mixKit(const std::vector<bool>& busStereo, int returns = 0,
                                               const std::vector<int>& pieceBuses = {})
{
    auto kit = std::make_shared<drums::KitModel>();
    for (std::size_t b = 0; b < busStereo.size(); ++b)
        kit->buses.push_back({"b" + std::to_string(b), "Bus " + std::to_string(b), busStereo[b], 0.0f});
    for (int r = 0; r < returns; ++r)
        kit->returns.push_back({"r" + std::to_string(r), "Return", "other", 0.0f});
    // These pieces have no variants, so they give the mixer stems to route without any samples to
    // load.
    for (std::size_t p = 0; p < pieceBuses.size(); ++p)
    {
        drums::KitPiece piece;
        piece.id = "p" + std::to_string(p);
        drums::KitStem stem;
        stem.id = "close";
        stem.bus = pieceBuses[p];
        piece.stems.push_back(stem);
        kit->pieces.push_back(piece);
    }
    return kit;
}

// The drum processor's render frame for tests: an audio processor with the
// main output plus extra stereo and mono outputs, a bypass, output and groove
// parameters, and the processor base's change handshake on the state's
// change counters. The block itself is the real BlockRenderer.
class RenderProcessor : public juce::AudioProcessor, public drums::BlockRenderer::Host
{
public:
    // The base class gets its buses first, then renderer is built from kits and from the
    // parameters that parameters() creates on the way.
    explicit RenderProcessor(int stereoOutputs = 1, int monoOutputs = 0)
        : juce::AudioProcessor(layout(stereoOutputs, monoOutputs)), stereo(stereoOutputs), mono(monoOutputs),
          renderer(kits, parameters())
    {
    }

    // Message thread: makes a kit live; a replaced kit is freed once the block no longer uses it.
    void setKit(std::unique_ptr<drums::LoadedKit> next)
    {
        kits.publish(std::move(next));
        kits.freeRetired();
    }
    drums::LoadedKit* liveKit() { return kits.current(); }

    // ---- juce::AudioProcessor
    using juce::AudioProcessor::processBlock;
    const juce::String getName() const override { return "render"; }
    void prepareToPlay(double sampleRate, int block) override
    {
        rate = sampleRate;
        // A negative start means that no block has run yet, so the first block after preparing
        // never counts as a gap.
        previousStart = -1.0;
        // A gap is a pause longer than three blocks, but at least 150 ms. At 48 kHz, 512 frames
        // give 32 ms and so 150 ms is used, while 8192 frames give 512 ms. The inner limits avoid
        // a zero block or a division by zero.
        gapSeconds = std::max(0.150, 3.0 * std::max(block, 1) / std::max(sampleRate, 1.0));
        // Moves the hard count away from the applied one, so that the next block starts with a
        // jump.
        counters.hardChanges.fetch_add(1);
        renderer.prepare(sampleRate, block, std::max(1, getTotalNumOutputChannels()), stereo, mono, getLatencySamples(),
                         120.0f);
    }
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        const double start = nowSeconds();
        // The flag is reported to the renderer offline too, but a resync is requested only in real
        // time, since offline blocks may come at any pace.
        gap = previousStart >= 0.0 && start - previousStart > gapSeconds;
        if (gap && ! isNonRealtime())
            resync = true;
        previousStart = start;

        event = {};
        // Both counts are read before rendering and travel in the event, so what is later accepted
        // is what this block saw. A change that arrives during the block stays pending for the
        // next one.
        const auto soft = counters.softChanges.load();
        const auto hard = counters.hardChanges.load();
        // A jump wins over a fade when both kinds of change are waiting, and resync keeps asking
        // for one until a change is accepted.
        if (resync || hard != appliedHard)
            event.change = fx::ProcessContext::jump;
        else if (soft != appliedSoft)
        {
            // Without a requested length the fade lasts 20 ms, which is 0.02 x 48000 = 960 samples
            // at 48 kHz.
            const double seconds = counters.fadeSeconds.load() > 0.0 ? counters.fadeSeconds.load() : 0.02;
            event.change = fx::ProcessContext::fade;
            event.fadeSamples = std::max(1, static_cast<int>(std::lround(rate * seconds)));
        }
        event.hold = counters.busy.load() != 0;
        event.fadeSerial = soft;
        event.prepareSerial = hard;
        taken = false;
        renderer.render(buffer, midi, *this);
        // Covers a renderer that did not settle the change itself. While the state is busy or has
        // moved on, nothing is accepted and the next block sees the change again.
        if (! taken && ! event.hold && changesStillCurrent(event))
            acceptChanges(event);
        // Moved after the block, so a whole block sees one time. With a step of 0 the clock stands
        // still and no gap can arise unless a test moves fakeTime.
        if (clockStep > 0.0)
            fakeTime += clockStep;
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }

    // ---- BlockRenderer::Host
    fx::ProcessContext blockChanges() override { return event; }
    // The event is current only if no update is in progress and neither count has moved since the
    // block read them.
    bool changesStillCurrent(const fx::ProcessContext& e) override
    {
        return counters.busy.load() == 0 && counters.softChanges.load() == e.fadeSerial &&
               counters.hardChanges.load() == e.prepareSerial;
    }
    void acceptChanges(const fx::ProcessContext& e) override
    {
        appliedSoft = e.fadeSerial;
        appliedHard = e.prepareSerial;
        resync = false;
        taken = true;
        // A requested fade length serves one change, then the default applies again. An event
        // whose change is own leaves the stored length alone.
        if (e.change != fx::ProcessContext::own)
            counters.fadeSeconds.store(0.0);
    }
    // Stops processBlock from accepting the event, but leaves the applied counts and resync
    // untouched, unlike acceptChanges.
    void changesTaken() override { taken = true; }
    bool gapDetected() override { return gap; }
    bool nonRealtime() override { return isNonRealtime(); }
    int latencySamples() override { return getLatencySamples(); }
    juce::AudioPlayHead* playHead() override { return getPlayHead(); }
    // Gives the bus's first channel in the process buffer, or -1 if the bus is absent, disabled or
    // of another width. Disabled buses take no channels, so the result depends on which outputs
    // are enabled.
    int outputBusStart(int j, int channels) override
    {
        const auto* bus = getBus(false, j);
        if (bus == nullptr || ! bus->isEnabled() || bus->getNumberOfChannels() != channels)
            return -1;
        return bus->getChannelIndexInProcessBlockBuffer(0);
    }
    double nowSeconds() override { return fakeTime; }

    // These pointers have to stay above renderer. Its initialiser calls parameters(), which fills
    // them, and if they were declared later their own nullptr defaults would wipe them again.
    juce::AudioParameterFloat* bypass = nullptr;
    juce::AudioParameterFloat* output = nullptr;
    juce::AudioParameterFloat* groovePlay = nullptr;
    juce::AudioParameterChoice* grooveSpeed = nullptr;
    AudioChangeCounters counters;
    // Borrowed by the block, as the kit host's live kit is.
    platform::Handoff<drums::LoadedKit> kits;
    double fakeTime = 0.0;  // seconds; tests move it
    double clockStep = 0.0; // added after every block
    int stereo, mono;
    drums::BlockRenderer renderer;

private:
    // Static because it runs before the base class exists. The main output counts as the first
    // stereo one, so 3 stereo and 2 mono give Main Out, Stereo 1, Stereo 2, Mono 1 and Mono 2.
    // Only the main output starts enabled.
    static BusesProperties layout(int stereoOutputs, int monoOutputs)
    {
        BusesProperties properties;
        properties = properties.withOutput("Main Out", juce::AudioChannelSet::stereo(), true);
        for (int i = 1; i < stereoOutputs; ++i)
            properties = properties.withOutput("Stereo " + juce::String(i), juce::AudioChannelSet::stereo(), false);
        for (int i = 0; i < monoOutputs; ++i)
            properties = properties.withOutput("Mono " + juce::String(i + 1), juce::AudioChannelSet::mono(), false);
        return properties;
    }

    // addParameter hands ownership to the processor, so the members and the returned struct merely
    // borrow the pointers. The default speed, index 1, is "x1".
    drums::BlockRenderer::Parameters parameters()
    {
        addParameter(bypass = new juce::AudioParameterFloat({"bypass", 1}, "Bypass", 0.0f, 1.0f, 0.0f));
        addParameter(output = new juce::AudioParameterFloat({"output", 1}, "Output", -60.0f, 12.0f, 0.0f));
        addParameter(groovePlay = new juce::AudioParameterFloat({"groovePlay", 1}, "Groove Play", 0.0f, 1.0f, 0.0f));
        addParameter(grooveSpeed = new juce::AudioParameterChoice({"grooveSpeed", 1}, "Groove Speed",
                                                                  juce::StringArray{"x1/2", "x1", "x2"}, 1));
        drums::BlockRenderer::Parameters p;
        p.bypass = bypass;
        p.output = output;
        p.groovePlay = groovePlay;
        p.grooveSpeed = grooveSpeed;
        return p;
    }

    double rate = 48000.0;
    double previousStart = -1.0;
    double gapSeconds = 0.15;
    bool gap = false;
    bool resync = false;
    bool taken = false;
    std::int32_t appliedSoft = 0;
    std::int32_t appliedHard = 0;
    fx::ProcessContext event;
};

// Note handling for tests: records where every MIDI and due event reached the
// engine and adds a constant into the bus of each piece's stem while a voice
// "plays" (from a note-on until its note-off).
class RecordingPlayer : public sampler::NotePlayer
{
public:
    struct Seen
    {
        std::int64_t time;
        drums::BlockEvent event;
    };

    void midi(sampler::RenderContext&, const drums::BlockEvent& event, std::int64_t time) override
    {
        // Writes into entries allocated beforehand, so recording does not allocate during a block.
        // Once they are full further events are not recorded, but they still switch the sound on
        // and off.
        if (count < static_cast<int>(seen.size()))
            seen[static_cast<std::size_t>(count++)] = {time, event};
        // The mask drops the channel, so 0x93 counts as 0x90. A 0x90 status that is not a note-on
        // ends the sound like a note-off. One flag serves all notes, so the first release silences
        // several held notes.
        if (event.isNoteOn())
            sounding = true;
        else if ((event.status & 0xf0) == 0x80 || (event.status & 0xf0) == 0x90)
            sounding = false;
    }
    void play(sampler::RenderContext&, const sampler::NoteEvent& event) override { played.push_back(event); }
    // Nothing sounds here; the trigger becomes an event due at the given time and is handed to the
    // context's schedule.
    void dispatchTrigger(sampler::RenderContext& context, int, int velocity, std::int64_t time) override
    {
        sampler::NoteEvent e;
        e.due = time;
        e.velocity = velocity;
        context.schedule(e);
    }
    void continueRolls(sampler::RenderContext&, std::int64_t) override {}
    void renderSegment(sampler::RenderContext& context, int start, int length, sampler::SegmentEdges) override
    {
        // A bus index outside the kit gives silence, not a write past the buses.
        if (! sounding || bus >= context.busCount())
            return;
        for (int side = 0; side < 2; ++side)
        {
            float* in = context.busInput(bus, side);
            // Adds to what the bus already holds, and only inside the segment: start 64 and length
            // 32 touch frames 64 to 95. Segment edges therefore show up in the output exactly
            // where notes begin and end.
            for (int i = start; i < start + length; ++i)
                in[i] += levels[static_cast<std::size_t>(side)];
        }
        context.markBusInput(bus);
    }
    int activeVoices() const override { return sounding ? 1 : 0; }
    void stopAll(sampler::RenderContext&) override
    {
        sounding = false;
        ++stops;
    }

    // Sized in advance and filled up to count; entries from count onwards are blank and are not
    // events.
    std::vector<Seen> seen = std::vector<Seen>(4096);
    int count = 0;
    std::vector<sampler::NoteEvent> played;
    bool sounding = false;
    std::array<float, 2> levels{0.5f, 0.5f}; // added into the bus while sounding
    int bus = 0;
    int stops = 0;
};
} // namespace halvek::test
