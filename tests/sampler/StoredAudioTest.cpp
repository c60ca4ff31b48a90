#include "sampler/StoredAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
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
    const std::uint32_t u = static_cast<std::uint32_t>(bytes[3 * i]) |
                            (static_cast<std::uint32_t>(bytes[3 * i + 1]) << 8) |
                            (static_cast<std::uint32_t>(bytes[3 * i + 2]) << 16);
    return static_cast<std::int32_t>(u << 8) >> 8;
}
} // namespace

// Integers are the nearest to the sample over the scale, halves away from zero, as std::round gives them, at the
// halves and just beside them, up to the channel's peak.
TEST(StoredAudio, IntegersRoundHalvesAwayFromZero)
{
    for (const auto& [format, limit] : {std::pair{StoredAudio::packed24, 8388607.0f}, {StoredAudio::int16, 32767.0f}})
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

// Samples of an integer file that fit the stored width read back as the file's own values, whatever the channel's
// peak (a streamed continuation reads those values from the file); wider or float sources span their peak.
TEST(StoredAudio, IntegerSourcesThatFitAreKeptExactly)
{
    struct Case
    {
        std::int32_t format, sourceBits;
        bool exact;
    };
    const Case cases[] = {{StoredAudio::packed24, 16, true},  {StoredAudio::packed24, 24, true},
                          {StoredAudio::int16, 16, true},     {StoredAudio::int16, 24, false},
                          {StoredAudio::packed24, 32, false}, {StoredAudio::packed24, 0, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("format " + std::to_string(c.format) + ", " + std::to_string(c.sourceBits) + " bits");
        // A quiet channel on the source's grid, with its most negative value too.
        const float step = std::ldexp(1.0f, -(c.sourceBits > 0 ? std::min(c.sourceBits, 24) : 24) + 1);
        std::vector<float> x = {0.0f, step, -step, 1234.0f * step, -977.0f * step, 0.3f * 1024.0f * step};
        x[5] = std::round(x[5] / step) * step;
        if (c.exact)
            x.push_back(-1.0f);
        const StoredAudio audio(x.data(), static_cast<std::int32_t>(x.size()), c.format, nullptr, c.sourceBits);
        std::vector<float> back(x.size());
        audio.readFrames(0, static_cast<std::int32_t>(x.size()), back.data());
        if (c.exact)
            EXPECT_EQ(back, x);
        else
        {
            EXPECT_NE(back, x);
            // Scaled to the peak: the loudest sample is the largest integer.
            const auto loudest =
                std::max_element(x.begin(), x.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            EXPECT_EQ(std::abs(storedInteger(audio, static_cast<std::size_t>(loudest - x.begin()))),
                      c.format == StoredAudio::int16 ? 32767 : 8388607);
        }
    }
}

// On an integer file's grid, samples that are not on it (halves, beyond full scale, not numbers, denormals) are
// stored as the nearest integer of the quotient, halves away from zero, clamped: a full chunk and a short tail.
TEST(StoredAudio, SamplesOffTheSourceGridRoundAndClampLikeAnyOther)
{
    for (const auto& [format, width] : {std::pair{StoredAudio::packed24, 24}, {StoredAudio::int16, 16}})
    {
        const double full = std::ldexp(1.0, width - 1);
        const float step = static_cast<float>(1.0 / full);
        std::vector<float> x = {0.5f * step,
                                -0.5f * step,
                                2.5f * step,
                                -2.5f * step,
                                std::nextafter(0.5f * step, 0.0f),
                                std::nextafter(-1.5f * step, -1.0f),
                                1.0f,
                                -1.0f,
                                std::nextafter(-1.0f, -2.0f),
                                1.0f - 0.5f * step,
                                -1.0f + 0.25f * step,
                                3e38f,
                                -3e38f,
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::denorm_min(),
                                -0.0f};
        for (int i = 0; x.size() < 150; ++i)
            x.push_back(std::sin(static_cast<float>(i) * 0.37f) * (0.9f + 0.001f * static_cast<float>(i % 7)));
        const StoredAudio audio(x.data(), static_cast<std::int32_t>(x.size()), format, nullptr, width);
        ASSERT_EQ(audio.scale, step);
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const double q = std::isnan(x[i]) ? 0.0 : std::clamp(static_cast<double>(x[i]) * full, -full, full - 1.0);
            EXPECT_EQ(storedInteger(audio, i), static_cast<std::int32_t>(std::round(q)))
                << "width " << width << ", sample " << i << " " << x[i];
        }
    }
}

// Any stretch of packed samples reads back as stored, whatever its start and length (the reader takes four
// samples at a time and the rest one by one), the extremes of the range and both signs included.
TEST(StoredAudio, PackedStretchesReadBackAtEveryStartAndLength)
{
    std::vector<float> x = {-1.0f, 8388607.0f / 8388608.0f, 0.0f, -1.0f / 8388608.0f, 1.0f / 8388608.0f};
    unsigned seed = 11;
    while (x.size() < 40)
    {
        seed = seed * 1664525u + 1013904223u;
        x.push_back(static_cast<float>(static_cast<std::int32_t>(seed) >> 8) / 8388608.0f);
    }
    const StoredAudio audio(x.data(), static_cast<std::int32_t>(x.size()), StoredAudio::packed24, nullptr, 24);
    for (std::int32_t first = 0; first < 10; ++first)
        for (std::int32_t count = 0; first + count <= static_cast<std::int32_t>(x.size()); ++count)
        {
            std::vector<float> back(static_cast<std::size_t>(count) + 1, 99.0f);
            audio.readFrames(first, count, back.data());
            ASSERT_EQ(std::vector<float>(back.begin(), back.end() - 1),
                      std::vector<float>(x.begin() + first, x.begin() + first + count))
                << first << " " << count;
            ASSERT_EQ(back.back(), 99.0f) << "nothing written past the stretch";
        }
}

// Peak-scaled channels (computed audio, float files) store each sample as the nearest integer of its quotient by the
// scale in double precision, halves away from zero, clamped to the symmetric range: at peaks of every size, for
// lengths that fill whole chunks of the stored form, leave a short tail, or are shorter than one.
TEST(StoredAudio, PeakScaledSamplesAreTheNearestIntegerOfTheirQuotient)
{
    struct Case
    {
        std::int32_t format;
        double limit;
        float peak;
        std::size_t length;
    };
    const Case cases[] = {
        {StoredAudio::packed24, 8388607.0, 0.73f, 1},    {StoredAudio::packed24, 8388607.0, 0.73f, 63},
        {StoredAudio::packed24, 8388607.0, 1.0f, 64},    {StoredAudio::packed24, 8388607.0, 3.5f, 65},
        {StoredAudio::packed24, 8388607.0, 1e-3f, 1000}, {StoredAudio::packed24, 8388607.0, 3e-38f, 131},
        {StoredAudio::int16, 32767.0, 0.73f, 1},         {StoredAudio::int16, 32767.0, 0.2f, 130},
        {StoredAudio::int16, 32767.0, 40.0f, 64},        {StoredAudio::int16, 32767.0, 1e-5f, 1001}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("format " + std::to_string(c.format) + ", peak " + std::to_string(c.peak) + ", " +
                     std::to_string(c.length) + " samples");
        std::vector<float> x(c.length);
        unsigned seed = 5;
        for (auto& v : x)
        {
            seed = seed * 1664525u + 1013904223u;
            v = c.peak * (static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f);
        }
        x[0] = c.peak;
        if (c.length > 3)
        {
            x[1] = -c.peak;
            x[2] = 0.0f;
            x[3] = -0.0f;
        }
        // Samples whose quotient lies on a half-integer or as near to one as floats come, of both signs.
        const float scale = c.peak / static_cast<float>(c.limit);
        for (std::size_t i = 4; i + 3 <= x.size() && i < 400; i += 3)
        {
            const double half = std::floor(static_cast<double>(x[i]) / scale) + 0.5;
            const auto onHalf = static_cast<float>(half * static_cast<double>(scale));
            x[i] = onHalf;
            x[i + 1] = std::nextafter(onHalf, 0.0f);
            x[i + 2] = std::nextafter(onHalf, 2.0f * onHalf);
        }
        const StoredAudio audio(x.data(), static_cast<std::int32_t>(x.size()), c.format);
        ASSERT_EQ(audio.scale, static_cast<float>(c.peak / static_cast<float>(c.limit)));
        std::int32_t mismatches = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const double q =
                std::clamp(static_cast<double>(x[i]) / static_cast<double>(audio.scale), -c.limit, c.limit);
            mismatches += storedInteger(audio, i) != static_cast<std::int32_t>(std::round(q));
        }
        EXPECT_EQ(mismatches, 0);
    }

    // Quotients that are halves exactly, where a product with the reciprocal of the scale falls just short of them
    // and would round the other way: beside their channel's peak, in a chunk and in a short tail.
    struct Half
    {
        float peak, sample;
        std::int32_t integer;
    };
    const Half halves[] = {{0x1.c60bap-5f, 0x1.c60ba4p-29f, 1},      {0x1.57a3fep-2f, 0x1.539d14p-18f, 127},
                           {0x1.9bfffcp-5f, 0x1.46d69ap-12f, 51990}, {0x1.ba4ffcp-10f, 0x1.a10b2ep-23f, 966},
                           {0x1.e0b6fcp+9f, 0x1.c66cfep-8f, 61},     {0x1.dd6ffcp-1f, 0x1.b6f8dap-14f, 942}};
    for (const auto& h : halves)
        for (const std::size_t length : {2u, 64u, 100u})
        {
            std::vector<float> x(length, -h.sample);
            x[0] = h.peak;
            x[length - 1] = h.sample;
            const StoredAudio audio(x.data(), static_cast<std::int32_t>(x.size()), StoredAudio::packed24);
            EXPECT_EQ(storedInteger(audio, length - 1), h.integer) << h.peak << " " << h.sample;
            if (length > 2)
            {
                EXPECT_EQ(storedInteger(audio, 1), -h.integer) << h.peak << " " << h.sample;
            }
        }
}
