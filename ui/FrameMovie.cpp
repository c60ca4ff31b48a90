/*
 * Plays a block of encoded still images by decoding a few frames ahead on a second thread. The
 * message thread publishes the wanted frame and the target size under the lock and wakes the
 * decoder, which fills the decoded map and reports the wanted frame through the asynchronous
 * update. The play clock picks the frame by elapsed time, so late decoding skips frames and does
 * not slow the movie. The target size comes from paint; until the first paint, frames are decoded
 * at their own size.
 */
#include "ui/FrameMovie.h"

#include "ui/ImageDecoding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace halvek
{
namespace
{
constexpr std::size_t headerSize = 20;
constexpr int lookAhead = 4;

std::uint32_t readU32(const juce::uint8* p)
{
    // Assembled byte by byte, lowest first, so neither alignment nor the machine's byte order
    // matters: 01 02 00 00 gives 1 + 2 * 256 = 513.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

int clampedInt(std::uint32_t v)
{
    return static_cast<int>(std::min<std::uint32_t>(v, 0x7fffffff));
}

// The image scaled uniformly to cover the target size, centred, the overflow cropped.
juce::Image coverScaled(const juce::Image& source, int w, int h)
{
    juce::Image out(juce::Image::RGB, w, h, true, juce::SoftwareImageType());
    juce::Graphics g(out);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    const auto placement =
        juce::RectanglePlacement(juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
    g.drawImageTransformed(source, placement.getTransformToFit(source.getBounds().toFloat(),
                                                               juce::Rectangle<float>(0.0f, 0.0f, (float)w, (float)h)));
    return out;
}
} // namespace

FrameMovie::FrameMovie(const void* bytes, std::size_t byteCount)
    : data(static_cast<const juce::uint8*>(bytes)), size(byteCount)
{
    setInterceptsMouseClicks(false, false);
    if (data == nullptr || size < headerSize || std::memcmp(data, "HMV1", 4) != 0)
        return;
    const auto count = readU32(data + 4);
    // At least 1, because the play clock divides by it.
    fps = std::max(1.0, static_cast<double>(readU32(data + 8)));
    width = clampedInt(readU32(data + 12));
    height = clampedInt(readU32(data + 16));
    // In 64 bits: a count near 2^30 must not wrap round to a small size.
    frames = headerSize + 4 * static_cast<std::uint64_t>(count) <= size ? clampedInt(count) : 0;
    // The window arithmetic takes a remainder by frames, so the decoder must not run with frames
    // at 0. The thread starts last, when the fields it reads are set.
    if (frames > 0 && width > 0 && height > 0)
        decoder = std::thread([this] { decodeLoop(); });
}

FrameMovie::~FrameMovie()
{
    stopTimer();
    {
        // Set under the lock so the decoder cannot miss it between testing its wait condition and
        // going to sleep.
        const std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (decoder.joinable())
        decoder.join();
    // Only after the join, since the decoder can trigger an update until it ends.
    cancelPendingUpdate();
}

bool FrameMovie::inWindow(int frame) const
{
    for (int i = 0; i < lookAhead; ++i)
    {
        // With 10 frames and frame 8 wanted, a looping movie covers 8, 9, 0, 1; otherwise the
        // window stops at the end and covers 8 and 9.
        const int f = loopForDecoder ? (wantedFrame + i) % frames : std::min(wantedFrame + i, frames - 1);
        if (f == frame)
            return true;
    }
    return false;
}

int FrameMovie::nextToDecode() const
{
    // Nearest first, so the frame wanted now is decoded before those ahead of it.
    for (int i = 0; i < lookAhead; ++i)
    {
        const int f = loopForDecoder ? (wantedFrame + i) % frames : std::min(wantedFrame + i, frames - 1);
        if (decoded.count(f) == 0)
            return f;
    }
    return -1;
}

bool FrameMovie::locate(int frame)
{
    // Records vary in length, so each is found from the end of the one before, and the index grows
    // only as far as asked. A first record of 100 bytes has its length at 20 and its image at 24,
    // and the next record starts at 124.
    while (! indexComplete && static_cast<int>(frameIndex.size()) <= frame)
    {
        const std::size_t start =
            frameIndex.empty() ? headerSize
                               : static_cast<std::size_t>(frameIndex.back().bytes - data) + frameIndex.back().length;
        if (size - start < 4)
        {
            indexComplete = true;
            break;
        }
        const std::size_t length = readU32(data + start);
        // Compared by subtraction so that a huge length cannot overflow a sum. A cut-off record
        // ends the index for good, and later frames count as not found.
        if (size - start - 4 < length)
        {
            indexComplete = true;
            break;
        }
        frameIndex.push_back({data + start + 4, length});
    }
    return frame < static_cast<int>(frameIndex.size());
}

void FrameMovie::decodeLoop()
{
    for (;;)
    {
        int frame = -1, w = 0, h = 0;
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [this, &frame] { return stopping || (frame = nextToDecode()) >= 0; });
            if (stopping)
                return;
            // The size is copied so that decoding and scaling run without the lock and never hold
            // up the message thread; it is compared again before the result is stored.
            w = targetWidth;
            h = targetHeight;
        }

        juce::Image frameImage;
        if (locate(frame))
            frameImage = decodeImageWic(frameIndex[(std::size_t)frame].bytes, frameIndex[(std::size_t)frame].length);
        if (frameImage.isValid() && w > 0 && h > 0 && (frameImage.getWidth() != w || frameImage.getHeight() != h))
            frameImage = coverScaled(frameImage, w, h);

        bool wanted = false;
        {
            const std::lock_guard<std::mutex> guard(lock);
            // Made for a size the screen no longer has: decoded again at the new one.
            if (w != targetWidth || h != targetHeight)
                continue;
            for (auto it = decoded.begin(); it != decoded.end();)
                it = inWindow(it->first) ? std::next(it) : decoded.erase(it);
            // An invalid image is stored too: it marks the frame as done, so it is not tried again
            // at once and playback can move past it.
            decoded[frame] = frameImage;
            wanted = frame == wantedFrame;
        }
        if (wanted)
            triggerAsyncUpdate();
    }
}

void FrameMovie::showFrame(int frame)
{
    juce::Image found;
    bool have = false;
    {
        const std::lock_guard<std::mutex> guard(lock);
        wantedFrame = frame;
        // The public loop flag is not under the lock, so the decoder gets its own copy.
        loopForDecoder = loop;
        if (const auto it = decoded.find(frame); it != decoded.end())
        {
            found = it->second;
            have = true;
        }
    }
    wake.notify_all();
    if (! have)
    {
        // The old image stays on screen. The asynchronous update runs on this same thread, so it
        // cannot come between the lookup and this line.
        pendingFrame = frame;
        return;
    }
    pendingFrame = -1;
    shown = frame;
    // A frame that did not decode leaves the previous one on screen.
    if (found.isValid())
        image = found;
    repaint();
}

void FrameMovie::restart()
{
    elapsed = 0.0;
    loops = 0;
    lastTickMs = clock();
    showFrame(0);
    startTimerHz(60);
}

void FrameMovie::handleAsyncUpdate()
{
    if (pendingFrame >= 0)
        showFrame(pendingFrame);
}

void FrameMovie::timerCallback()
{
    const double now = clock();
    // A stalled message thread skips at most two frame periods.
    const double dt = std::min(now - lastTickMs, 2000.0 / fps);
    lastTickMs = now;
    elapsed += dt;
    int frame = static_cast<int>(elapsed * fps / 1000.0);
    if (loop && frames > 0 && frame >= frames)
    {
        // The remainder carries over so the loop keeps time: 48 frames at 24 per second last 2000
        // ms, and 2010 ms becomes 10 ms, frame 0.
        elapsed = std::fmod(elapsed, frames / fps * 1000.0);
        ++loops;
        frame = static_cast<int>(elapsed * fps / 1000.0);
    }
    if (frame < frames)
    {
        if (frame != shown)
            showFrame(frame);
        return;
    }
    // Reached past the last frame without looping, and on the first tick of a movie with no
    // frames. The timer stops before the callback, so onFinished may call restart.
    stopTimer();
    if (onFinished)
        onFinished();
}

void FrameMovie::paint(juce::Graphics& g)
{
    const float k = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int pw = juce::roundToInt(static_cast<float>(getWidth()) * k);
    const int ph = juce::roundToInt(static_cast<float>(getHeight()) * k);
    if (pw > 0 && ph > 0)
    {
        bool changed = false;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (pw != targetWidth || ph != targetHeight)
            {
                // Images made for the old size are dropped; a component 200 wide at scale 1.5 now
                // needs them 300 wide.
                targetWidth = pw;
                targetHeight = ph;
                decoded.clear();
                changed = true;
            }
        }
        if (changed)
            wake.notify_all();
    }

    if (! image.isValid())
        return;
    const juce::Graphics::ScopedSaveState saved(g);
    juce::Path clip;
    clip.addRoundedRectangle(getLocalBounds().toFloat(), cornerRadius);
    g.reduceClipRegion(clip);
    if (image.getWidth() == pw && image.getHeight() == ph)
    {
        // The image already has the device size, so scaling by 1 / k cancels the context's scale
        // and pixels map one to one; costly resampling would gain nothing.
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        g.drawImageTransformed(image, juce::AffineTransform::scale(1.0f / k));
    }
    else
    {
        g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
        g.drawImage(image, getLocalBounds().toFloat(),
                    juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
    }
}
} // namespace halvek
