#pragma once

#include <array>
#include <cstddef>

namespace halvek::fx
{
// The 8 Hz one-pole DC blocker that ends the compressors' output colour
// stages, whose even-order terms shift the signal's mean. Single precision,
// one state pair per channel (0 left, 1 right). Audio thread only.
class DcBlocker
{
public:
    // 1 - 2 pi 8 / fs.
    void prepare(double sampleRate)
    {
        coefficient = static_cast<float>(1.0 - 50.26548245743664 / sampleRate);
        clear();
    }

    void clear()
    {
        previousShaped = {};
        previousOutput = {};
    }

    float step(int channel, float shaped) noexcept
    {
        const auto c = static_cast<std::size_t>(channel);
        const float y = coefficient * previousOutput[c] + shaped - previousShaped[c];
        previousShaped[c] = shaped;
        previousOutput[c] = y;
        return y;
    }

    float coefficient = 0.999f; // until prepare gives the rate

private:
    std::array<float, 2> previousShaped{};
    std::array<float, 2> previousOutput{};
};
} // namespace halvek::fx
