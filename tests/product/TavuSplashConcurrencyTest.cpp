#include "product/TavuSplash.h"
#include "ui/MovieFixture.h"

#include "support/MessagePump.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tavu::test
{
namespace
{
using halvek::test::MovieBytes;

// Layouts in quick succession each start a shadow worker after joining the last; a splash destroyed while its
// worker blurs and its movie decodes waits for both.
TEST(TavuSplashConcurrency, QuickLayoutsAndDestructionWhileTheWorkersRunEndCleanly)
{
    juce::MessageManager::getInstance();
    halvek::test::TempDir dir;
    const juce::File file(juce::String(dir.path().string()) + "/welcome.hmovie");
    const auto bytes = MovieBytes::of(4, 640, 360).build();
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
    for (int round = 0; round < 5; ++round)
    {
        auto splash = std::make_unique<TavuSplash>(TavuSplash::firstLoad, file);
        // Frames asked for by hand: the framework's timer thread would outlive the suite.
        splash->movie().showFrame(round % 4);
        for (int i = 0; i < 6; ++i)
        {
            splash->setSize(1200 + 40 * i, 700 + 20 * round);
            halvek::test::paintedImage(*splash);
            halvek::test::pumpMessages(round % 2);
        }
        if (round == 4)
        {
            ASSERT_TRUE(halvek::test::pumpUntil([&] { return splash->shadow().isValid(); }, 5000));
            EXPECT_EQ(splash->shadow().getWidth(), (1200 + 40 * 5) / 4);
        }
        splash.reset();
    }
}
} // namespace
} // namespace tavu::test
