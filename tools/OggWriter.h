#pragma once

#include <string>
#include <vector>

// Ogg Vorbis streams written by the system's Vorbis encoder, for the stand-in recordings, tests and fuzz seeds.
namespace halvek::fixtures
{
// One logical stream of the channels (equal lengths, values in -1 ... 1) at the rate, with the serial number and
// an "ENCODER" comment; throws std::runtime_error when the encoder refuses the channel count or the rate.
// Streams of different serial numbers written one after the other make a chained stream.
std::string makeOggVorbis(const std::vector<std::vector<float>>& audio, int rate, int serial, const char* encoder);

// Recomputes the check sum of every whole page of the stream, so that bytes changed inside a page reach the decoder
// instead of being skipped with the page.
void resealOggPages(std::string& stream);
} // namespace halvek::fixtures
