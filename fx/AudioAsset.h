#pragma once

#include <vector>

namespace halvek::fx
{
// An impulse response, immutable once built and shared by std::shared_ptr.
// The insert host builds it from the chosen audio file: 1 to 4 channels of
// equal length at the engine's sample rate. Effects copy what they need and
// keep no reference.
struct AudioAsset
{
    std::vector<std::vector<float>> channels;
};
} // namespace halvek::fx
