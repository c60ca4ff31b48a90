#include "sampler/SampleConversion.h"

#include "platform/VectorUnits.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define HALVEK_AVX2_LOOPS 1
#define HALVEK_AVX2 __attribute__((target("avx2")))
#endif

namespace halvek::sampler
{
namespace
{
static_assert(std::endian::native == std::endian::little);

inline float packed24At(const std::uint8_t* p, float scale) noexcept
{
    const std::uint32_t u = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    return static_cast<float>(static_cast<std::int32_t>(u << 8) >> 8) * scale;
}

inline float int16At(const std::uint8_t* p, float scale) noexcept
{
    std::int16_t v;
    std::memcpy(&v, p, 2);
    return static_cast<float>(v) * scale;
}

#if HALVEK_AVX2_LOOPS
// Eight samples from 24 bytes: each lane of four takes its twelve bytes as the top three bytes of its words, and
// the arithmetic shift brings down the sign.
HALVEK_AVX2 void packed24Avx2(const std::uint8_t* p, std::size_t n, float scale, float* out) noexcept
{
    const __m256i spread = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, //
                                            -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    const __m256 s = _mm256_set1_ps(scale);
    std::size_t i = 0;
    // The second load of a step reads 4 bytes past its samples: the step ends 10 samples before the end at most.
    for (; i + 10 <= n; i += 8)
    {
        const std::uint8_t* q = p + 3 * i;
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 12));
        __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        v = _mm256_srai_epi32(_mm256_shuffle_epi8(v, spread), 8);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), s));
    }
    for (; i < n; ++i)
        out[i] = packed24At(p + 3 * i, scale);
}

HALVEK_AVX2 void int16Avx2(const std::uint8_t* p, std::size_t n, float scale, float* out) noexcept
{
    const __m256 s = _mm256_set1_ps(scale);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * i));
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(v)), s));
    }
    for (; i < n; ++i)
        out[i] = int16At(p + 2 * i, scale);
}

// Eight frames a step, each sample gathered as the 32-bit word it starts; a 16- or 24-bit sample's word reaches
// into the next frame, so the steps stop one frame before the end.
HALVEK_AVX2 void interleavedAvx2(const std::uint8_t* p, std::size_t frameBytes, std::int32_t bits, bool isFloat,
                                 std::size_t n, float* out) noexcept
{
    const auto stride = static_cast<int>(frameBytes);
    const __m256i offsets = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(stride));
    const std::size_t step = 8 * frameBytes;
    const std::size_t vectorEnd = bits == 32 ? n : (n > 0 ? n - 1 : 0);
    std::size_t i = 0;
    const std::uint8_t* q = p;
    if (isFloat)
        for (; i + 8 <= vectorEnd; i += 8, q += step)
            _mm256_storeu_ps(out + i, _mm256_i32gather_ps(reinterpret_cast<const float*>(q), offsets, 1));
    else
    {
        const int shift = bits == 16 ? 16 : bits == 24 ? 8 : 0;
        const float unit = bits == 16 ? 1.0f / 32768.0f : bits == 24 ? 1.0f / 8388608.0f : 0x1p-31f;
        const __m256 s = _mm256_set1_ps(unit);
        const __m128i count = _mm_cvtsi32_si128(shift);
        for (; i + 8 <= vectorEnd; i += 8, q += step)
        {
            __m256i v = _mm256_i32gather_epi32(reinterpret_cast<const int*>(q), offsets, 1);
            v = _mm256_sra_epi32(_mm256_sll_epi32(v, count), count);
            _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(v), s));
        }
    }
    for (; i < n; ++i)
        out[i] = readSampleValue(p + i * frameBytes, bits, isFloat);
}
#endif
} // namespace

void packed24ToFloat(const std::uint8_t* p, std::size_t n, float scale, float* out) noexcept
{
#if HALVEK_AVX2_LOOPS
    if (platform::hasAvx2())
        return packed24Avx2(p, n, scale, out);
#endif
    for (std::size_t i = 0; i < n; ++i)
        out[i] = packed24At(p + 3 * i, scale);
}

void int16ToFloat(const std::uint8_t* p, std::size_t n, float scale, float* out) noexcept
{
#if HALVEK_AVX2_LOOPS
    if (platform::hasAvx2())
        return int16Avx2(p, n, scale, out);
#endif
    for (std::size_t i = 0; i < n; ++i)
        out[i] = int16At(p + 2 * i, scale);
}

void interleavedToFloat(const std::uint8_t* p, std::size_t frameBytes, std::int32_t bitsPerSample, bool isFloat,
                        std::size_t n, float* out) noexcept
{
    // Mono integer frames lie side by side.
    if (! isFloat && bitsPerSample == 24 && frameBytes == 3)
        return packed24ToFloat(p, n, 1.0f / 8388608.0f, out);
    if (! isFloat && bitsPerSample == 16 && frameBytes == 2)
        return int16ToFloat(p, n, 1.0f / 32768.0f, out);
#if HALVEK_AVX2_LOOPS
    // Gathers index with 32-bit offsets: eight frames of the widest layout stay far below that.
    if (platform::hasAvx2() && frameBytes <= 4096 &&
        (bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32))
        return interleavedAvx2(p, frameBytes, bitsPerSample, isFloat, n, out);
#endif
    for (std::size_t i = 0; i < n; ++i)
        out[i] = readSampleValue(p + i * frameBytes, bitsPerSample, isFloat);
}
} // namespace halvek::sampler
