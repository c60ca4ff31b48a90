/*
 * Writes synthesised drum kits and a matching MIDI groove to disk. A kit is first put together as
 * a recipe of pieces, microphones, buses, triggers and note maps; buildSynthKit turns the recipe
 * into a sample store and a JSON description, which are then written side by side. The parts refer
 * to each other by id strings, so a piece, bus or trigger id has to be spelled the same wherever
 * it is used. The groove is composed in seconds, converted to ticks and written as a two-track
 * MIDI file. A file that cannot be written ends in an exception.
 */
#include "tools/DemoKitWriter.h"
#include "platform/FileNames.h"
#include "tools/DemoSkinWriter.h"

#include "tools/StoreWriter.h"
#include "tools/SynthKitWriter.h"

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

// A failed open also leaves the stream in a failed state, so the one check after the output covers
// opening as well. Binary mode keeps line ends as they are in the text.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary);
    file << text;
    if (! file)
        throw std::runtime_error(path + ": cannot write");
}

// The demo's sounds: one tone per kind of piece, at a piece's pitch and length.
Tone kickTone(double pitch, double seconds)
{
    return drumTone(pitch, seconds, 2.5, 40.0, 7.0, 0.3, 120.0);
}
Tone tomTone(double pitch, double seconds)
{
    return drumTone(pitch, seconds, 0.3, 20.0, 4.5, 0.15, 60.0);
}
} // namespace

// The counts add to what writeDemoKit always makes: 8 pieces and 4 extra toms give 12, and one
// close, 5 spot and 2 shared microphones give 8.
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

// Starts from the large kit, so a change there to the pieces, layers or robins changes this kit
// too. One close and 3 spot microphones in mono plus the 2 shared stereo ones make 6 microphones
// but 8 channels. At length scale 1.5 the kick lasts 1.35 seconds, against 0.45 in the large kit.
DemoKitOptions eightMicKitOptions()
{
    DemoKitOptions options = largeKitOptions();
    options.name = "Bench Kit Eight";
    options.extraMics = 3;
    options.lengthScale = 1.5;
    options.bitsPerSample = 24;
    return options;
}

// The name also becomes the kit's folder and file names, so it has to be usable as both. Options
// not set here keep their defaults.
DemoKitOptions smallKitOptions(std::string name, double lengthScale)
{
    DemoKitOptions options;
    options.name = std::move(name);
    options.layers = 1;
    options.robins = 1;
    options.lengthScale = lengthScale;
    return options;
}

// Lists the pieces, gives them microphones, adds triggers and buses, then builds and writes the
// result. The returned DemoKit holds the paths, the counts and the trigger notes, so a caller need
// not read the description back.
DemoKit writeDemoKit(const std::string& parentFolder, const DemoKitOptions& options)
{
    const double scale = options.lengthScale;
    // One row of the piece table. The bus is where the close and spot microphones of the piece go;
    // the shared microphones have buses of their own.
    struct Piece
    {
        std::string id, name, type, bus;
        std::vector<ArticulationSpec> articulations;
    };
    // For pieces with a single sound. The hi-hat is the one piece with several articulations, so
    // it is spelled out below.
    const auto hit = [](Tone tone) { return std::vector<ArticulationSpec>{{"hit", "Hit", tone}}; };
    std::vector<Piece> pieces = {
        {"kick", "Kick", "kick", "kick", hit(kickTone(52.0, 0.9 * scale))},
        {"snare", "Snare", "snare", "snare", hit(snareTone(190.0, 0.9 * scale, 25.0, 11.0))},
        {"hihat",
         "Hi-Hat",
         "hihat",
         "hihat",
         // Named as the choke rule reads them: a "Closed" or "Foot" hit stops a ringing "Open" one.
         {{"Closed", "Closed", metalTone(410.0, 0.35 * scale, 30.0)},
          {"Open", "Open", metalTone(410.0, 1.4 * scale, 3.0)},
          {"Foot", "Foot", metalTone(410.0, 0.3 * scale, 45.0)}}},
        {"tom1", "Tom 1", "tom", "toms", hit(tomTone(150.0, 1.3 * scale))},
        {"tom2", "Tom 2", "tom", "toms", hit(tomTone(115.0, 1.4 * scale))},
        {"tom3", "Floor Tom", "tom", "toms", hit(tomTone(85.0, 1.6 * scale))},
        {"ride", "Ride", "ride", "cymbals", hit(metalTone(330.0, 2.5 * scale, 1.4))},
        {"crash", "Crash", "cymbal", "cymbals", hit(metalTone(270.0, 3.0 * scale, 1.1))},
    };
    // Numbering starts at 4 because the table already has tom1 to tom3. The pitch rises by 17 a
    // piece: tom4 has 180, tom7 has 231.
    for (int i = 0; i < options.extraPieces; ++i)
        pieces.push_back({"tom" + std::to_string(4 + i), "Tom " + std::to_string(4 + i), "tom", "toms",
                          hit(tomTone(180.0 + 17.0 * i, 1.2 * scale))});

    DemoKit kit;
    kit.folder = parentFolder + "/" + options.name;
    std::filesystem::create_directories(kit.folder);
    kit.description = kit.folder + "/" + options.name + ".json";
    kit.store = kit.folder + "/" + options.name + ".hsamples";
    kit.pieces = (int)pieces.size();

    // These are added to each piece under the same ids, and feed the two stereo buses.
    const std::vector<MicSpec> sharedMics = {{"oh", "Overheads", "oh", true, 0.0035, 0.15 * options.level, 0.35, "far"},
                                             {"room", "Room", "room", true, 0.011, 0.1 * options.level, 0.6, "far"}};
    // Microphones per piece, not the sum over the kit.
    kit.microphones = 1 + options.extraMics + (int)sharedMics.size();

    KitRecipe recipe;
    recipe.id = "tavu-demo";
    recipe.name = options.name;
    recipe.sampleRate = options.sampleRate;
    recipe.layers = options.layers;
    recipe.robins = options.robins;
    recipe.packed = options.packed;
    recipe.bitsPerSample = options.bitsPerSample;
    recipe.variantFolders = false;
    for (size_t p = 0; p < pieces.size(); ++p)
    {
        const auto& piece = pieces[p];
        PieceSpec spec;
        spec.id = piece.id;
        spec.name = piece.name;
        spec.type = piece.type;
        spec.mics = {{"close", "Close", piece.bus, false, 0.0, 0.3 * options.level, 0.0, "close"}};
        // The fifth and seventh values grow with the spot's number, so the spots of a piece
        // differ: spot1 gets 0.0008 and 0.1, spot5 gets 0.004 and 0.5.
        for (int m = 0; m < options.extraMics; ++m)
            spec.mics.push_back({"spot" + std::to_string(m + 1), "Spot " + std::to_string(m + 1), piece.bus, false,
                                 0.0008 * (m + 1), 0.3 * options.level, 0.1 * (m + 1), "close"});
        spec.mics.insert(spec.mics.end(), sharedMics.begin(), sharedMics.end());
        spec.variants = {{"Studio", piece.articulations}};
        spec.defaultVariant = "Studio";
        // Spreads the pieces evenly from -0.8 to 0.8 in table order. With 12 pieces the step is
        // 1.6 / 11, about 0.145. The maximum keeps the divisor from being zero for a single piece.
        spec.pan = -0.8 + 1.6 * (double)p / (double)std::max<size_t>(1, pieces.size() - 1);
        recipe.pieces.push_back(std::move(spec));
    }

    // Triggers and their notes. A map gives a trigger at most two notes, so the General MIDI drum aliases that a
    // trigger cannot hold get triggers of their own on the same piece.
    json triggers = json::array();
    json notes = json::object();
    // One counter for all triggers, the controller's included, so no two share a slot. With 4
    // extra toms the main triggers take 1 to 10, the toms 11 to 14, the controller 15 and the
    // alias triggers 16 to 18.
    int slot = 1;
    const auto addTrigger = [&](const std::string& id, const std::string& name, const std::string& piece,
                                const std::string& articulation, std::vector<int> triggerNotes)
    {
        json trigger = {{"id", id},       {"name", name},  {"velocityCurve", piece},
                        {"slot", slot++}, {"kind", "hit"}, {"piece", piece}};
        // Left out for pieces with a single articulation; the hi-hat's triggers need it to pick
        // one of three.
        if (! articulation.empty())
            trigger["articulation"] = articulation;
        triggers.push_back(trigger);
        notes[id] = triggerNotes;
        // The same pairs as in the JSON map, kept flat for the caller.
        for (int note : triggerNotes)
            kit.notes.emplace_back(id, note);
    };
    addTrigger("kick", "Kick", "kick", "", {36, 35});
    addTrigger("snare", "Snare", "snare", "", {38, 40});
    addTrigger("hatClosed", "Hi-Hat Closed", "hihat", "Closed", {42});
    addTrigger("hatPedal", "Hi-Hat Pedal", "hihat", "Foot", {44});
    addTrigger("hatOpen", "Hi-Hat Open", "hihat", "Open", {46});
    addTrigger("tom3", "Floor Tom", "tom3", "", {43, 41});
    addTrigger("tom2", "Tom 2", "tom2", "", {45, 47});
    addTrigger("tom1", "Tom 1", "tom1", "", {48, 50});
    addTrigger("crash", "Crash", "crash", "", {49, 57});
    addTrigger("ride", "Ride", "ride", "", {51, 59});
    // Notes from 60 upwards lie above all the fixed triggers' notes, which end at 59, so extra
    // toms cannot clash with them. MIDI notes end at 127, which leaves room for 68 extra pieces.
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

    // Each bus id used by a piece or a shared microphone has to appear here.
    recipe.members["buses"] = json::array({{{"id", "kick"}, {"name", "Kick"}, {"stereo", false}},
                                           {{"id", "snare"}, {"name", "Snare"}, {"stereo", false}},
                                           {{"id", "hihat"}, {"name", "Hi-Hat"}, {"stereo", false}},
                                           {{"id", "toms"}, {"name", "Toms"}, {"stereo", false}},
                                           {{"id", "cymbals"}, {"name", "Cymbals"}, {"stereo", false}},
                                           {{"id", "oh"}, {"name", "Overheads"}, {"stereo", true}},
                                           {{"id", "room"}, {"name", "Room"}, {"stereo", true}}});
    recipe.members["triggers"] = triggers;
    // The kit's own map is General MIDI already; grooves, written in General MIDI, read the "GM" map.
    recipe.members["mappings"] =
        json::array({{{"name", "Tavu Drums"}, {"notes", notes}}, {{"name", "GM"}, {"notes", notes}}});

    auto built = buildSynthKit(recipe);
    // A fixed pattern, 0x30, 0x37, 0x3E and so on, that depends on neither the name nor the
    // options, so writing a kit again gives the same id.
    for (size_t i = 0; i < built.store.header.id.size(); ++i)
        built.store.header.id[i] = (std::uint8_t)(0x30 + i * 7);
    kit.files = built.files;
    // The store is written before the description that refers to it, so a failure here leaves no
    // new description behind.
    if (! writeFile(kit.store, buildStore(built.store).bytes))
        throw std::runtime_error(kit.store + ": cannot write");
    // A bare file name, since the store lies in the same folder as the description.
    built.description["samples"] = options.name + ".hsamples";
    writeText(kit.description, built.description.dump(2));
    kit.skin = writeDemoSkin(kit.folder).description;
    return kit;
}

// Makes many very short one-sample toms, each with a trigger of its own. Unlike writeDemoKit it
// writes no skin and leaves the sample rate and packing at the recipe's defaults.
DemoKit writeTinyPiecesKit(const std::string& parentFolder, int pieces)
{
    const std::string name = "Tavu Tiny Pieces";
    DemoKit kit;
    kit.folder = parentFolder + "/" + name;
    std::filesystem::create_directories(kit.folder);
    kit.description = kit.folder + "/" + name + ".json";
    kit.store = kit.folder + "/" + name + ".hsamples";
    kit.pieces = pieces;
    kit.microphones = 1;

    KitRecipe recipe;
    recipe.id = "tavu-tiny-pieces";
    recipe.name = name;
    recipe.layers = 1;
    recipe.robins = 1;
    recipe.variantFolders = false;
    json triggers = json::array();
    json notes = json::object();
    for (int p = 0; p < pieces; ++p)
    {
        const auto id = "tom" + std::to_string(p + 1);
        PieceSpec spec;
        spec.id = id;
        spec.name = "Tom " + std::to_string(p + 1);
        spec.type = "tom";
        spec.mics = {{"close", "Close", "toms", false, 0.0, 0.3, 0.0, "close"}};
        // Pitches run from 90 to 186 and then start again, so the 98th piece sounds at 90 like the
        // first, however many pieces there are.
        spec.variants = {{"Studio", {{"hit", "Hit", tomTone(90.0 + (double)(p % 97), 0.1)}}}};
        spec.defaultVariant = "Studio";
        spec.pan = -0.8 + 1.6 * (double)p / (double)std::max(1, pieces - 1);
        recipe.pieces.push_back(std::move(spec));
        triggers.push_back({{"id", id},
                            {"name", "Tom " + std::to_string(p + 1)},
                            {"velocityCurve", id},
                            {"slot", p + 1},
                            {"kind", "hit"},
                            {"piece", id}});
        // General MIDI percussion covers notes 35 to 81, so the first 47 pieces get a note. Later
        // ones still have a trigger, but no entry in the note map.
        if (35 + p <= 81)
        {
            notes[id] = {35 + p};
            kit.notes.emplace_back(id, 35 + p);
        }
    }
    recipe.members["buses"] = json::array({{{"id", "toms"}, {"name", "Toms"}, {"stereo", false}}});
    recipe.members["triggers"] = triggers;
    recipe.members["mappings"] =
        json::array({{{"name", "Tavu Drums"}, {"notes", notes}}, {{"name", "GM"}, {"notes", notes}}});

    auto built = buildSynthKit(recipe);
    nameStore(built.store, recipe.id);
    kit.files = built.files;
    if (! writeFile(kit.store, buildStore(built.store).bytes))
        throw std::runtime_error(kit.store + ": cannot write");
    built.description["samples"] = name + ".hsamples";
    writeText(kit.description, built.description.dump(2));
    return kit;
}

// Returns the notes it wrote, in time order and in seconds, so a caller can compare playback with
// them. The tempo must be above zero, as it is a divisor.
std::vector<GrooveNote> writeDemoGroove(const std::string& path, int bars, double bpm)
{
    std::vector<GrooveNote> notes;
    const double beat = 60.0 / bpm;
    for (int bar = 0; bar < bars; ++bar)
    {
        const double start = bar * 4 * beat;
        // The last bar ends in a fill, except in a groove of one bar, which keeps the plain beat.
        const bool fill = bar == bars - 1 && bars > 1;
        for (int eighth = 0; eighth < 8; ++eighth)
        {
            // At 120 BPM a beat is 0.5 seconds, so eighths are 0.25 seconds apart and the second
            // bar starts at 2.0.
            const double t = start + eighth * beat / 2;
            if (fill && eighth >= 4)
            {
                // The toms replace the second half of the bar, at velocities 108, 111, 114 and
                // 117. The continue skips the hat, and the kick and snare that would fall on
                // eighths 5 and 6.
                static constexpr int toms[] = {48, 48, 45, 43};
                notes.push_back({t, toms[eighth - 4], 96 + eighth * 3});
                continue;
            }
            // The hat opens on the last eighth of every second bar, unless the fill has replaced
            // it: in a groove of 4 bars only the second bar has it.
            notes.push_back({t, eighth == 7 && bar % 2 == 1 ? 46 : 42, eighth % 2 == 0 ? 92 : 64});
            if (eighth == 0 || eighth == 5)
                notes.push_back({t, 36, 112});
            if (eighth == 2 || eighth == 6)
                notes.push_back({t, 38, 118});
        }
        if (bar == 0)
            notes.push_back({start, 49, 110});
    }
    // Only the opening crash is out of order, as it is added after the rest of its bar. The stable
    // sort places it after the other notes at time 0 and keeps the order of notes that sound
    // together.
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.seconds < b.seconds; });

    // 960 ticks per quarter note; a tempo track and one drum track.
    constexpr int ppq = 960;
    juce::MidiMessageSequence tempoTrack, drums;
    // MIDI gives the tempo as microseconds per quarter note: 500000 at 120 BPM.
    tempoTrack.addEvent(juce::MidiMessage::tempoMetaEvent((int)std::lround(60000000.0 / bpm)), 0.0);
    tempoTrack.addEvent(juce::MidiMessage::timeSignatureMetaEvent(4, 4), 0.0);
    for (const auto& n : notes)
    {
        // Dividing by the beat takes the tempo out again: 0.25 seconds at 120 BPM is half a beat,
        // 480 ticks.
        const double ticks = n.seconds / beat * ppq;
        drums.addEvent(juce::MidiMessage::noteOn(10, n.note, (juce::uint8)n.velocity), ticks);
        // A note lasts 120 ticks, a quarter of an eighth, so it ends before the same note can
        // start again.
        drums.addEvent(juce::MidiMessage::noteOff(10, n.note), ticks + ppq / 8.0);
    }
    // The track ends on the bar line, so the groove loops on the bar.
    drums.addEvent(juce::MidiMessage::endOfTrack(), bars * 4.0 * ppq);
    drums.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(ppq);
    file.addTrack(tempoTrack);
    file.addTrack(drums);
    // A path that gives no file becomes an empty File, which cannot be opened and so ends in the
    // same exception. JUCE opens an existing file for appending, so it has to be rewound and
    // truncated first, or the new groove would follow the old bytes.
    juce::FileOutputStream out{platform::fileOfArgument(path).value_or(juce::File())};
    if (! out.openedOk() || ! out.setPosition(0) || ! out.truncate().wasOk() || ! file.writeTo(out, 1))
        throw std::runtime_error(path + ": cannot write");
    return notes;
}
} // namespace halvek::fixtures
