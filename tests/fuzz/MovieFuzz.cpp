// The welcome movie: its header, its frame records and the frames decoded and scaled as the splash shows them.
#include "FuzzInput.h"
#include "ui/FrameMovie.h"

namespace juce
{
// The framework's step of its message loop (the plug-in wrappers call it the same way).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

using namespace halvek;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const auto* messages = juce::MessageManager::getInstance();
    (void)messages;
    FrameMovie movie(data, size);
    fuzz::report(std::to_string(movie.frameCount()) + " frames");
    if (! movie.hasDecoder())
        return 0;
    movie.setSize(32, 18);
    juce::Image canvas(juce::Image::ARGB, 32, 18, true);
    {
        juce::Graphics g(canvas);
        movie.paintEntireComponent(g, true);
    }
    // The first frames, each waited for as the splash waits for them (a frame that never came would be a hang, which
    // the fuzzer's time limit reports).
    for (int frame = 0; frame < std::min(movie.frameCount(), 4); ++frame)
    {
        movie.showFrame(frame);
        const auto end = juce::Time::getMillisecondCounterHiRes() + 2000.0;
        while (movie.shownFrame() != frame && juce::Time::getMillisecondCounterHiRes() < end)
            if (! juce::dispatchNextMessageOnSystemQueue(true))
                juce::Thread::sleep(0);
    }
    return 0;
}
