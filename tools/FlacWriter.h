#pragma once

#include <cstdint>
#include <string>
#include <vector>

// FLAC files written by the framework's FLAC writer, and the stream facts a test may want to misstate.
namespace halvek::fixtures
{
// A FLAC file of the channels (equal lengths, values in -1 ... 1) at 16 or 24 bits; empty when the writer
// refuses the rate, the width or the channel count.
std::string makeFlac(const std::vector<std::vector<float>>& channels, double sampleRate, int bitsPerSample = 16);

// Rewrites the total frame count of the stream information that a file of makeFlac starts with (36 bits; 0 says
// unknown).
void setFlacTotalFrames(std::string& flac, std::uint64_t frames);

// Rewrites the sample rate of that stream information (20 bits), leaving the frames as they were coded.
void setFlacSampleRate(std::string& flac, std::uint32_t rate);

// A decaying sine per channel at half scale, channel c at 100 x (c + 1) Hz; `silentTail` zeros after it.
std::vector<std::vector<float>> decayingTone(int channels, int frames, double sampleRate, int silentTail = 0);
} // namespace halvek::fixtures
