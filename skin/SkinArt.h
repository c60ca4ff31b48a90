#pragma once

#include "skin/Skin.h"
#include "ui/ImageDecoding.h"

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Decoding a skin's images into frame strips, in parallel and off the message thread.
namespace halvek::drums::skin
{
// One image to decode: where its picture comes from, how its frames lie, and where the strip goes.
struct ArtJob
{
    juce::File file;
    juce::Image image; // used in place of the file when valid
    int frames = 1;
    bool horizontal = false;
    std::shared_ptr<DecodedArt> art;
};

// The frames of a picture stacked top to bottom in an ARGB software image: f frames of width / f (horizontal) or
// height / f (vertical) each; a remainder is dropped, and a frame of no size gives an invalid image. A vertical
// ARGB software strip of exactly f frames comes back as it is. Any thread.
juce::Image frameStrip(const juce::Image& picture, int frames, bool horizontal);

// The picture of an image file or kit-file member (PNG or JPEG), alpha kept, through the program's guarded
// decoder; when it cannot be read, an invalid image and the problem: "unreadable picture <full path> (<why>)".
DecodedImage decodeArtFile(const juce::File& file);

// The job's strip, decoded now when its art is not ready; the art's lock is held meanwhile. A picture that cannot
// be read leaves an invalid strip and its problem in the art. Any thread.
juce::Image preparedImage(const ArtJob& job);
juce::Image preparedImage(const SkinImage& image);

// True when the art is decoded and nobody holds its lock; never waits.
bool artReady(DecodedArt& art);

// Drops the decoded picture when it is ready, unless another thread holds the art (it is being decoded). Never waits.
void releaseIfReady(DecodedArt& art);

// Jobs for the named images whose art is not ready or is being decoded elsewhere.
std::vector<ArtJob> artJobsFor(const Skin& skin, const std::set<std::string>& names);

// Runs the jobs on the calling thread and up to (hardware threads - 1) helpers, which run below normal priority
// when lowPriority is set, and returns when all are done. A helper that cannot start leaves its share to the
// others. Jobs not yet begun are skipped once `stop` is set.
void runArtJobs(std::vector<ArtJob> jobs, bool lowPriority, const std::atomic<bool>* stop = nullptr);
} // namespace halvek::drums::skin
