#pragma once

#include "sampler/PieceSound.h"

#include <array>
#include <cstdint>
#include <vector>

namespace halvek::drums
{
struct KitPiece;
}

// Measuring routines for recorded hits: filters that split a hit into bands,
// the pitch of a tom, the length of a hit's audible tail. Pure functions of
// their arguments; they run on loader and preparation threads and allocate
// their own work buffers.
namespace halvek::sampler
{
// One biquad section (a0 = 1).
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Sections applied in order.
struct BiquadCascade
{
    std::vector<Biquad> sections;

    // Filters in place (transposed direct form II). Every section starts in the
    // steady state of a constant input equal to the first sample, so a signal
    // that starts away from zero has no onset transient.
    void run(std::vector<double>& x) const;
};

// Fourth-order Butterworth low-pass: two sections.
BiquadCascade butterworthLowpass4(double cutoffHz, double rateHz);
// Eighth-order Butterworth band-pass between the two edges (bilinear transform
// with pre-warping): four sections, the gain on the first.
BiquadCascade designBandPass(double lowHz, double highHz, double rateHz);
// The same four sections written into `sections`, without allocating (safe on
// the audio thread); returns how many were written.
int designBandPass(double lowHz, double highHz, double rateHz, Biquad* sections) noexcept;

// Runs the cascade forward and backward over an odd reflection of the signal:
// no phase shift, the same length out.
std::vector<float> zeroPhaseFilter(const BiquadCascade& cascade, const std::vector<float>& x);
// The same for several signals at once, each filtered alone; signals of equal length run side by side.
std::vector<std::vector<float>> zeroPhaseFilter(const BiquadCascade& cascade,
                                                const std::vector<const std::vector<float>*>& signals);
// The same for `count` signals of lengths[c] samples from signals[c], into *out[c] (resized to that length), and,
// when `rest` is given, the signal less the filtered signal, sample by sample in single precision, into *rest[c]
// (which may be the signal itself); `frames` is the filters' work area, which the caller keeps from call to call.
void zeroPhaseFilter(const BiquadCascade& cascade, const float* const* signals, const std::size_t* lengths,
                     std::size_t count, std::vector<float>* const* out, std::vector<double>& frames,
                     std::vector<float>* const* rest = nullptr);

// Squared magnitude of the spectrum of samples[0 .. count) at frequency.
double magnitudeAt(const double* samples, int64_t count, double rateHz, double frequencyHz);
// magnitudeAt for n frequencies into out[0 .. n), the same values, several frequencies per pass.
void magnitudesAt(const double* samples, int64_t count, double rateHz, const double* frequencies, int n, double* out);
// The strongest frequency (30 .. 400 Hz, 0.02 Hz steps) in the stretch from
// 0.4 s to 1.2 s after the onset; 0 when that stretch is shorter than 0.2 s.
double measurePitch(const float* samples, int64_t count, double rateHz);

// Frames up to the last one that rises above the peak minus levelDb, plus
// padding, at most the length; the whole length when levelDb <= 0.
int32_t tailEnd(const std::vector<std::vector<float>>& channels, float levelDb, int32_t paddingFrames);
// The same over `count` channels of lengths[c] frames from channels[c].
int32_t tailEnd(const float* const* channels, const std::size_t* lengths, std::size_t count, float levelDb,
                int32_t paddingFrames);

// Four band levels (mean square below 500 Hz, to 2 kHz, to 8 kHz, above) of
// one channel.
using BandLevels = std::array<float, 4>;

// Band levels of a robin's files over 60 .. 160 ms after their start, per file
// in stem order and per channel; a missing file gives one entry of zeros, two
// for a stereo stem. Throws what decoding a file's start throws.
std::vector<BandLevels> bandLevels(const PieceSound::Robin& robin, const drums::KitPiece& piece);
// The levels averaged over every channel of the loaded files; zero when none.
BandLevels meanBandLevels(const PieceSound::Robin& robin, const drums::KitPiece& piece);
// The same from the robin's band levels as bandLevels gave them.
BandLevels meanBandLevels(const PieceSound::Robin& robin, const drums::KitPiece& piece,
                          const std::vector<BandLevels>& levels);

// Energy per hop of a decaying signal and its smoothed form.
struct Envelope
{
    std::vector<double> energies;
    std::vector<double> smoothed;

    // smoothed[k] (k = 0 .. n) = the sum of the energies of the hops around k,
    // over windowFrames / (2 x hopFrames) hops on either side, divided by
    // windowFrames.
    void smooth(int32_t windowFrames, int32_t hopFrames);
};
} // namespace halvek::sampler
