/*
 * Decodes skin pictures into vertical frame strips and spreads that work over several threads. The
 * Skin methods turn page or image names into jobs through artJobsFor, and runArtJobs lets the
 * caller and its helpers take jobs until none are left. Each job ends in preparedImage, which
 * fills the DecodedArt shared by all copies of a skin. That object's mutex guards its picture,
 * problem and ready flag; checks that must not wait only try the lock.
 */
#include "skin/SkinArt.h"

#include "platform/ThreadPriority.h"
#include "sampler/KitFile.h"
#include "skin/PageImages.h"

#include <algorithm>
#include <thread>

namespace halvek::drums::skin
{
juce::Image frameStrip(const juce::Image& picture, int frames, bool horizontal)
{
    if (! picture.isValid())
        return {};
    const int f = std::max(1, frames);
    // Integer division drops the remainder: a horizontal picture 605 wide with 6 frames gives
    // frames of 100, and the last 5 columns are unused.
    const int frameWidth = horizontal ? picture.getWidth() / f : picture.getWidth();
    const int frameHeight = horizontal ? picture.getHeight() : picture.getHeight() / f;
    if (frameWidth <= 0 || frameHeight <= 0)
        return {};
    // A picture already in the wanted form is returned without copying its pixels.
    if (! horizontal && picture.getHeight() == f * frameHeight && picture.getFormat() == juce::Image::ARGB &&
        dynamic_cast<juce::SoftwareImageType*>(picture.getPixelData()->createType().get()) != nullptr)
        return picture;

    // Both sides are ARGB from here on, so one row length in bytes fits source and target.
    const auto source = picture.convertedToFormat(juce::Image::ARGB);
    juce::Image strip(juce::Image::ARGB, frameWidth, frameHeight * f, true, juce::SoftwareImageType());
    const juce::Image::BitmapData in(source, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData out(strip, juce::Image::BitmapData::writeOnly);
    const auto rowBytes = static_cast<std::size_t>(frameWidth) * static_cast<std::size_t>(out.pixelStride);
    for (int i = 0; i < f; ++i)
        for (int y = 0; y < frameHeight; ++y)
        {
            const int sx = horizontal ? i * frameWidth : 0;
            const int sy = horizontal ? y : i * frameHeight + y;
            std::memcpy(out.getPixelPointer(0, i * frameHeight + y), in.getPixelPointer(sx, sy), rowBytes);
        }
    return strip;
}

DecodedImage decodeArtFile(const juce::File& file)
{
    const auto path = file.getFullPathName();
    std::string why;
    auto decoded = DecodedImage{};
    // An empty block stands for both an empty file and a failed read, so the decoder only sees
    // real bytes.
    if (const auto bytes = sampler::readFileBlock(path); bytes.isEmpty())
        why = "an empty or unreadable file";
    else if (decoded = decodeImage(bytes.getData(), bytes.getSize()); ! decoded.problem.empty())
        why = decoded.problem;
    if (! why.empty())
        decoded.problem = "unreadable picture " + path.toStdString() + " (" + why + ")";
    return decoded;
}

juce::Image preparedImage(const ArtJob& job)
{
    if (job.art == nullptr)
        return {};
    // Held through the whole decode: a second thread asking for the same art waits and receives
    // the finished strip instead of decoding it again.
    const std::lock_guard lock(job.art->mutex);
    if (! job.art->ready)
    {
        auto decoded = job.image.isValid() ? DecodedImage{job.image, {}} : decodeArtFile(job.file);
        job.art->image = frameStrip(decoded.image, job.frames, job.horizontal);
        job.art->problem = std::move(decoded.problem);
        // Set after a failure too, so an unreadable file is not read again on each call while the
        // art stays ready.
        job.art->ready = true;
    }
    return job.art->image;
}

juce::Image preparedImage(const SkinImage& image)
{
    return preparedImage(ArtJob{image.file, image.image, image.frames, image.horizontal, image.art});
}

bool artReady(DecodedArt& art)
{
    const std::unique_lock lock(art.mutex, std::try_to_lock);
    // A lock held elsewhere counts as not ready. The worst outcome is an extra job, which waits in
    // preparedImage and finds the strip done.
    return lock.owns_lock() && art.ready;
}

void releaseIfReady(DecodedArt& art)
{
    const std::unique_lock lock(art.mutex, std::try_to_lock);
    if (lock.owns_lock() && art.ready)
        art.release();
}

std::vector<ArtJob> artJobsFor(const Skin& skin, const std::set<std::string>& names)
{
    std::vector<ArtJob> jobs;
    for (const auto& name : names)
    {
        const auto found = skin.images.find(name);
        if (found == skin.images.end() || found->second.art == nullptr || artReady(*found->second.art))
            continue;
        const auto& image = found->second;
        // The job shares ownership of the art and copies the rest, so it does not depend on the
        // skin staying alive.
        jobs.push_back({image.file, image.image, image.frames, image.horizontal, image.art});
    }
    return jobs;
}

void runArtJobs(std::vector<ArtJob> jobs, bool lowPriority, const std::atomic<bool>* stop)
{
    if (jobs.empty())
        return;
    std::atomic<std::size_t> next{0};
    const auto work = [&]
    {
        // Each index is handed out once, so no two threads take the same job. The counter may run
        // past the end, which just ends the loop.
        for (auto i = next.fetch_add(1); i < jobs.size(); i = next.fetch_add(1))
        {
            if (stop != nullptr && stop->load())
                return;
            preparedImage(jobs[i]);
        }
    };
    const unsigned hardware = std::thread::hardware_concurrency();
    // With 8 hardware threads and 3 jobs, 3 helpers start; an unknown thread count, reported as 0,
    // gives none and the caller does everything.
    const auto extra = std::min<std::size_t>(hardware < 2 ? 0 : hardware - 1, jobs.size());
    std::vector<std::thread> helpers;
    for (std::size_t t = 0; t < extra; ++t)
    {
        try
        {
            helpers.emplace_back(
                [&]
                {
                    // Set inside the helper, so the calling thread keeps its own priority.
                    if (lowPriority)
                        platform::setCurrentThreadPriority(platform::ThreadPriority::belowNormal);
                    work();
                });
        }
        catch (const std::system_error&)
        {
            break; // the calling thread and the helpers already running take the rest
        }
    }
    work();
    // The helpers use this call's local variables by reference, so they must end before it
    // returns.
    for (auto& helper : helpers)
        helper.join();
}

void Skin::preparePages(const std::vector<std::string>& pageIds, const std::atomic<bool>* stop) const
{
    // A set, so an image used by several pages becomes one job.
    std::set<std::string> names;
    for (const auto& id : pageIds)
        names.merge(pageImages(*this, id));
    runArtJobs(artJobsFor(*this, names), true, stop);
}

void Skin::prepareArt(const std::set<std::string>& names) const
{
    runArtJobs(artJobsFor(*this, names), true);
}

void Skin::releaseArt(const std::set<std::string>& kept) const
{
    for (const auto& [name, image] : images)
    {
        if (kept.count(name) == 0 && image.art != nullptr)
            releaseIfReady(*image.art);
    }
}
} // namespace halvek::drums::skin
