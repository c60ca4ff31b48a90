/*
 * Feeds denormal samples to the IR reverb and to the FDN reverb in two setups, and checks that the
 * output is exactly zero and that the flush bits of the SSE control register come back unchanged.
 * Each module is built once and run twice, with the bits cleared and then set, so the result must
 * not depend on the caller's mode.
 */
#include "fx/modules/FdnReverb.h"
#include "fx/modules/IrReverb.h"

#include <gtest/gtest.h>

#include <vector>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace halvek::fx
{
#if defined(__SSE__)
// Both reverbs run with denormals flushed (inputs read as zero, results
// flushed) and leave the caller's floating-point mode as they found it.
TEST(ReverbDenormals, AreFlushedWhileRunningAndTheModeIsRestored)
{
    constexpr unsigned flushBits = 0x8040; // flush-to-zero, denormals-are-zero
    struct Case
    {
        const char* name;
        std::unique_ptr<Module> (*make)();
    };
    const Case cases[] = {
        {"ir",
         []
         {
             auto m = std::make_unique<IrReverb>();
             m->prepare(48000.0, 256);
             auto asset = std::make_shared<AudioAsset>();
             asset->channels.push_back({1.0f, 0.5f});
             m->setAsset(0, asset);
             m->setParameter(IrReverb::mix, 0.5f);
             return std::unique_ptr<Module>(std::move(m));
         }},
        {"short",
         []
         {
             auto m = std::make_unique<FdnReverb>();
             m->prepare(48000.0, 256);
             m->setParameter(FdnReverb::mix, 0.5f);
             return std::unique_ptr<Module>(std::move(m));
         }},
        {"long",
         []
         {
             auto m = std::make_unique<FdnReverb>();
             m->prepare(48000.0, 256);
             m->setParameter(FdnReverb::mode, 1.0f);
             m->setParameter(FdnReverb::mix, 0.5f);
             return std::unique_ptr<Module>(std::move(m));
         }},
    };
    const unsigned saved = _mm_getcsr();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto m = c.make();
        for (const unsigned mode : {saved & ~flushBits, saved | flushBits})
        {
            _mm_setcsr(mode);
            // Both values lie below the smallest normal float, about 1.18e-38, so they are
            // denormal and count as zero only where flushing is on.
            std::vector<float> left(256, 1e-39f), right(256, -2e-39f);
            runModule(*m, {}, left.data(), right.data(), 256);
            const unsigned after = _mm_getcsr();
            // The mode is put back before the checks: with denormals read as zero, a leftover
            // denormal would compare equal to 0 and pass unnoticed. The register has to be read
            // first, as this overwrites it.
            _mm_setcsr(saved);
            EXPECT_EQ(after & flushBits, mode & flushBits);
            for (std::size_t i = 0; i < left.size(); ++i)
            {
                ASSERT_EQ(left[i], 0.0f) << i;
                ASSERT_EQ(right[i], 0.0f) << i;
            }
        }
    }
}
#endif
} // namespace halvek::fx
