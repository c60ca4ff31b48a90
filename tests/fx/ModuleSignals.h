/*
 * Header-only helpers for testing a module from end to end: make a stereo signal, prepare a
 * module, run the signal through it in blocks and measure the result. The generators, prepared()
 * and the measurements share no state, and the time-based ones assume testRate.
 */
#pragma once

// Signals, runners and measurements shared by the effect-module tests.
#include "fx/Module.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace halvek::fxtest
{
constexpr double testRate = 48000.0;

struct Stereo
{
    std::vector<float> left, right;
};

// Both channels carry the same wave, starting at phase zero. At 1000 Hz one cycle takes 48
// samples.
inline Stereo sine(int n, double frequency, double amplitude)
{
    Stereo s{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i)
        s.left[static_cast<std::size_t>(i)] = s.right[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * i / testRate));
    return s;
}

inline Stereo noise(int n, float amplitude, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    Stereo s{std::vector<float>(static_cast<std::size_t>(n)), std::vector<float>(static_cast<std::size_t>(n))};
    for (int i = 0; i < n; ++i)
    {
        s.left[static_cast<std::size_t>(i)] = dist(rng);
        s.right[static_cast<std::size_t>(i)] = dist(rng);
    }
    return s;
}

// Runs a signal through in engine-sized blocks, the way the engine calls modules;
// right may be null.
inline void render(fx::Module& m, float* left, float* right, int n, int block = 256)
{
    // A null right pointer is passed on as null for each block, never offset. With n = 600 and
    // block = 256 the pieces are 256, 256 and 88.
    for (int offset = 0; offset < n; offset += block)
        fx::runModule(m, {}, left + offset, right != nullptr ? right + offset : nullptr, std::min(block, n - offset));
}

inline Stereo render(fx::Module& m, Stereo s, int block = 256)
{
    render(m, s.left.data(), s.right.data(), static_cast<int>(s.left.size()), block);
    return s;
}

// A module with the given parameters, prepared at the test rate.
template <typename M>
std::unique_ptr<M> prepared(std::initializer_list<std::pair<int, float>> values = {}, int maxBlock = 512)
{
    auto m = std::make_unique<M>();
    for (auto [index, value] : values)
        m->setParameter(index, value);
    // The values are already set, so the first block jumps straight to them.
    m->pendingReset = true;
    m->prepare(testRate, maxBlock);
    return m;
}

// Start from a later index to leave out a settling phase. Gives 0 when from is past the end; a NaN
// sample is passed over because std::max keeps p.
inline float peak(const std::vector<float>& v, std::size_t from = 0)
{
    float p = 0.0f;
    for (std::size_t i = from; i < v.size(); ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

inline double db(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// The lag (0 .. maxLag) at which out best matches in, past the first 4000 samples.
inline int bestLag(const std::vector<float>& in, const std::vector<float>& out, int maxLag)
{
    // The score is a plain sum of products, so an inverted copy does not count as a match. The
    // strict comparison keeps the smallest lag on a tie, and an out of 4000 samples or fewer gives
    // 0. in must be at least as long as out.
    int best = 0;
    double bestScore = -1e300;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double score = 0.0;
        for (std::size_t i = 4000; i + static_cast<std::size_t>(lag) < out.size(); ++i)
            score += static_cast<double>(in[i]) * out[i + static_cast<std::size_t>(lag)];
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}
} // namespace halvek::fxtest
