#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace halvek::sampler
{
// Modified Bessel function of the first kind, order 0 (power series, 49 terms).
double besselI0(double x);

// Interpolation coefficients for reading a sample at a fractional position:
// 513 rows, one per 1/512 of a frame between frames n and n + 1. Coefficient j
// of a row weighs frame n - h + 1 + j. Immutable after construction, so the
// audio thread reads it without locks.
class SincTable
{
public:
    static constexpr int rowCount = 513;
    static constexpr int fractions = 512;
    static constexpr int maxHalfWidth = 32;

    // Kaiser-windowed sinc; cutoff is a fraction of the output Nyquist
    // frequency, halfWidth is clamped to 1 .. 32. Every row sums to 1.
    SincTable(double cutoff, int halfWidth, double beta);
    // The cubic (Catmull-Rom) table: cutoff 1, half width 2.
    SincTable();

    SincTable(const SincTable&) = delete;
    SincTable& operator=(const SincTable&) = delete;

    double cutoff() const { return cut; }
    int halfWidth() const { return half; }
    int taps() const { return 2 * half; }
    // Row p (0 .. 512); rows start on 32-byte boundaries.
    const float* row(int p) const { return data.get() + static_cast<std::size_t>(p) * rowStride; }

    using Set = std::vector<std::unique_ptr<SincTable>>;
    using Bank = std::array<Set, 4>;

    // The process-wide tables by quality 0 .. 3 (cubic, half widths 8, 16, 32),
    // built on the first call. Call it off the audio thread before audio starts.
    static const Bank& bank();

    // The table of a quality's set for reading at ratio (source frames per output
    // frame): the first table up to ratio 1, then quarter-semitone steps up to 3
    // semitones and semitone steps up to 24, so the cutoff stays below 0.97 / ratio.
    static const SincTable* pick(int quality, double ratio);
    static int pickIndex(std::size_t setSize, double ratio);

    // Cutoffs of the bank's windowed-sinc sets, by index 0 .. 33.
    static constexpr int bankTables = 34;
    static double bankCutoff(int index);

private:
    struct AlignedFree
    {
        void operator()(float* p) const;
    };

    void allocate();

    double cut;
    int half;
    std::size_t rowStride = 0;
    std::unique_ptr<float[], AlignedFree> data;
};
} // namespace halvek::sampler
