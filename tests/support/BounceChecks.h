#pragma once

// The checks that one session bounces to the same samples, shared by the processor's timeline tests and the
// plug-in's: whatever ran before the transport started, and at any block size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace halvek::test
{
// The largest difference between two renders (channels of samples), in dB of full scale; -400 when they agree.
template <typename Channels> double worstDifferenceDb(const Channels& a, const Channels& b)
{
    double worst = 0.0;
    for (std::size_t c = 0; c < std::min(a.size(), b.size()); ++c)
        for (std::size_t i = 0; i < std::min(a[c].size(), b[c].size()); ++i)
            worst = std::max(worst, std::abs(static_cast<double>(a[c][i]) - static_cast<double>(b[c][i])));
    return worst > 0.0 ? 20.0 * std::log10(worst) : -400.0;
}

// bounce(block, preRoll) renders the session in blocks of `block` samples after `preRoll` samples with the transport
// stopped. At 64, 256 and 1024 samples a block, the bounces after 300 and 1000 samples are the one with none, sample
// for sample, and that one lies within -120 dBFS of the reference (a bounce at another block size): gains that run
// on from each segment's start round differently. Gives the largest difference across block sizes, in dBFS.
template <typename Channels, typename Bounce> double expectBouncesAgree(const Channels& reference, Bounce&& bounce)
{
    double worstAcross = -400.0;
    for (const int block : {64, 256, 1024})
    {
        const Channels first = bounce(block, 0);
        const double across = worstDifferenceDb(first, reference);
        worstAcross = std::max(worstAcross, across);
        EXPECT_LE(across, -120.0) << "blocks of " << block;
        for (const int preRoll : {300, 1000})
        {
            const Channels again = bounce(block, preRoll);
            EXPECT_TRUE(again == first) << "blocks of " << block << ", " << preRoll
                                        << " samples before the transport started: differs by up to "
                                        << worstDifferenceDb(again, first) << " dBFS";
        }
    }
    return worstAcross;
}
} // namespace halvek::test
