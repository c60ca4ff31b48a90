#include "fx/reverb/RealFft.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace halvek::fx
{
TEST(RealFft, TransformsAndReturnsEverySize)
{
    for (const int n : {128, 512, 2048, 8192, 32768})
    {
        SCOPED_TRACE(n);
        const RealFft& fft = RealFft::forSize(n);
        EXPECT_EQ(&fft, &RealFft::forSize(n));
        EXPECT_EQ(fft.spectrumFloats() % 16, 0);
        EXPECT_GE(fft.spectrumFloats(), 2 * fft.bins());

        // A cosine in bin 5 of amplitude 1 shows as n / 2 there and nothing elsewhere.
        const auto size = static_cast<float>(n);
        AlignedFloats time(static_cast<std::size_t>(n));
        AlignedFloats spectrum(static_cast<std::size_t>(fft.spectrumFloats()));
        for (int i = 0; i < n; ++i)
            time[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(2.0 * M_PI * 5.0 * i / n));
        fft.forward(time.data(), spectrum.data());
        for (int k = 0; k < fft.bins(); ++k)
        {
            const float re = spectrum[static_cast<std::size_t>(2 * k)];
            const float im = spectrum[static_cast<std::size_t>(2 * k + 1)];
            ASSERT_NEAR(re, k == 5 ? size / 2.0f : 0.0f, 1e-3f * size) << k;
            ASSERT_NEAR(im, 0.0f, 1e-3f * size) << k;
        }

        // The round trip scales by n.
        AlignedFloats back(static_cast<std::size_t>(n));
        fft.inverse(spectrum.data(), back.data());
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(back[static_cast<std::size_t>(i)] / size, time[static_cast<std::size_t>(i)], 1e-5f) << i;
    }
}

TEST(RealFftConcurrency, PlansAreMadeOnceWhateverThreadAsks)
{
    // Sizes nobody else in this program plans, asked for from many threads at once.
    constexpr int threads = 8;
    std::vector<const RealFft*> seen(threads * 2);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [t, &seen]
            {
                seen[static_cast<std::size_t>(2 * t)] = &RealFft::forSize(64);
                seen[static_cast<std::size_t>(2 * t + 1)] = &RealFft::forSize(256);
                AlignedFloats time(64), spectrum(static_cast<std::size_t>(RealFft::forSize(64).spectrumFloats()));
                time[1] = 1.0f;
                RealFft::forSize(64).forward(time.data(), spectrum.data());
            });
    for (auto& w : workers)
        w.join();
    for (int t = 1; t < threads; ++t)
    {
        EXPECT_EQ(seen[static_cast<std::size_t>(2 * t)], seen[0]);
        EXPECT_EQ(seen[static_cast<std::size_t>(2 * t + 1)], seen[1]);
    }
}

TEST(RealFftConcurrency, TransformsArePlannedWhileAnotherUserOfTheLibraryPlansItsOwn)
{
    // A host that loads the plug-in may plan transforms with the same FFTW library, on a thread of its own and
    // without any lock of ours, all the while the plug-in prepares its reverbs.
    std::atomic<bool> stop{false};
    std::thread host(
        [&stop]
        {
            float* time = fftwf_alloc_real(1 << 15);
            fftwf_complex* bins = fftwf_alloc_complex((1 << 14) + 1);
            for (unsigned k = 0; ! stop.load(); ++k)
            {
                const int n = 1 << (6 + k % 10);
                fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, time, bins, FFTW_ESTIMATE);
                fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, bins, time, FFTW_ESTIMATE);
                fftwf_destroy_plan(forward);
                fftwf_destroy_plan(inverse);
            }
            fftwf_free(time);
            fftwf_free(bins);
        });
    // Every size from 16 to 2^21, each planned here as it is first asked for; an impulse comes back from each.
    for (int n = 16; n <= (1 << 21); n *= 2)
    {
        SCOPED_TRACE(n);
        const RealFft& fft = RealFft::forSize(n);
        AlignedFloats time(static_cast<std::size_t>(n)), back(static_cast<std::size_t>(n));
        AlignedFloats spectrum(static_cast<std::size_t>(fft.spectrumFloats()));
        time[3] = 1.0f;
        fft.forward(time.data(), spectrum.data());
        fft.inverse(spectrum.data(), back.data());
        EXPECT_NEAR(back[3] / static_cast<float>(n), 1.0f, 1e-4f);
        EXPECT_NEAR(back[4] / static_cast<float>(n), 0.0f, 1e-4f);
    }
    stop = true;
    host.join();
}
} // namespace halvek::fx
