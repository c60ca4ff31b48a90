#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace halvek
{
// A short movie of still images ("HMV1": frame count, frames per second, width and height, then the frames, each
// a 4-byte length and one encoded image), played from a block of bytes that the owner keeps alive longer than
// the movie. A thread of its own decodes the frame on screen and the three after it, scaled to the component's
// size in device pixels; a 60 Hz timer advances the play clock and shows a frame as soon as it is decoded.
// Thread contract: the component, its timer and its asynchronous update run on the message thread; the decoder
// thread shares only the members under its lock and reports through the asynchronous update.
class FrameMovie : public juce::Component, public juce::Timer, public juce::AsyncUpdater
{
public:
    // Reads the header; starts the decoder only for a movie with frames, a width and a height.
    FrameMovie(const void* data, std::size_t size);
    // Stops and joins the decoder (waiting for a frame it is decoding).
    ~FrameMovie() override;

    FrameMovie(const FrameMovie&) = delete;
    FrameMovie& operator=(const FrameMovie&) = delete;

    // Asks for exactly this frame: shown at once when decoded, else as soon as the decoder delivers it.
    void showFrame(int frame);
    // Plays from the start: the clock and the loop count at 0, frame 0 asked for, the timer at 60 Hz.
    void restart();

    void paint(juce::Graphics& g) override;
    void timerCallback() override;
    void handleAsyncUpdate() override;

    // Set by the owner before playing.
    float cornerRadius = 0.0f;
    bool loop = false;
    std::function<void()> onFinished;
    // High-resolution milliseconds; tests replace it.
    std::function<double()> clock = [] { return juce::Time::getMillisecondCounterHiRes(); };

    int frameCount() const { return frames; }
    int frameWidth() const { return width; }
    int frameHeight() const { return height; }
    double framesPerSecond() const { return fps; }
    bool hasDecoder() const { return decoder.joinable(); }
    // The frame whose image is on screen (-1 before the first) and the image itself.
    int shownFrame() const { return shown; }
    const juce::Image& currentImage() const { return image; }
    double elapsedMs() const { return elapsed; }
    int loopCount() const { return loops; }

private:
    struct FrameRecord
    {
        const juce::uint8* bytes;
        std::size_t length;
    };

    void decodeLoop();
    // The first frame of the look-ahead window not decoded yet; -1 when all are. Under the lock.
    int nextToDecode() const;
    bool inWindow(int frame) const;
    // Locates frame records up to the frame (decoder thread only); true when the frame's record is whole.
    bool locate(int frame);

    const juce::uint8* data;
    std::size_t size;
    int frames = 0;
    double fps = 24.0;
    int width = 0, height = 0;

    // Decoder thread only.
    std::vector<FrameRecord> frameIndex;
    bool indexComplete = false;

    // Message thread only.
    double elapsed = 0.0, lastTickMs = 0.0;
    int shown = -1;
    int loops = 0;
    int pendingFrame = -1;
    juce::Image image;

    // Shared with the decoder.
    mutable std::mutex lock;
    std::condition_variable wake;
    std::map<int, juce::Image> decoded;
    int wantedFrame = 0;
    int targetWidth = 0, targetHeight = 0;
    bool loopForDecoder = false;
    bool stopping = false;

    std::thread decoder;
};
} // namespace halvek
