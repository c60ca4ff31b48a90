#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A synthesised multi-microphone drum kit written as a real kit description
// with its sample store, and a demo groove as a Standard MIDI File. Used by the
// run command, the end-to-end tests and the benchmarks.
namespace halvek::fixtures
{
struct DemoKitOptions
{
    std::string name = "Tavu Demo";
    double sampleRate = 48000.0;
    int layers = 3;           // velocity layers per articulation
    int robins = 2;           // round robins per layer
    int extraPieces = 0;      // further toms beyond the standard kit
    int extraMics = 0;        // further mono close microphones on every piece
    double lengthScale = 1.0; // sample lengths relative to the standard kit
    double level = 1.0;       // of every microphone; samples are cut at full scale
    bool packed = true;       // FLAC blocks, else raw PCM
    int bitsPerSample = 16;   // 16 or 24
};

// The large kit the benchmarks play: 12 pieces, 8 microphones on every piece
// (close, five spots, stereo overheads and room), 4 velocity layers and 4 round
// robins, half the standard lengths.
DemoKitOptions largeKitOptions();

// The benchmarks' kit of pieces with eight microphone channels each (close, three spots, stereo overheads and
// room), which a kit without its analysis splits into bands as it plays: 12 pieces, 4 velocity layers and 4 round
// robins of 24-bit samples, one and a half times the standard lengths (about 500 MB of audio). Written without an
// analysis blob.
DemoKitOptions eightMicKitOptions();

// A small, quick kit for tests: one velocity layer and one round robin per
// articulation, with the sample lengths scaled down.
DemoKitOptions smallKitOptions(std::string name = "Tavu Demo", double lengthScale = 0.1);

struct DemoKit
{
    std::string folder;      // the kit's folder
    std::string description; // the kit description file
    std::string store;       // the sample store file
    std::string skin;        // the kit page's skin.json, in "skin" beside the description
    int pieces = 0;
    int microphones = 0; // microphone stems per piece
    int files = 0;       // sample entries
    // Every note of the kit's maps ("Tavu Drums" and "GM" give the same General MIDI notes, the drum aliases
    // included) with the trigger it plays, in trigger order.
    std::vector<std::pair<std::string, int>> notes;
};

// Writes "<parent>/<name>/<name>.json", "<name>.hsamples" and the kit page in "skin". Throws
// std::runtime_error when a file cannot be written.
DemoKit writeDemoKit(const std::string& parentFolder, const DemoKitOptions& options = {});

// Writes "<parent>/Tavu Tiny Pieces/Tavu Tiny Pieces.json" and its store: `pieces` toms of one close microphone on
// one bus, each with one velocity layer of one round robin, every sample a tenth of a second; the General MIDI
// drum notes 35 to 81 play the first 47. What a loaded piece costs beside its samples, for the benchmarks. Throws
// std::runtime_error when a file cannot be written.
DemoKit writeTinyPiecesKit(const std::string& parentFolder, int pieces);

// A note of the demo groove: start in seconds, MIDI note, velocity.
struct GrooveNote
{
    double seconds;
    int note;
    int velocity;
};
// A rock groove of `bars` bars at `bpm` (kick, snare, hi-hat, a crash on the
// first beat and a tom fill in the last bar), written as a type-1 MIDI file on
// channel 10 whose track ends on the last bar line, so that it loops on the bar.
// Returns its notes in time order.
std::vector<GrooveNote> writeDemoGroove(const std::string& path, int bars = 4, double bpm = 120.0);
} // namespace halvek::fixtures
