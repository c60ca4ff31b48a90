/*
 * Builds two drum kits from synthesised tones and writes each as a single kit file. Small helpers
 * turn numbers into tones, tones into articulations and variants, and those into pieces with
 * microphones; two recipe functions assemble them with buses, returns and triggers. writeKit then
 * renders a recipe, measures its variants from a scratch copy on disk, gathers description,
 * analysis blob and page files around the sample store, and renames the finished file into place.
 * Bus, piece, articulation and trigger ids are plain strings, so they have to agree across these
 * steps.
 */
#include "tools/FactoryKits.h"

#include "content/ContentHost.h"
#include "engine/PiecePreparation.h"
#include "kits/KitReader.h"
#include "sampler/SamplePool.h"
#include "tools/AnalysisBlobWriter.h"
#include "tools/FactorySkins.h"
#include "tools/KitFileWriter.h"
#include "tools/SynthKitWriter.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <utility>

namespace halvek::fixtures
{
namespace
{
using json = nlohmann::json;
namespace fs = std::filesystem;

// ---- Sounds

Tone kickTone(double pitch, double seconds, double decay, double noise, double sweep)
{
    // The arguments change order here: drumTone takes the sweep third and the decay fifth, while
    // callers of kickTone give decay, noise, then sweep. All are doubles, so a swapped pair would
    // still compile and change the sound.
    return drumTone(pitch, seconds, sweep, 40.0, decay, noise, 120.0);
}

Tone tomTone(double pitch, double seconds, double decay)
{
    // The sweep and the noise are fixed at 0.3 and 0.15, so toms differ from one another in pitch,
    // length and decay alone.
    return drumTone(pitch, seconds, 0.3, 20.0, decay, 0.15, 60.0);
}

// Takes the tone by value and returns the changed copy, so calls can be nested while the caller's
// tone stays as it was. All three ring values are overwritten, so the outermost withRing wins.
Tone withRing(Tone tone, double level, double ratio, double decay)
{
    tone.ring = level;
    tone.ringRatio = ratio;
    tone.ringDecay = decay;
    return tone;
}

Tone withClick(Tone tone, double click)
{
    tone.click = click;
    return tone;
}

// The smaller kit's close, dead room: everything dies away sooner.
Tone drier(Tone tone)
{
    // A tone of 1.0 second with a ring decay of 4.0 becomes 0.7 seconds with 6.0. A ring added by
    // withRing afterwards keeps the decay it is given there.
    tone.seconds *= 0.7;
    tone.bodyDecay *= 1.5;
    tone.noiseDecay *= 1.3;
    tone.decay *= 1.5;
    tone.ringDecay *= 1.5;
    return tone;
}

VariantSpec variant(std::string id, std::vector<ArticulationSpec> articulations)
{
    return {std::move(id), std::move(articulations)};
}

std::vector<ArticulationSpec> hit(const Tone& tone)
{
    return {{"Hit", "Hit", tone}};
}

// A snare's centre hit and its rimshot: more shell, a ring and the stick's crack.
std::vector<ArticulationSpec> snareHits(const Tone& tone)
{
    // The ring and click set here replace any that the tone brought along. Grande's Brass rings at
    // level 0.2 and ratio 2.3 in its centre hit, but at 0.3 and 2.4 in its rimshot, with half the
    // body decay as ring decay.
    Tone rim = withClick(withRing(tone, 0.3, 2.4, tone.bodyDecay * 0.5), 0.4);
    rim.bodyLevel = 0.9;
    return {{"Hit", "Hit", tone}, {"Rimshot", "Rimshot", rim}};
}

// Closed, open and foot: the choke rule stops an open hat when a closed or foot hit comes.
std::vector<ArticulationSpec> hatHits(double pitch, double noise, double highpass, double openSeconds)
{
    // The foot hit is a lower, duller and shorter closed hit: pitch 360 and noise 0.55 give 324
    // and 0.33, and the decay is 45 against 30.
    Tone foot = metalTone(pitch * 0.9, 0.3, 45.0, noise * 0.6, highpass);
    return {{"Closed", "Closed", metalTone(pitch, 0.35, 30.0, noise, highpass)},
            {"Open", "Open", metalTone(pitch, openSeconds, 2.6, noise, highpass)},
            {"Foot", "Foot", foot}};
}

// A ride's bow and its bell: the bell rings with louder, wider partials.
std::vector<ArticulationSpec> rideHits(const Tone& bow)
{
    // Starts as a copy, so whatever is not set below, such as a ring, carries over from the bow. A
    // bow with pitch 350, noise 0.8 and decay 1.4 gives a bell with 560, 0.28 and 1.12.
    Tone bell = bow;
    bell.pitch = bow.pitch * 1.6;
    bell.noiseLevel = bow.noiseLevel * 0.35;
    bell.partialLevel = 0.32;
    bell.spread = 0.8;
    bell.decay = bow.decay * 0.8;
    return {{"Bow", "Bow", bow}, {"Bell", "Bell", bell}};
}

std::vector<VariantSpec> tomVariants(double pitch, double seconds, bool dry)
{
    // With dry set, the Dry variant is shortened twice: 1.3 seconds times 0.65 is 0.845, and drier
    // takes that to about 0.59.
    const auto shape = [dry](Tone tone) { return dry ? drier(tone) : tone; };
    std::vector<VariantSpec> list = {
        variant("Low", hit(shape(tomTone(pitch * 0.88, seconds, 4.0)))),
        variant("High", hit(shape(tomTone(pitch * 1.12, seconds, 5.0)))),
        variant("Dry", hit(shape(tomTone(pitch, seconds * 0.65, 8.0)))),
    };
    // Wet is added to the undamped set alone, so a piece built with dry set must not name it as
    // its default. The larger kit's toms default to Wet, the smaller kit's to Dry.
    if (! dry)
        list.push_back(variant("Wet", hit(withRing(tomTone(pitch, seconds * 1.15, 3.0), 0.15, 1.5, 3.5))));
    return list;
}

// ---- Pieces and microphones

MicSpec close(std::string bus, double level = 0.3)
{
    // The bus has to be among the ids in the recipe's "buses" member, from which the page takes
    // its knobs and strips. Pieces may share one: the snare and the side stick both feed
    // snare_top.
    return {"close", "Close", std::move(bus), false, 0.0, level, 0.0, "close"};
}

struct Room
{
    std::vector<MicSpec> far;     // overheads, and the room when there is one
    std::vector<MicSpec> farOnly; // the same for pieces without a close microphone, a little louder
};

PieceSpec piece(std::string id, std::string name, std::string type, std::vector<MicSpec> mics,
                std::vector<VariantSpec> variants, std::string defaultVariant, double pan)
{
    PieceSpec spec;
    spec.id = std::move(id);
    spec.name = std::move(name);
    spec.type = std::move(type);
    spec.mics = std::move(mics);
    spec.variants = std::move(variants);
    spec.defaultVariant = std::move(defaultVariant);
    spec.pan = pan;
    return spec;
}

std::vector<MicSpec> plus(std::vector<MicSpec> mics, const std::vector<MicSpec>& more)
{
    // Works on a copy with the close microphones in front, so one shared far list can be appended
    // to piece after piece.
    mics.insert(mics.end(), more.begin(), more.end());
    return mics;
}

// ---- Triggers and maps

struct Triggers
{
    json list = json::array();
    json notes = json::object();
    int slot = 1;

    void add(const std::string& id, const std::string& name, const std::string& piece, const std::string& articulation,
             std::vector<int> keys)
    {
        // Slots count up from 1 in the order of the calls, the pedal included, so an inserted
        // trigger renumbers those after it. In both kits the seven front hits take 1 to 7, the
        // pedal 8 and the first tom 9.
        json trigger = {{"id", id},       {"name", name},  {"velocityCurve", piece},
                        {"slot", slot++}, {"kind", "hit"}, {"piece", piece}};
        if (! articulation.empty())
            trigger["articulation"] = articulation;
        list.push_back(trigger);
        // Keys are stored by trigger id. A second trigger with the same id would replace the first
        // one's keys here while both stayed in the list.
        if (! keys.empty())
            notes[id] = keys;
    }
    // What both kits have in front of the drummer: kick, snare with its rimshot, side stick, and the hi-hat's
    // closed, foot and open hits with the pedal controller.
    void addFront()
    {
        add("kick", "Kick", "kick", "", {36, 35});
        add("snare", "Snare", "snare", "Hit", {38});
        add("snareRim", "Snare Rimshot", "snare", "Rimshot", {40});
        add("stick", "Side Stick", "stick", "", {37});
        add("hatClosed", "Hi-Hat Closed", "hihat", "Closed", {42});
        add("hatFoot", "Hi-Hat Foot", "hihat", "Foot", {44});
        add("hatOpen", "Hi-Hat Open", "hihat", "Open", {46});
        addPedal();
    }
    void addRide()
    {
        add("ride", "Ride", "ride", "Bow", {51, 59});
        add("rideBell", "Ride Bell", "ride", "Bell", {53});
    }
    // The pedal controller: the hat opens below half travel and closes above it.
    void addPedal()
    {
        // Pushed directly instead of through add, because it has ranges in place of a piece and
        // keys. The ranges meet at 63 and 64 and cover 0 to 127 without a gap. They refer to
        // triggers by id, so hatOpen and hatClosed must match the ids in addFront.
        list.push_back(
            {{"id", "hihat"},
             {"name", "Hi-Hat Pedal"},
             {"velocityCurve", "hihat"},
             {"slot", slot++},
             {"kind", "hihatCC"},
             {"ranges", json::array({json::array({0, 63, "hatOpen"}), json::array({64, 127, "hatClosed"})})}});
    }
    // Grooves are written in General MIDI, which the kit's own map already is.
    void into(KitRecipe& recipe) const
    {
        // Copies the lists as they stand, so this must follow the last add; a later trigger would
        // not reach the recipe.
        recipe.members["triggers"] = list;
        recipe.members["mappings"] =
            json::array({{{"name", "Tavu Drums"}, {"notes", notes}}, {{"name", "GM"}, {"notes", notes}}});
    }
};

json bus(const std::string& id, const std::string& name, bool stereo = false)
{
    return {{"id", id}, {"name", name}, {"stereo", stereo}};
}

// ---- The two kits

KitRecipe grandeRecipe()
{
    KitRecipe recipe;
    recipe.id = "dorv-grande";
    recipe.name = "DorvGrande";
    recipe.layers = 3;
    recipe.robins = 2;
    const std::vector<MicSpec> far = {{"oh", "Overheads", "oh", true, 0.0035, 0.15, 0.35, "far"},
                                      {"room", "Room", "room", true, 0.014, 0.12, 0.62, "far"}};
    const std::vector<MicSpec> cymbalFar = {{"oh", "Overheads", "oh", true, 0.003, 0.24, 0.25, "far"},
                                            {"room", "Room", "room", true, 0.014, 0.15, 0.6, "far"}};
    const MicSpec bottom{"bottom", "Bottom", "snare_bottom", false, 0.0002, 0.18, 0.25, "close"};

    const auto snare = [](double pitch, double bodyDecay, double wires, double snap)
    { return snareHits(snareTone(pitch, 0.9, bodyDecay, wires, snap)); };
    // Keep crash2 last: the loop after this list sets the spread on pieces.back(), and so on all
    // three of its variants. The two crashes have no close microphone and use the louder cymbalFar
    // set, with the overheads at 0.24 instead of 0.15.
    recipe.pieces = {
        piece("kick", "Kick", "kick", plus({close("kick_in")}, far),
              {variant("Deep", hit(kickTone(46.0, 1.0, 5.5, 0.25, 2.5))),
               variant("Tight", hit(withClick(kickTone(60.0, 0.6, 11.0, 0.4, 2.8), 0.3))),
               variant("Felt", hit(kickTone(52.0, 0.8, 8.0, 0.12, 1.8))),
               variant("Open", hit(withRing(kickTone(50.0, 1.3, 3.5, 0.3, 2.5), 0.25, 1.6, 4.0)))},
              "Deep", 0.0),
        piece("snare", "Snare", "snare", plus({close("snare_top"), bottom}, far),
              {variant("Maple", snare(185.0, 22.0, 11.0, 0.2)), variant("Birch", snare(200.0, 26.0, 13.0, 0.28)),
               variant("Brass", snareHits(withRing(snareTone(215.0, 0.9, 24.0, 10.0, 0.22), 0.2, 2.3, 9.0))),
               variant("Steel", snareHits(withRing(snareTone(230.0, 0.9, 24.0, 12.0, 0.35), 0.25, 2.6, 7.0))),
               variant("Wood", snare(175.0, 30.0, 15.0, 0.15)), variant("Vintage", snare(165.0, 20.0, 8.0, 0.1)),
               variant("Modern", snareHits(withClick(snareTone(220.0, 0.9, 20.0, 14.0, 0.3), 0.2)))},
              "Maple", -0.15),
        piece("stick", "Side Stick", "other", plus({close("snare_top")}, far),
              {variant("Cross", hit(withClick(snareTone(420.0, 0.3, 60.0, 80.0, 0.3), 0.5))),
               variant("Rim", hit(withRing(withClick(snareTone(600.0, 0.25, 80.0, 90.0, 0.4), 0.7), 0.3, 2.7, 40.0)))},
              "Cross", -0.15),
        piece("hihat", "Hi-Hat", "hihat", plus({close("hihat")}, far),
              {variant("Dark", hatHits(360.0, 0.55, 0.88, 1.6)), variant("Bright", hatHits(470.0, 0.8, 0.95, 1.6))},
              "Dark", -0.55),
        piece("tom1", "Tom 1", "tom", plus({close("tom_1")}, far), tomVariants(150.0, 1.5, false), "Wet", -0.25),
        piece("tom2", "Tom 2", "tom", plus({close("tom_2")}, far), tomVariants(115.0, 1.5, false), "Wet", 0.15),
        piece("tom3", "Floor Tom", "tom", plus({close("tom_3")}, far), tomVariants(85.0, 1.7, false), "Wet", 0.5),
        piece("ride", "Ride", "ride", plus({close("ride", 0.22)}, far),
              {variant("Hot", rideHits(metalTone(350.0, 2.4, 1.4, 0.8, 0.92))),
               variant("Soft", rideHits(metalTone(300.0, 2.4, 1.6, 0.5, 0.85))),
               variant("Bell", rideHits(withRing(metalTone(330.0, 2.4, 1.3, 0.6, 0.9), 0.12, 4.2, 1.2)))},
              "Hot", 0.62),
        piece("crash", "Crash", "cymbal", cymbalFar,
              {variant("Crash", hit(metalTone(270.0, 2.6, 1.1, 0.7, 0.92))),
               variant("Splash", hit(metalTone(420.0, 1.2, 2.8, 0.75, 0.94)))},
              "Crash", -0.6),
        piece("crash2", "Crash 2", "cymbal", cymbalFar,
              {variant("China", hit(metalTone(240.0, 2.2, 1.3, 0.9, 0.96))),
               variant("Stack", hit(metalTone(380.0, 0.7, 6.0, 0.95, 0.96))),
               variant("Rudestack", hit(withRing(metalTone(330.0, 1.0, 4.0, 1.0, 0.97), 0.1, 3.3, 5.0)))},
              "China", 0.75),
    };
    // China cymbals are trashier: wider, louder partials.
    for (auto& v : recipe.pieces.back().variants)
        for (auto& a : v.articulations)
            a.tone.spread = 1.0;

    // This order is also the order of the knobs and mixer strips on the kit's page, which is drawn
    // from the same list.
    recipe.members["buses"] =
        json::array({bus("kick_in", "Kick"), bus("snare_top", "Snare Top"), bus("snare_bottom", "Snare Bottom"),
                     bus("hihat", "Hi-Hat"), bus("tom_1", "Tom 1"), bus("tom_2", "Tom 2"), bus("tom_3", "Floor Tom"),
                     bus("ride", "Ride"), bus("oh", "Overheads", true), bus("room", "Room", true)});
    recipe.members["returns"] =
        json::array({{{"id", "reverb_short"}, {"name", "Plate"}, {"effect", "reverb_short"}, {"volumeDb", 0}},
                     {{"id", "reverb_long"}, {"name", "Hall"}, {"effect", "reverb_long"}, {"volumeDb", 0}}});

    Triggers t;
    t.addFront();
    t.add("tom1", "Tom 1", "tom1", "", {48, 50});
    t.add("tom2", "Tom 2", "tom2", "", {45, 47});
    t.add("tom3", "Floor Tom", "tom3", "", {43, 41});
    t.addRide();
    t.add("crash", "Crash", "crash", "", {49, 55});
    t.add("crash2", "Crash 2", "crash2", "", {57, 52});
    t.into(recipe);
    return recipe;
}

KitRecipe grooveRecipe()
{
    KitRecipe recipe;
    recipe.id = "dorv-groove";
    recipe.name = "DorvGroove";
    recipe.layers = 3;
    recipe.robins = 2;
    // A small, damped room: overheads only, close and a little duller.
    const std::vector<MicSpec> far = {{"oh", "Overheads", "oh", true, 0.0028, 0.12, 0.4, "far"}};
    const std::vector<MicSpec> cymbalFar = {{"oh", "Overheads", "oh", true, 0.0025, 0.22, 0.3, "far"}};

    // The damping goes in before snareHits, so the rimshot is derived from the dried tone: a body
    // decay of 22 becomes 33, and the rimshot's ring decay 16.5.
    const auto snare = [](double pitch, double bodyDecay, double wires, double snap)
    { return snareHits(drier(snareTone(pitch, 0.9, bodyDecay, wires, snap))); };
    // The side stick and the hi-hat skip drier and have shorter lengths of their own: an open hat
    // lasts 1.1 seconds against 1.6 in the larger kit. Rings and clicks are added outside drier,
    // so the open kick's ring decay stays 6.0 instead of becoming 9.0.
    recipe.pieces = {
        piece("kick", "Kick", "kick", plus({close("kick_in", 0.32)}, far),
              {variant("Deep", hit(drier(kickTone(48.0, 1.0, 5.5, 0.22, 2.4)))),
               variant("Tight", hit(withClick(drier(kickTone(64.0, 0.6, 11.0, 0.42, 2.9)), 0.35))),
               variant("Felt", hit(drier(kickTone(55.0, 0.8, 8.0, 0.1, 1.7)))),
               variant("Open", hit(withRing(drier(kickTone(52.0, 1.2, 3.5, 0.28, 2.5)), 0.2, 1.7, 6.0)))},
              "Tight", 0.0),
        piece("snare", "Snare", "snare", plus({close("snare_top", 0.32)}, far),
              {variant("Maple", snare(195.0, 22.0, 12.0, 0.22)), variant("Birch", snare(210.0, 26.0, 14.0, 0.3)),
               variant("Brass", snareHits(withRing(drier(snareTone(225.0, 0.9, 24.0, 11.0, 0.24)), 0.18, 2.2, 12.0))),
               variant("Steel", snareHits(withRing(drier(snareTone(240.0, 0.9, 24.0, 13.0, 0.36)), 0.22, 2.5, 10.0))),
               variant("Wood", snare(180.0, 32.0, 16.0, 0.16)), variant("Vintage", snare(170.0, 20.0, 9.0, 0.12)),
               variant("Modern", snareHits(withClick(drier(snareTone(228.0, 0.9, 20.0, 15.0, 0.32)), 0.25)))},
              "Wood", -0.12),
        piece("stick", "Side Stick", "other", plus({close("snare_top", 0.32)}, far),
              {variant("Rim", hit(withRing(withClick(snareTone(640.0, 0.2, 90.0, 100.0, 0.4), 0.7), 0.3, 2.6, 50.0))),
               variant("Cross", hit(withClick(snareTone(440.0, 0.25, 70.0, 90.0, 0.3), 0.5)))},
              "Rim", -0.12),
        piece("hihat", "Hi-Hat", "hihat", plus({close("hihat", 0.3)}, far),
              {variant("Bright", hatHits(490.0, 0.8, 0.95, 1.1)), variant("Dark", hatHits(380.0, 0.55, 0.88, 1.1))},
              "Bright", -0.5),
        piece("tom1", "Tom", "tom", plus({close("tom_1", 0.32)}, far), tomVariants(135.0, 1.3, true), "Dry", 0.1),
        piece("tom2", "Floor Tom", "tom", plus({close("tom_2", 0.32)}, far), tomVariants(92.0, 1.5, true), "Dry", 0.45),
        piece("ride", "Ride", "ride", plus({close("ride", 0.2)}, far),
              {variant("Soft", rideHits(drier(metalTone(310.0, 2.2, 1.6, 0.5, 0.86)))),
               variant("Hot", rideHits(drier(metalTone(360.0, 2.2, 1.4, 0.8, 0.92))))},
              "Soft", 0.6),
        piece("crash", "Crash", "cymbal", cymbalFar,
              {variant("Splash", hit(drier(metalTone(440.0, 1.2, 2.8, 0.75, 0.94)))),
               variant("Crash", hit(drier(metalTone(290.0, 2.4, 1.2, 0.7, 0.92))))},
              "Splash", -0.6),
    };
    recipe.members["buses"] =
        json::array({bus("kick_in", "Kick"), bus("snare_top", "Snare"), bus("hihat", "Hi-Hat"), bus("tom_1", "Tom"),
                     bus("tom_2", "Floor Tom"), bus("ride", "Ride"), bus("oh", "Overheads", true)});
    recipe.members["returns"] =
        json::array({{{"id", "reverb_short"}, {"name", "Room"}, {"effect", "reverb_short"}, {"volumeDb", -6}}});

    Triggers t;
    t.addFront();
    t.add("tom1", "Tom", "tom1", "", {48, 50});
    // With fewer pieces, this kit still answers the same 21 notes as the larger one. Notes 45 and
    // 47, the second tom there, play tom1 here, and the one crash takes the four notes that two
    // crashes share there.
    t.add("tom1Low", "Tom (Low)", "tom1", "", {45, 47});
    t.add("tom2", "Floor Tom", "tom2", "", {43, 41});
    t.addRide();
    t.add("crash", "Crash", "crash", "", {49, 57});
    t.add("crashAlt", "Crash (Alt)", "crash", "", {55, 52});
    t.into(recipe);
    return recipe;
}

// ---- Writing

void writeBytes(const fs::path& path, const std::string& bytes)
{
    if (! writeFile(path.string(), bytes))
        throw std::runtime_error(path.string() + ": cannot write");
}

// A folder of its own under the system's temporary folder, removed with this object.
struct ScratchFolder
{
    fs::path path;
    ScratchFolder()
    {
        // The random number makes it unlikely that two runs at once share a folder and remove each
        // other's files.
        std::random_device random;
        path = fs::temp_directory_path() / ("tavu-factory-kit-" + std::to_string(random()));
        fs::create_directories(path);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        // The overload with an error code reports a failure instead of throwing, since a
        // destructor may run while another exception is on its way. A folder that cannot be
        // removed is left behind.
        fs::remove_all(path, ignored);
    }
};

// Measures the natural pieces (kicks, snares, toms) of every variant as a load does, from the kit written in its
// source form: the blob the kit carries.
sampler::FactsMap analyseVariants(const SynthKit& kit, const std::string& name, double rate)
{
    // Declared first so that it is destroyed last: the pool and the model go before the folder
    // they were read from is removed.
    ScratchFolder scratch;
    auto description = kit.description;
    description["samples"] = name + ".hsamples";
    writeBytes(scratch.path / (name + ".hsamples"), buildStore(kit.store).bytes);
    writeBytes(scratch.path / (name + ".json"), description.dump());
    const auto model = drums::readKit((scratch.path / (name + ".json")).string());

    sampler::PoolSettings settings;
    settings.storedFormat = 1;
    settings.tailTrimDb = 90.0f;
    sampler::SamplePool pool(settings);
    // The widest piece sets the number of passes. In both kits that is the snare with seven
    // variants.
    std::size_t most = 0;
    for (const auto& piece : model.pieces)
        most = std::max(most, piece.variants.size());
    sampler::FactsMap facts;
    // The analysis measures each piece's default variant; one pass per variant position measures them all.
    for (std::size_t v = 0; v < most; ++v)
    {
        // Each pass overwrites the default variants, so it gets a fresh copy of the model. In the
        // pass with v = 4 the snare offers its fifth variant, while a kick with four gets -1, an
        // index that names none.
        auto pass = model;
        for (auto& piece : pass.pieces)
            piece.defaultVariant = v < piece.variants.size() ? (int)v : -1;
        for (auto& [key, entry] : sampler::PiecePreparation::analyse(pass, pool, rate))
            facts[key] = std::move(entry);
    }
    return facts;
}

KitMember member(std::string name, std::string bytes)
{
    KitMember m;
    m.name = std::move(name);
    m.bytes = std::move(bytes);
    return m;
}

FactoryKit writeKit(const fs::path& folder, const KitRecipe& recipe, const FactorySkinLook& look)
{
    // The order matters: the store is named and analysed while it is still in built, and moved
    // into the image further down. After that move, only built.files is read.
    auto built = buildSynthKit(recipe);
    nameStore(built.store, recipe.name);
    const auto facts = analyseVariants(built, recipe.name, recipe.sampleRate);
    const std::string blobName = recipe.name + ".hnat";

    auto description = built.description;
    // In the finished file the samples lie in the kit file itself, so this entry names the .hkit,
    // unlike the scratch copy's .hsamples. The "natural" entry must equal the name of the blob
    // member added below.
    description["samples"] = recipe.name + ".hkit";
    description["natural"] = blobName;
    description["startPreset"] = "Natural";

    StoreKitImage image;
    image.store = std::move(built.store);
    auto& members = image.directory.members;
    members.push_back(member("kit", description.dump(2)));
    members.push_back(
        member("content.json", json({{"version", tavu::expectedContentVersion}, {"label", factoryKitLabel}}).dump(2)));
    const auto blob = BlobWriter().facts(facts).bytes;
    members.push_back(member(blobName, std::string(blob.begin(), blob.end())));
    // A picture that cannot be encoded throws here, before anything is written to the target
    // folder.
    for (auto& [name, bytes] : factorySkin(recipe, look))
        members.push_back(member("skin/" + name, std::move(bytes)));

    FactoryKit kit;
    kit.name = recipe.name;
    kit.file = (folder / (recipe.name + ".hkit")).string();
    kit.pieces = (int)recipe.pieces.size();
    for (const auto& piece : recipe.pieces)
        kit.variants += (int)piece.variants.size();
    kit.files = built.files;
    kit.analysed = (int)facts.size();

    // Hidden while it is written, so that no kit list shows a half-written kit.
    const auto temporary = folder / ("." + recipe.name + ".hkit.part");
    // The temporary file lies in the target folder, so the rename stays within one file system. If
    // the write fails, writeBytes throws and an older kit is still in place.
    writeBytes(temporary, buildStoreKit(image));
    fs::rename(temporary, kit.file);
    kit.bytes = fs::file_size(kit.file);
    return kit;
}
} // namespace

std::vector<FactoryKit> writeFactoryKits(const std::string& folder)
{
    const fs::path target(folder);
    fs::create_directories(target);
    // Braced lists are evaluated from left to right, so DorvGrande is finished first. If
    // DorvGroove then fails, the new DorvGrande file stays and the exception goes to the caller.
    return {writeKit(target, grandeRecipe(), grandeLook()), writeKit(target, grooveRecipe(), grooveLook())};
}
} // namespace halvek::fixtures
