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
};

// Fails (ok false, nothing written) with the reason in error when the MIDI file cannot be read, when the kit did
// not become ready ("the kit did not become ready: " and the kit host's error, or the wait that ran out) and when
// the WAV file cannot be written.
RenderResult renderOffline(const RenderSettings& settings);

// The line tavu-render prints for a render: notes, length, channels, the sample format, the peak, wall-clock and
// processor time, and for integer files whether they clipped.
std::string renderReport(const RenderSettings& settings, const RenderResult& result);
} // namespace halvek::tools
