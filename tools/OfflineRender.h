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
    int bitsPerSample = 24;     // 16 or 24 bit integer, 32 for float
};

struct RenderResult
{
    bool ok = false;
    std::string error;
    bool kitReady = false;
    int channels = 0;
    std::int64_t frames = 0;
    int notes = 0;
    int voices = 0; // the most voices that played at once
    float peak = 0.0f;
    double seconds = 0.0; // CPU time of the rendering
};

RenderResult renderOffline(const RenderSettings& settings);
} // namespace halvek::tools
