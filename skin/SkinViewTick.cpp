/*
 * Runs one step of the page and turns meter levels, hits and gain reduction into what the widgets
 * show. tickAt stores the time in lastTick, rebuilds an outdated page, passes new hits to
 * handleHit, advances the meter followers and then calls refresh. The order matters: hits must
 * reach the items of the current page, and the refresh code measures elapsed time from lastTick.
 * handleHit leaves times, brightness and a lit flag in the items, and refreshMeters later reads
 * them to set bar lengths, frames and playheads.
 */
#include "platform/FileNames.h"
#include "skin/SkinView.h"

#include "kithost/KitSurface.h"
#include "skin/SkinWidgets.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace halvek::drums::skin
{
namespace
{
bool listed(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

double decibels(float level)
{
    return level > 0.0f ? 20.0 * std::log10(static_cast<double>(level)) : -1000.0;
}

// A level's share of the meter's range, 0 .. 1.
double share(float level, const ValueRange& range)
{
    const double span = static_cast<double>(range.high) - static_cast<double>(range.low);
    // Equal ends would divide by zero, so such a range shows nothing. With a range of -60 to 0, a
    // level of 0.5 gives (-6.02 + 60) / 60, about 0.9.
    if (span == 0.0)
        return 0.0;
    return std::clamp((decibels(level) - range.low) / span, 0.0, 1.0);
}

// A channel's displayed level; 0 for a channel the follower does not have.
float levelOf(const MeterBallistics& follower, int channel)
{
    if (channel < 0 || channel >= follower.channels())
        return 0.0f;
    return follower.levels[static_cast<std::size_t>(channel)];
}

// Any mode other than "rms" reads the peak follower. The reference points into the tap, so it must
// not outlive it.
const MeterBallistics& followerOf(const MeterTap& tap, const Element& element)
{
    return element.mode == "rms" ? tap.rms : tap.peak;
}
} // namespace

void SkinView::tickAt(double nowMs)
{
    lastTick = nowMs;
    const bool held = mouseHeld && mouseHeld();
    const bool current = ! isCurrent || isCurrent();
    // A kit change during a mouse press or on a page that is not current is put off, not lost,
    // since the generations are compared again on each tick.
    const bool kitChanged = kitSurface.kitGeneration() != builtGeneration && ! held && current;
    if (kitSurface.grooveChangeCounter != grooveRequestsSeen)
    {
        // Storing the counter's latest value merges several requests between two ticks into one
        // page change.
        grooveRequestsSeen = kitSurface.grooveChangeCounter;
        goToPage("ui.page", "grooves");
    }
    const bool rebuild = pendingRebuild && ! held;
    // Unlike the other two reasons, a page change rebuilds even while the mouse is held. The test
    // follows goToPage so that a page chosen there can be built in this same tick.
    if (kitChanged || rebuild || stateValue("ui.page") != pageShown)
        buildPage();

    kitSurface.loadVariant();
    if (! unsettledArt.empty())
        collectArtProblems();

    kitSurface.poll();
    const auto& hits = kitSurface.hits();
    // hitConsumer and droppedHits are running totals, while hits holds just what is left after the
    // dropped ones. With 10 dropped, a consumer at 12 starts at index 2; one at 7 has missed three
    // hits, moves up to 10 and starts at index 0. Without this step the subtraction below could go
    // negative.
    kitSurface.hitConsumer = std::max(kitSurface.hitConsumer, kitSurface.droppedHits());
    for (auto i = static_cast<std::size_t>(kitSurface.hitConsumer - kitSurface.droppedHits()); i < hits.size(); ++i)
    {
        const auto& hit = hits[i];
        handleHit(hit.piece, hit.articulation, hit.event.velocity, nowMs);
        ++kitSurface.hitConsumer;
    }

    // Several items can share one tap. The set lets it through once, so its follower is not
    // advanced twice in a tick.
    std::set<MeterTap*> advanced;
    for (const auto& item : items)
        if (item->meter != nullptr && advanced.insert(item->meter.get()).second)
        {
            item->meter->update();
            item->meter->advance(nowMs);
        }

    refresh();
}

void SkinView::handleHit(const std::string& piece, const std::string& articulation, int velocity, double nowMs)
{
    for (const auto& item : items)
    {
        const auto& e = item->element;
        // The playhead also restarts for hits on other pieces when piecesPlayingWith lists them
        // for the zone's piece.
        if (e.type == "dropzone" && kitSurface.piecesPlayingWith(e.piece).count(piece) != 0)
            item->hitMs = nowMs;
        for (const auto& light : e.lights)
        {
            if (! listed(light.pieces, piece))
                continue;
            // An empty articulation list accepts every articulation.
            if (! light.articulations.empty() && ! listed(light.articulations, articulation))
                continue;
            float brightness = 1.0f;
            if (light.byVelocity)
            {
                // Velocity 127 gives full brightness, 64 about 0.62 and 0 still 0.35, so a soft
                // hit stays visible.
                const double v = std::clamp(velocity / 127.0, 0.0, 1.0);
                brightness = static_cast<float>(std::pow(v, 1.3) * 0.65 + 0.35);
            }
            // A softer hit never dims a light that is still on. The lit flag also covers a hit
            // that has not been shown yet, even when its hold time is over.
            if (item->lit || item->litUntil > nowMs)
                brightness = std::max(brightness, item->brightness);
            item->brightness = brightness;
            item->litUntil = std::max(item->litUntil, nowMs + light.holdMs);
            item->lit = true;
            // When several lights of an item match, the last one sets the frame, although the
            // brightest sets the brightness.
            item->lightFrame = light.frame;
        }
    }
}

// Returns the item's gain reduction as a share from 0 to 1, smoothed over time. It changes the
// item, so each call counts as a step from the previous one.
float SkinView::reduction(Item& item)
{
    const auto& e = item.element;
    float target = 0.0f;
    // Both values are negative when gain is reduced: -5 against a low end of -20 gives 0.25. A low
    // end of zero or above leaves the target at 0 and avoids dividing by zero.
    if (e.range.low < 0.0f)
        target = std::clamp(kitSurface.gainReduction(expandState(e.meter)) / e.range.low, 0.0f, 1.0f);
    // The step depends on elapsed time, not on the tick rate: after smoothMs about 63% of the gap
    // is closed. A negative stored time or a clock that went back jumps straight to the target.
    if (e.smoothMs > 0.0 && item.reductionMs >= 0.0 && item.reductionMs <= lastTick)
        item.reduction +=
            static_cast<float>(1.0 - std::exp(-(lastTick - item.reductionMs) / e.smoothMs)) * (target - item.reduction);
    else
        item.reduction = target;
    item.reductionMs = lastTick;
    return item.reduction;
}

void SkinView::refreshDropZone(Item& item, DropZone& zone)
{
    const auto& e = item.element;
    const int user = kitSurface.userPieceIndex(e.piece);
    const auto& samples = kitSurface.userSamples();
    // A negative user index wraps to a huge number here, so index may be used only when known is
    // true. A non-empty path below implies that.
    const auto index = static_cast<std::size_t>(user);
    const bool known = user >= 0 && index < samples.applied.size();
    const auto path = known ? samples.applied[index] : std::string();

    juce::String label;
    double progress = -1.0;
    std::vector<float> peaks;
    if (! path.empty())
    {
        label = juce::File::createFileWithoutCheckingPath(platform::shownText(path)).getFileName();
        const int frames = samples.frames[index];
        if (item.hitMs >= 0.0 && frames > 0)
        {
            const double elapsed = (lastTick - item.hitMs) / 1000.0;
            const double pitch = kitSurface.controlValue(platform::shownText(("piece:" + e.piece + ".pitch")));
            // Frames played so far over the total. At a rate of 48000, half a second at pitch 12
            // is 24000 * 2 frames, which is 0.5 of a 96000-frame sample.
            progress = kitSurface.userSampleRate(e.piece) * elapsed * std::pow(2.0, pitch / 12.0) / frames;
            if (progress >= 1.0)
                progress = -1.0;
        }
        peaks = samples.overview[index];
    }
    // DropZone's fields are plain members that do not repaint by themselves, so the comparison is
    // made here, before peaks is moved away.
    if (peaks == zone.peaks && label == zone.name && progress == zone.playhead)
        return;
    zone.peaks = std::move(peaks);
    zone.name = label;
    zone.playhead = progress;
    zone.repaint();
}

void SkinView::refreshMeters()
{
    for (const auto& item : items)
    {
        const auto& e = item->element;
        // An item without a widget fails each of the casts in this loop and is skipped at the
        // picture test.
        if (auto* zone = dynamic_cast<DropZone*>(item->widget.get()))
        {
            refreshDropZone(*item, *zone);
            continue;
        }
        if (auto* bar = dynamic_cast<BarMeter*>(item->widget.get()))
        {
            if (e.mode == "reduction")
            {
                const int length = e.orientation == "horizontal" ? e.size.x : e.size.y;
                bar->setLevels(static_cast<float>(std::lround(reduction(*item) * static_cast<float>(length))), -1.0f,
                               lastTick);
                continue;
            }
            const auto* tap = item->meter.get();
            const bool bound = tap != nullptr && tap->bound();
            const auto barOf = [&](float level)
            { return static_cast<float>(std::lround(e.size.y * share(level, e.range))); };
            // Channel -2 draws two bars, other negative values show the loudest channel, and a
            // channel the follower lacks falls back to channel 0.
            if (e.channel != -2)
            {
                float level = 0.0f;
                if (bound)
                {
                    const auto& follower = followerOf(*tap, e);
                    if (e.channel < 0)
                        for (int c = 0; c < follower.channels(); ++c)
                            level = std::max(level, levelOf(follower, c));
                    else
                        level = levelOf(follower, e.channel < follower.channels() ? e.channel : 0);
                }
                bar->setLevels(barOf(level), -1.0f, lastTick);
                continue;
            }
            float left = 0.0f, right = 0.0f;
            if (bound)
            {
                const auto& follower = followerOf(*tap, e);
                left = levelOf(follower, 0);
                // A mono follower feeds both bars.
                right = levelOf(follower, follower.channels() > 1 ? 1 : 0);
            }
            bar->setLevels(barOf(left), barOf(right), lastTick);
            continue;
        }

        auto* picture = dynamic_cast<SheetPicture*>(item->widget.get());
        if (picture == nullptr)
            continue;
        if (e.type == "meter" && e.mode == "reduction")
        {
            const int n = frameCount(item->image);
            // The last frame is n - 1: a reduction of 0.25 on 21 frames shows frame 5.
            picture->setFrame(static_cast<int>(std::lround(reduction(*item) * static_cast<float>(n - 1))));
        }
        else if (item->meter != nullptr)
        {
            const int n = frameCount(item->image);
            float level = 0.0f;
            if (item->meter->bound())
            {
                const auto& follower = followerOf(*item->meter, e);
                level = std::max(levelOf(follower, 0), levelOf(follower, 1));
            }
            const int frame =
                n < 2 || level <= 0.0f ? 0 : static_cast<int>(std::lround((n - 1) * share(level, e.range)));
            picture->setFrame(frame);
        }
        else if (! e.lights.empty())
        {
            // The flag gives each hit at least one display, even if its hold ended before this
            // refresh. Clearing it then leaves litUntil alone to keep the light on.
            if (item->lit || item->litUntil > lastTick)
            {
                picture->setBlend(e.frame, item->lightFrame, item->brightness);
                item->lit = false;
            }
            else
                picture->setFrame(e.frame);
        }
    }
}
} // namespace halvek::drums::skin
