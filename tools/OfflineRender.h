#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Renders a Standard MIDI File through the product's processor offline, as a
// host bouncing a track would, and writes the output buses to a WAV file.
// Runs on the thread that owns the framework's message manager.
namespace halvek::tools
{
struct RenderSettings
{
    std::string kitPath;
    std::string midiPath;
    std::string wavPath;
    double sampleRate = 48000.0;
    int blockSize = 512;
    double tailSeconds = 2.0;
    bool allOutputs = false;    // every output bus of the processor, else the main pair
    double waitSeconds = 120.0; // for the kit to be ready before playing
    int bitsPerSample = 32;     // 32-bit float, or 16 or 24 bit integer
    int preloadFrames = -1;     // frames of each sample held in memory, 0 whole samples; < 0 the settings' own
    int bounceQuality = 0;      // resampling quality 1 .. 3 of the bounce; 0 the settings' own
};

// The bits per sample of a "--format" value ("float", "24" or "16"); 0 for anything else.
int bitsOfFormat(const std::string& format);

struct RenderResult
{
    bool ok = false;
    std::string error;
    bool kitReady = false;
    int channels = 0;
    std::int64_t frames = 0;
    int notes = 0;
    int voices = 0;                  // the most voices that played at once
    float peak = 0.0f;               // of the processor's float output, 1 is full scale
    std::int64_t clippedSamples = 0; // beyond full scale in an integer file, which clamps them
    double wallSeconds = 0.0;        // real time that the rendering took
    double cpuSeconds = 0.0;         // processor time the whole process spent meanwhile, every thread of it

    // What the process used to load the kit and render (CPU seconds of every thread, user plus system).
    double readyWall = 0.0, readyCpu = 0.0;   // from the kit request to a playable kit
    double loadedWall = 0.0, loadedCpu = 0.0; // to every sample loaded
    double renderThreadCpu = 0.0;             // of the rendering thread alone while rendering
    std::int64_t peakLoadBytes = 0;           // peak resident size up to the loaded kit
    std::int64_t peakRenderBytes = 0;         // peak resident size while rendering (0 where it cannot be told apart)
    std::int64_t headBytes = 0;               // memory the kit's sample heads take
    // Memory the natural pieces keep to play their takes from: the split bands of pieces with more channels than
    // the player splits as it plays, or takes rendered at load.
    std::int64_t keptBytes = 0;
    // The disk streamer's slots: the most in use at once, and the streams refused for want of one (-1 where the
    // engine does not tell).
    int streamSlotsPeak = -1, streamsRefused = -1;
    double streamWaitSeconds = 0.0; // the rendering thread's waits for the streamer
};

// Fails (ok false, nothing written) with the reason in error when the MIDI file cannot be read, when the kit did
// not become ready ("the kit did not become ready: " and the kit host's error, or the wait that ran out) and when
// the WAV file cannot be written.
RenderResult renderOffline(const RenderSettings& settings);

// The line tavu-render prints for a render: notes, length, channels, the sample format, the peak, wall-clock and
// processor time, and for integer files whether they clipped.
std::string renderReport(const RenderSettings& settings, const RenderResult& result);

// The figures of a render for measuring tools, one "key value" a line: the load's and the render's times and
// processor times, the render's per second of audio, the peak resident sizes, the heads and the rendered output
// held in memory in MiB.
std::string renderStats(const RenderSettings& settings, const RenderResult& result);
} // namespace halvek::tools
