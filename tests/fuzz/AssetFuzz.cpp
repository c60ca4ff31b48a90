// An audio asset (an impulse response embedded in an insert chain) decoded at two engine rates, one of which
// needs its rate converted.
#include "FuzzInput.h"
#include "sampler/AudioAssets.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto asset = halvek::sampler::loadAudioAsset(data, size, 48000.0);
    halvek::fuzz::report(asset.asset != nullptr ? "read" : asset.error);
    halvek::sampler::loadAudioAsset(data, size, 44100.0);
    return 0;
}
