#include "sampler/StoredAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using halvek::sampler::StoredAudio;

namespace
{
std::int32_t storedInteger(const StoredAudio& audio, std::size_t i)
{
    const std::uint8_t* bytes = audio.data();
    if (audio.format == StoredAudio::int16)
    {
        std::int16_t v;
        std::memcpy(&v, bytes + 2 * i, 2);
        return v;
    }
    const std::uint32_t u =
        bytes[3 * i] | (bytes[3 * i + 1] << 8) | (static_cast<std::uint32_t>(bytes[3 * i + 2]) << 16);
    return static_cast<std::int32_t>(u << 8) >> 8;
}
} // namespace

// Integers are the nearest to the sample over the scale, halves away from zero, as std::round gives them, at the
// halves and just beside them, up to the channel's peak.
TEST(StoredAudio, IntegersRoundHalvesAwayFromZero)
{
    for (const auto [format, limit] : {std::pair{StoredAudio::packed24, 8388607.0f}, {StoredAudio::int16, 32767.0f}})
    {
        // The peak equals the limit, so the scale is exactly 1 and every sample is its own quotient.
        std::vector<float> x = {limit,
                                -limit,
                                0.0f,
                                0.5f,
                                -0.5f,
                                1.5f,
                                -1.5f,
                                2.5f,
                                -2.5f,
                                limit - 0.5f,
                                -(limit - 0.5f),
                                std::nextafter(0.5f, 0.0f),
                                -std::nextafter(0.5f, 0.0f),
                                std::nextafter(1.5f, 2.0f),
                                1234.49f,
                                -1234.51f,
                                7.75f,
                                -7.25f};
        const StoredAudio audio(x.data(), static_cast<std::int32_t>(x.size()), format);
        ASSERT_EQ(audio.scale, 1.0f);
        for (std::size_t i = 0; i < x.size(); ++i)
            EXPECT_EQ(storedInteger(audio, i), static_cast<std::int32_t>(std::round(static_cast<double>(x[i]))))
                << "format " << format << ", sample " << x[i];
    }
}
