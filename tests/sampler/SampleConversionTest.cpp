#include "sampler/SampleConversion.h"
#include "sampler/WavReader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

using namespace halvek::sampler;

namespace
{
// Bytes that end where an inaccessible page begins: a conversion that reads one byte past its samples stops the
// test with a fault in any build.
class GuardedBytes
{
public:
    explicit GuardedBytes(const std::vector<std::uint8_t>& bytes)
    {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        mapped = ((bytes.size() + page - 1) / page + 1) * page;
        void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = static_cast<std::uint8_t*>(memory);
        ::mprotect(base + mapped - page, page, PROT_NONE);
        start = base + mapped - page - bytes.size();
        if (! bytes.empty())
            std::memcpy(start, bytes.data(), bytes.size());
    }
    ~GuardedBytes() { ::munmap(base, mapped); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const std::uint8_t* data() const { return start; }

private:
    std::uint8_t* base = nullptr;
    std::uint8_t* start = nullptr;
    std::size_t mapped = 0;
};

// Random bytes with every edge value of the widths at their start: full scale both ways, zero, one step.
std::vector<std::uint8_t> bytesFor(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes)
    {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    const std::uint8_t edges[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
    for (std::size_t i = 0; i < sizeof edges && i < count; ++i)
        bytes[i] = edges[i];
    return bytes;
}

std::uint32_t bitsOf(float v)
{
    return std::bit_cast<std::uint32_t>(v);
}
} // namespace

// Every count from none to a few vector steps past the widest step, at every start within a step: the same bits as
// converting one value at a time, and no byte read past the last sample.
TEST(SampleConversion, StoredIntegersConvertAsOneValueAtATime)
{
    const float scales[] = {1.0f / 8388608.0f, 3.7e-7f, 1.0f};
    for (std::size_t n = 0; n <= 70; ++n)
        for (std::size_t skip = 0; skip < 8; ++skip)
            for (const float scale : scales)
            {
                const auto packed = bytesFor(3 * (n + skip), static_cast<std::uint32_t>(n * 31 + skip));
                const GuardedBytes guarded24(packed);
                std::vector<float> got(n + 1, -7.0f);
                packed24ToFloat(guarded24.data() + 3 * skip, n, scale, got.data());
                for (std::size_t i = 0; i < n; ++i)
                {
                    const std::uint8_t* p = packed.data() + 3 * (skip + i);
                    const std::uint32_t u =
                        std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
                    const float want = static_cast<float>(static_cast<std::int32_t>(u << 8) >> 8) * scale;
                    ASSERT_EQ(bitsOf(got[i]), bitsOf(want)) << "24-bit, n " << n << ", sample " << i;
                }
                EXPECT_EQ(got[n], -7.0f) << "24-bit wrote past its samples, n " << n;

                const auto shorts = bytesFor(2 * (n + skip), static_cast<std::uint32_t>(n * 17 + skip));
                const GuardedBytes guarded16(shorts);
                std::fill(got.begin(), got.end(), -7.0f);
                int16ToFloat(guarded16.data() + 2 * skip, n, scale, got.data());
                for (std::size_t i = 0; i < n; ++i)
                {
                    std::int16_t v;
                    std::memcpy(&v, shorts.data() + 2 * (skip + i), 2);
                    ASSERT_EQ(bitsOf(got[i]), bitsOf(static_cast<float>(v) * scale))
                        << "16-bit, n " << n << ", sample " << i;
                }
                EXPECT_EQ(got[n], -7.0f) << "16-bit wrote past its samples, n " << n;
            }
}

// Each channel of interleaved files of every layout the readers take, the last channel ending at the end of the
// bytes: what readSampleValue gives sample by sample.
TEST(SampleConversion, InterleavedChannelsReadAsReadSampleValue)
{
    struct Layout
    {
        int bits;
        bool isFloat;
        int channels;
    };
    const Layout layouts[] = {{16, false, 1}, {16, false, 2}, {16, false, 3}, {24, false, 1}, {24, false, 2},
                              {24, false, 5}, {32, false, 1}, {32, false, 2}, {32, true, 1},  {32, true, 2}};
    for (const auto& layout : layouts)
        for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 10u, 17u, 64u, 301u})
        {
            const std::size_t frameBytes = static_cast<std::size_t>(layout.bits / 8 * layout.channels);
            const auto bytes = bytesFor(n * frameBytes, static_cast<std::uint32_t>(n + frameBytes));
            const GuardedBytes guarded(bytes);
            for (int c = 0; c < layout.channels; ++c)
            {
                const std::size_t at = static_cast<std::size_t>(c * layout.bits / 8);
                std::vector<float> got(n + 1, -7.0f);
                interleavedToFloat(guarded.data() + at, frameBytes, layout.bits, layout.isFloat, n, got.data());
                const std::string where = std::to_string(layout.bits) + (layout.isFloat ? " float" : " bit") + ", " +
                                          std::to_string(layout.channels) + " channels, channel " + std::to_string(c) +
                                          ", n " + std::to_string(n);
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_EQ(bitsOf(got[i]),
                              bitsOf(readSampleValue(bytes.data() + i * frameBytes + at, layout.bits, layout.isFloat)))
                        << where << ", frame " << i;
                EXPECT_EQ(got[n], -7.0f) << where << ": wrote past the frames";
            }
        }
}
