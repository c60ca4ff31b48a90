#include "ui/FrameMovie.h"
#include "ui/MovieFixture.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace halvek::test
{
namespace
{
// Large frames keep the decoder busy while the message thread asks for frames, resizes and destroys the movie.
TEST(FrameMovieConcurrency, AskingResizingAndDestroyingWhileTheDecoderWorksEndsCleanly)
{
    juce::MessageManager::getInstance();
    const auto bytes = MovieBytes::of(6, 640, 360).build();
    for (int round = 0; round < 6; ++round)
    {
        auto movie = std::make_unique<FrameMovie>(bytes.getData(), bytes.getSize());
        movie->loop = true;
        for (int step = 0; step < 8; ++step)
        {
            movie->setSize(100 + 20 * step + round, 60 + 10 * step);
            paintedImage(*movie);
            movie->showFrame((step * 5 + round) % 6);
            pumpMessages(round % 2 == 0 ? 0 : 2);
        }
        // Destroyed while it is most likely decoding a frame.
        movie.reset();
    }
    FrameMovie idle(bytes.getData(), bytes.getSize());
    idle.setSize(50, 30);
    paintedImage(idle);
    idle.showFrame(0);
    ASSERT_TRUE(pumpUntil([&] { return idle.shownFrame() == 0; }, 10000));
    EXPECT_EQ(idle.currentImage().getWidth(), 50);
}
} // namespace
} // namespace halvek::test
