#include "tools/DemoKitWriter.h"
#include "tools/DemoSkinWriter.h"

#include "tools/StoreWriter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace halvek::fixtures
{
namespace
{
using json = nlohmann::json;
constexpr double twoPi = 6.283185307179586;

// Deterministic noise: every sample file gets its own seed, so robins differ.
struct Noise
{
    std::uint64_t state;
    explicit Noise(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    double next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (double)(state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
};

enum class Voice
{
    kick,
    snare,
    hatClosed,
    hatOpen,
    hatPedal,
    tom,
    ride,
    crash
};

struct Articulation
{
    std::string id;
    Voice voice;
    double seconds;
};

struct PieceSpec
{
    std::string id, name, type, bus;
    double pitch; // Hz of the body, for drums
    std::vector<Articulation> articulations;
};

// The dry sound of one hit at a strength of 0..1: a body and a noise part
// with their own decays; louder hits are brighter.
std::vector<double> synthesise(Voice voice, double pitch, double seconds, double strength, double rate, Noise& noise)
{
    const int frames = std::max(1, (int)std::lround(seconds * rate));
    std::vector<double> out((size_t)frames);
    double lowpass = 0.0, highpass = 0.0, previous = 0.0;
    const double bright = 0.25 + 0.7 * strength;
    double phase = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double n = noise.next();
        double v = 0.0;
        switch (voice)
        {
        case Voice::kick:
        {
            const double f = pitch * (1.0 + 2.5 * std::exp(-t * 40.0));
            phase += twoPi * f / rate;
            v = std::sin(phase) * std::exp(-t * 7.0) + 0.3 * n * std::exp(-t * 120.0) * bright;
            break;
        }
        case Voice::snare:
        {
            phase += twoPi * pitch / rate;
            lowpass += (n - lowpass) * (0.2 + 0.6 * bright);
            v = 0.55 * std::sin(phase) * std::exp(-t * 25.0) + 0.8 * lowpass * std::exp(-t * 11.0);
            break;
        }
        case Voice::tom:
        {
            const double f = pitch * (1.0 + 0.3 * std::exp(-t * 20.0));
            phase += twoPi * f / rate;
            v = std::sin(phase) * std::exp(-t * 4.5) + 0.15 * n * std::exp(-t * 60.0) * bright;
            break;
        }
        case Voice::hatClosed:
        case Voice::hatOpen:
        case Voice::hatPedal:
        case Voice::ride:
        case Voice::crash:
        {
            // Metal: high-passed noise with a few inharmonic partials.
            highpass = 0.92 * (highpass + n - previous);
            previous = n;
            double partials = 0.0;
            for (int k = 1; k <= 4; ++k)
                partials += std::sin(twoPi * pitch * (1.0 + 0.513 * k * k) * t + k);
            const double decay = voice == Voice::hatClosed  ? 30.0
                                 : voice == Voice::hatPedal ? 45.0
                                 : voice == Voice::hatOpen  ? 3.0
                                 : voice == Voice::ride     ? 1.4
                                                            : 1.1;
            v = (0.7 * highpass * bright + 0.12 * partials) * std::exp(-t * decay);
            break;
        }
        }
        out[(size_t)i] = v * (0.15 + 0.85 * strength);
    }
    // A 64-sample fade-out so files end quietly.
    for (int i = std::max(0, frames - 64); i < frames; ++i)
        out[(size_t)i] *= (frames - i) / 64.0;
    return out;
}

// What one microphone hears: the close microphone the dry hit, the overheads a
// delayed, duller stereo image, the room a later, darker and wider one.
std::vector<std::vector<std::int32_t>> pickUp(const std::vector<double>& dry, int channels, double delaySeconds,
                                              double level, double dullness, double pan, double rate)
{
    const int delay = (int)std::lround(delaySeconds * rate);
    const size_t frames = dry.size() + (size_t)delay;
    std::vector<std::vector<std::int32_t>> out((size_t)channels, std::vector<std::int32_t>(frames));
    for (int c = 0; c < channels; ++c)
    {
        const double side = channels == 1 ? 1.0 : (c == 0 ? 1.0 - 0.5 * pan : 1.0 + 0.5 * pan);
        const int lag = channels == 1 ? 0 : (c == 0 ? 0 : (int)std::lround(0.0004 * rate * pan));
        double state = 0.0;
        for (size_t i = 0; i < frames; ++i)
        {
            const long source = (long)i - delay - lag;
            const double x = source >= 0 && (size_t)source < dry.size() ? dry[(size_t)source] : 0.0;
            state += (x - state) * (1.0 - dullness);
            out[(size_t)c][i] = (std::int32_t)std::lround(std::clamp(state * level * side, -1.0, 1.0) * 32767.0);
        }
    }
    return out;
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (! file)
        throw std::runtime_error(path + ": cannot write");
}
} // namespace

DemoKitOptions largeKitOptions()
{
    DemoKitOptions options;
    options.name = "Bench Kit";
    options.extraPieces = 4;
    options.extraMics = 5;
    options.layers = 4;
    options.robins = 4;
    options.lengthScale = 0.5;
    return options;
}

DemoKitOptions smallKitOptions(std::string name, double lengthScale)
{
    DemoKitOptions options;
    options.name = std::move(name);
    options.layers = 1;
    options.robins = 1;
    options.lengthScale = lengthScale;
    return options;
}

DemoKit writeDemoKit(const std::string& parentFolder, const DemoKitOptions& options)
{
    const double rate = options.sampleRate;
    const double scale = options.lengthScale;
    std::vector<PieceSpec> pieces = {
        {"kick", "Kick", "kick", "kick", 52.0, {{"hit", Voice::kick, 0.9}}},
        {"snare", "Snare", "snare", "snare", 190.0, {{"hit", Voice::snare, 0.9}}},
        {"hihat",
         "Hi-Hat",
         "hihat",
         "hihat",
         410.0,
         {{"closed", Voice::hatClosed, 0.35}, {"open", Voice::hatOpen, 1.4}, {"pedal", Voice::hatPedal, 0.3}}},
        {"tom1", "Tom 1", "tom", "toms", 150.0, {{"hit", Voice::tom, 1.3}}},
        {"tom2", "Tom 2", "tom", "toms", 115.0, {{"hit", Voice::tom, 1.4}}},
        {"tom3", "Floor Tom", "tom", "toms", 85.0, {{"hit", Voice::tom, 1.6}}},
        {"ride", "Ride", "ride", "cymbals", 330.0, {{"hit", Voice::ride, 2.5}}},
        {"crash", "Crash", "cymbal", "cymbals", 270.0, {{"hit", Voice::crash, 3.0}}},
    };
    for (int i = 0; i < options.extraPieces; ++i)
        pieces.push_back({"tom" + std::to_string(4 + i),
                          "Tom " + std::to_string(4 + i),
                          "tom",
                          "toms",
                          180.0 + 17.0 * i,
                          {{"hit", Voice::tom, 1.2}}});

    DemoKit kit;
    kit.folder = parentFolder + "/" + options.name;
    std::filesystem::create_directories(kit.folder);
    kit.description = kit.folder + "/" + options.name + ".json";
    kit.store = kit.folder + "/" + options.name + ".hsamples";
    kit.pieces = (int)pieces.size();

    struct Mic
    {
        std::string id, name, bus;
        bool stereo;
        double delay, level, dullness;
        std::string fadeGroup;
    };
    std::vector<Mic> sharedMics = {{"oh", "Overheads", "oh", true, 0.0035, 0.15, 0.35, "far"},
                                   {"room", "Room", "room", true, 0.011, 0.1, 0.6, "far"}};
    kit.microphones = 1 + options.extraMics + (int)sharedMics.size();

    StoreImage image;
    image.header.version = 2;
    for (size_t i = 0; i < image.header.id.size(); ++i)
        image.header.id[i] = (std::uint8_t)(0x30 + i * 7);
    json piecesJson = json::array();
    std::uint64_t seed = 1;
    for (size_t p = 0; p < pieces.size(); ++p)
    {
        const auto& piece = pieces[p];
        std::vector<Mic> mics = {{"close", "Close", piece.bus, false, 0.0, 0.3, 0.0, "close"}};
        for (int m = 0; m < options.extraMics; ++m)
            mics.push_back({"spot" + std::to_string(m + 1), "Spot " + std::to_string(m + 1), piece.bus, false,
                            0.0008 * (m + 1), 0.3, 0.1 * (m + 1), "close"});
        mics.insert(mics.end(), sharedMics.begin(), sharedMics.end());

        json stems = json::array();
        for (const auto& mic : mics)
            stems.push_back({{"id", mic.id},
                             {"name", mic.name},
                             {"bus", mic.bus},
                             {"stereo", mic.stereo},
                             {"fadeGroup", mic.fadeGroup},
                             {"volumeDb", 0}});

        const double pan = -0.8 + 1.6 * (double)p / std::max<size_t>(1, pieces.size() - 1);
        json articulations = json::array();
        for (const auto& articulation : piece.articulations)
        {
            json layers = json::array();
            for (int l = 0; l < options.layers; ++l)
            {
                const int low = 1 + (127 * l) / options.layers;
                const int high = (127 * (l + 1)) / options.layers;
                const double strength = (double)high / 127.0;
                json robins = json::array();
                for (int r = 0; r < options.robins; ++r)
                {
                    Noise noise(seed++);
                    const auto dry = synthesise(articulation.voice, piece.pitch * (1.0 + 0.004 * r),
                                                articulation.seconds * scale, strength, rate, noise);
                    json files = json::object();
                    for (const auto& mic : mics)
                    {
                        const std::string entry = piece.id + "/" + articulation.id + "_v" + std::to_string(l + 1) +
                                                  "_r" + std::to_string(r + 1) + "_" + mic.id + ".wav";
                        EntrySpec spec;
                        spec.name = entry;
                        spec.codec = options.packed ? 1 : 0;
                        spec.bitsPerSample = 16;
                        spec.sampleRate = rate;
                        spec.samples = pickUp(dry, mic.stereo ? 2 : 1, mic.delay, mic.level * options.level,
                                              mic.dullness, pan, rate);
                        spec.stampA = seed;
                        spec.stampB = (std::uint64_t)p;
                        image.entries.push_back(encodeEntry(spec));
                        files[mic.id] = entry;
                        ++kit.files;
                    }
                    robins.push_back({{"trimDb", 0.0}, {"files", files}});
                }
                layers.push_back({{"velocity", {low, high}}, {"pitch", 0}, {"robins", robins}});
            }
            json alteration = {{"id", "a"}, {"layers", layers}};
            articulations.push_back({{"id", articulation.id},
                                     {"name", articulation.id == "hit" ? std::string("Hit") : articulation.id},
                                     {"alterations", json::array({alteration})}});
        }
        json variant = {{"id", "Studio"}, {"name", "Studio"}, {"articulations", articulations}};
        piecesJson.push_back({{"id", piece.id},
                              {"name", piece.name},
                              {"type", piece.type},
                              {"velocityCurve", piece.id},
                              {"stems", stems},
                              {"variants", json::array({variant})},
                              {"defaultVariant", "Studio"}});
    }

    const auto built = buildStore(image);
    if (! writeFile(kit.store, built.bytes))
        throw std::runtime_error(kit.store + ": cannot write");

    // Triggers and their notes. A map gives a trigger at most two notes, so the General MIDI drum aliases that a
    // trigger cannot hold get triggers of their own on the same piece.
    json triggers = json::array();
    json notes = json::object();
    int slot = 1;
    const auto addTrigger = [&](const std::string& id, const std::string& name, const std::string& piece,
                                const std::string& articulation, std::vector<int> triggerNotes)
    {
        json trigger = {{"id", id},       {"name", name},  {"velocityCurve", piece},
                        {"slot", slot++}, {"kind", "hit"}, {"piece", piece}};
        if (! articulation.empty())
            trigger["articulation"] = articulation;
        triggers.push_back(trigger);
        notes[id] = triggerNotes;
        for (int note : triggerNotes)
            kit.notes.emplace_back(id, note);
    };
    addTrigger("kick", "Kick", "kick", "", {36, 35});
    addTrigger("snare", "Snare", "snare", "", {38, 40});
    addTrigger("hatClosed", "Hi-Hat Closed", "hihat", "closed", {42});
    addTrigger("hatPedal", "Hi-Hat Pedal", "hihat", "pedal", {44});
    addTrigger("hatOpen", "Hi-Hat Open", "hihat", "open", {46});
    addTrigger("tom3", "Floor Tom", "tom3", "", {43, 41});
    addTrigger("tom2", "Tom 2", "tom2", "", {45, 47});
    addTrigger("tom1", "Tom 1", "tom1", "", {48, 50});
    addTrigger("crash", "Crash", "crash", "", {49, 57});
    addTrigger("ride", "Ride", "ride", "", {51, 59});
    for (int i = 0; i < options.extraPieces; ++i)
        addTrigger("tom" + std::to_string(4 + i), "Tom " + std::to_string(4 + i), "tom" + std::to_string(4 + i), "",
                   {60 + i});
    // The hi-hat controller opens the hat below half travel and closes it above.
    triggers.push_back(
        {{"id", "hihat"},
         {"name", "Hi-Hat"},
         {"velocityCurve", "hihat"},
         {"slot", slot++},
         {"kind", "hihatCC"},
         {"ranges", json::array({json::array({0, 63, "hatOpen"}), json::array({64, 127, "hatClosed"})})}});
    addTrigger("snare2", "Snare 2", "snare", "", {37});
    addTrigger("crash2", "Crash 2", "crash", "", {52, 55});
    addTrigger("ride2", "Ride 2", "ride", "", {53});

    json doc;
    doc["format"] = "halvek-kit";
    doc["version"] = 1;
    doc["id"] = "tavu-demo";
    doc["name"] = options.name;
    doc["samples"] = options.name + ".hsamples";
    doc["buses"] = json::array({{{"id", "kick"}, {"name", "Kick"}, {"stereo", false}},
                                {{"id", "snare"}, {"name", "Snare"}, {"stereo", false}},
                                {{"id", "hihat"}, {"name", "Hi-Hat"}, {"stereo", false}},
                                {{"id", "toms"}, {"name", "Toms"}, {"stereo", false}},
                                {{"id", "cymbals"}, {"name", "Cymbals"}, {"stereo", false}},
                                {{"id", "oh"}, {"name", "Overheads"}, {"stereo", true}},
                                {{"id", "room"}, {"name", "Room"}, {"stereo", true}}});
    doc["returns"] = json::array();
    doc["chains"] = json::object();
    doc["pieces"] = piecesJson;
    doc["triggers"] = triggers;
    // The kit's own map is General MIDI already; grooves, written in General MIDI, read the "GM" map.
    doc["mappings"] = json::array({{{"name", "Tavu Drums"}, {"notes", notes}}, {{"name", "GM"}, {"notes", notes}}});
    doc["rules"] = json::object();
    writeText(kit.description, doc.dump(2));
    kit.skin = writeDemoSkin(kit.folder).description;
    return kit;
}

std::vector<GrooveNote> writeDemoGroove(const std::string& path, int bars, double bpm)
{
    std::vector<GrooveNote> notes;
    const double beat = 60.0 / bpm;
    for (int bar = 0; bar < bars; ++bar)
    {
        const double start = bar * 4 * beat;
        const bool fill = bar == bars - 1 && bars > 1;
        for (int eighth = 0; eighth < 8; ++eighth)
        {
            const double t = start + eighth * beat / 2;
            if (fill && eighth >= 4)
            {
                static constexpr int toms[] = {48, 48, 45, 43};
                notes.push_back({t, toms[eighth - 4], 96 + eighth * 3});
                continue;
            }
            notes.push_back({t, eighth == 7 && bar % 2 == 1 ? 46 : 42, eighth % 2 == 0 ? 92 : 64});
            if (eighth == 0 || eighth == 5)
                notes.push_back({t, 36, 112});
            if (eighth == 2 || eighth == 6)
                notes.push_back({t, 38, 118});
        }
        if (bar == 0)
            notes.push_back({start, 49, 110});
    }
    notes.push_back({bars * 4 * beat, 49, 120});
    notes.push_back({bars * 4 * beat, 36, 120});
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });

    // 960 ticks per quarter note; a tempo track and one drum track.
    constexpr int ppq = 960;
    juce::MidiMessageSequence tempoTrack, drums;
    tempoTrack.addEvent(juce::MidiMessage::tempoMetaEvent((int)std::lround(60000000.0 / bpm)), 0.0);
    tempoTrack.addEvent(juce::MidiMessage::timeSignatureMetaEvent(4, 4), 0.0);
    for (const auto& n : notes)
    {
        const double ticks = n.seconds / beat * ppq;
        drums.addEvent(juce::MidiMessage::noteOn(10, n.note, (juce::uint8)n.velocity), ticks);
        drums.addEvent(juce::MidiMessage::noteOff(10, n.note), ticks + ppq / 8.0);
    }
    drums.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(ppq);
    file.addTrack(tempoTrack);
    file.addTrack(drums);
    juce::FileOutputStream out{juce::File(juce::String::fromUTF8(path.c_str()))};
    if (! out.openedOk() || ! out.setPosition(0) || ! out.truncate().wasOk() || ! file.writeTo(out, 1))
        throw std::runtime_error(path + ": cannot write");
    return notes;
}
} // namespace halvek::fixtures
