/*
 * Carries control values into the running sound engine in two passes. One pushes the general
 * settings and rebuilds velocity curves, the other applies automation slots to the mixer's buses,
 * returns and pieces. Both remember what they last applied, so an unchanged curve is not rebuilt
 * and an unchanged slot does not overwrite a value set elsewhere. Curve amounts for pieces take an
 * extra step: want() leaves them in atomics, and a later settings push picks up the latest one.
 */
#include "kithost/EngineFeeds.h"

#include "engine/Engine.h"
#include "engine/SamplePlayer.h"
#include "kits/KitModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvek::drums
{
namespace
{
// Enough where a value stands alone and does not announce other data to the reading thread.
constexpr auto relaxed = std::memory_order_relaxed;

// The straight table: every velocity maps to itself.
void identity(sampler::VelocityTable& table) noexcept
{
    for (int v = 0; v < 128; ++v)
        table.table[static_cast<std::size_t>(v)] = v;
}

// Levels of -60 dB and below become minus infinity, which is true silence; -59.9 passes unchanged.
float levelOf(float value) noexcept
{
    return value <= -60.0f ? -std::numeric_limits<float>::infinity() : value;
}
} // namespace

// Negative counts are treated as 0. The atomic array still gets one element then, while count
// stays 0 and keeps every index out of bounds for want() and wanted().
CurveFeed::CurveFeed(int pieceCount)
    : pushed(static_cast<std::size_t>(std::max(0, pieceCount)), none), count(std::max(0, pieceCount)),
      wants(std::make_unique<std::atomic<std::int32_t>[]>(static_cast<std::size_t>(std::max(1, pieceCount))))
{
    for (int p = 0; p < std::max(1, count); ++p)
        wants[static_cast<std::size_t>(p)].store(none, relaxed);
    // A fresh kit's tables are straight, so only amounts other than none need building at first.
}

// Only stores the amount, without building a table. Several calls between two pushes leave just
// the last one to be built, and an unknown piece is ignored.
void CurveFeed::want(int piece, std::int32_t amount) noexcept
{
    if (piece >= 0 && piece < count)
        wants[static_cast<std::size_t>(piece)].store(amount, relaxed);
}

std::int32_t CurveFeed::wanted(int piece) const noexcept
{
    return piece >= 0 && piece < count ? wants[static_cast<std::size_t>(piece)].load(relaxed) : none;
}

void pushEngineSettings(sampler::Engine& engine, CurveFeed& curves, const EngineSettings& s,
                        bool parametersTaken) noexcept
{
    auto& player = engine.samplePlayer();
    auto& notes = player.noteContext();
    notes.tempo.exchange(static_cast<float>(s.tempo));
    notes.alternate.exchange(s.alternate);
    notes.doubleKick.exchange(s.doubleKick);
    notes.humanize.exchange(s.humanize);
    notes.aftertouch.exchange(s.aftertouch);
    player.fades.exchange(s.fades);
    notes.doubleKickWindowMs.exchange(s.doubleKickSpeedMs);
    notes.hihatController.exchange(s.hihatController);
    notes.invertController.exchange(s.invertController);

    const auto& kit = engine.kitModel();
    // While parametersTaken is false the piece curves are left alone and pushed is not updated, so
    // a changed amount is still noticed on a later call. The smaller of the two piece counts
    // bounds the loop, as the feed and the current kit may differ in size.
    if (parametersTaken)
        for (int p = 0; p < std::min(curves.pieces(), static_cast<int>(kit.pieces.size())); ++p)
        {
            const std::int32_t want = curves.wanted(p);
            auto& last = curves.pushed[static_cast<std::size_t>(p)];
            if (want == last)
                continue;
            last = want;
            const int slot = notes.pieceCurveSlot(p);
            if (slot >= 0)
                notes.curveTable(slot).build(want == CurveFeed::none ? 0 : want);
        }

    // The pedal curve does not wait for parametersTaken. Its none value turns the curve amount to
    // 0 and restores the straight table, whereas a piece's none builds its table with amount 0.
    if (s.pedalCurve != curves.pedalPushed)
    {
        curves.pedalPushed = s.pedalCurve;
        const bool on = s.pedalCurve != CurveFeed::none;
        notes.pedalCurve.exchange(on ? s.pedalCurve : 0);
        const int slot = notes.pedalCurveSlot();
        if (slot >= 0)
        {
            if (on)
                notes.curveTable(slot).build(s.pedalCurve);
            else
                identity(notes.curveTable(slot));
        }
    }

    engine.setQualities(s.playQuality, s.bounceQuality, s.nonRealtime);
    engine.metering.exchange(s.meterWatchers > 0);
}

void pushAutomation(sampler::Engine& engine, const AutomationFeed& feed) noexcept
{
    using mixer::ControlKind;
    using mixer::ControlScope;
    auto& mix = engine.mixState();
    // Send levels lie in rows of `returns` cells, one row per bus or piece: with 4 returns, send 1
    // of bus 2 is cell 2 * 4 + 1 = 9. The check on target.second keeps a send from landing in the
    // next row.
    const int buses = engine.busCount(), returns = engine.returnCount(), pieces = engine.pieceCount();
    // The shortest span sets the limit, so no slot is read past the end of another array.
    const auto slots = std::min({feed.targets.size(), feed.values.size(), feed.lastApplied.size(),
                                 static_cast<std::size_t>(AutomationFeed::slots)});
    for (std::size_t n = 0; n < slots; ++n)
    {
        const auto& target = feed.targets[n];
        if (! target.enabled)
            continue;
        const float a = feed.values[n];
        // Compares the normalised value, before any conversion. A disabled slot was skipped
        // without being recorded, so once enabled it applies a value that differs from the last
        // one used.
        if (a == feed.lastApplied[n])
            continue;
        feed.lastApplied[n] = a;
        // e is the control's own value, snapped to a legal step; f is the same number read as a
        // level, with the silence floor applied.
        const float e = target.range.snapToLegalValue(target.range.convertFrom0to1(a));
        const float f = levelOf(e);
        const int i = target.index;

        switch (target.scope)
        {
        case ControlScope::bus:
        {
            if (i < 0 || i >= buses)
                break;
            auto& bus = mix.buses[static_cast<std::size_t>(i)];
            if (target.kind == ControlKind::volume)
                bus.levelDb.store(f, relaxed);
            else if (target.kind == ControlKind::pan)
            {
                // An output code above stereoOutputs marks a mono output, where pan is left
                // untouched unless the target bypasses this check. A bus without a code counts as
                // stereo. Pan is stored with its sign reversed, so 0.3 becomes -0.3.
                const bool monoOutput = static_cast<std::size_t>(i) < feed.busOutputCodes.size() &&
                                        feed.busOutputCodes[static_cast<std::size_t>(i)] > feed.stereoOutputs;
                if (target.outputCheckBypassed || ! monoOutput)
                    bus.pan.store(-e, relaxed);
            }
            else if (target.kind == ControlKind::width)
                bus.width.store(std::clamp(e, 0.0f, 1.0f), relaxed);
            else if (target.kind == ControlKind::mute)
                bus.mute.store(e > 0.5f, relaxed);
            else if (target.kind == ControlKind::solo)
            {
                const bool solo = e > 0.5f;
                // The count moves only when the flag really flips; two solo-on values in a row add
                // 1, not 2.
                if (bus.solo.exchange(solo) != solo)
                    mix.soloedBuses.fetch_add(solo ? 1 : -1);
            }
            else if (target.kind == ControlKind::send && target.second >= 0 && target.second < returns)
                mix.busSendDb[static_cast<std::size_t>(i * returns + target.second)].store(f, relaxed);
            break;
        }
        case ControlScope::returnChannel:
        {
            if (i < 0 || i >= returns || i >= 4)
                break;
            const auto r = static_cast<std::size_t>(i);
            // A return has no mute flag here: muting sets its level to minus infinity. Volume
            // moves are therefore held back while it is muted, or they would make it audible
            // again.
            const bool muted = r < feed.returnMuted.size() && feed.returnMuted[r] != 0;
            if (target.kind == ControlKind::volume && ! muted)
                mix.returnDb[r].store(f, relaxed);
            else if (target.kind == ControlKind::mute)
            {
                // Unmuting takes the level from the feed's copy, because the stored one was
                // overwritten by the mute. Without a copy the return comes back at 0 dB.
                const float copy = r < feed.returnVolumeDb.size() ? feed.returnVolumeDb[r] : 0.0f;
                mix.returnDb[r].store(e > 0.5f ? -std::numeric_limits<float>::infinity() : levelOf(copy), relaxed);
            }
            break;
        }
        case ControlScope::piece:
        {
            if (i < 0 || i >= pieces)
                break;
            // Pitch is rounded to hundredths before it is stored, so 1.237 becomes 1.24.
            auto& piece = mix.pieces[static_cast<std::size_t>(i)];
            if (target.kind == ControlKind::volume)
                piece.levelDb.store(f, relaxed);
            else if (target.kind == ControlKind::mute)
                piece.mute.store(e > 0.5f, relaxed);
            else if (target.kind == ControlKind::pitch)
                piece.pitch.store(static_cast<float>(std::round(static_cast<double>(e) * 100.0) / 100.0), relaxed);
            else if (target.kind == ControlKind::send && target.second >= 0 && target.second < returns)
                mix.pieceSendDb[static_cast<std::size_t>(i * returns + target.second)].store(f, relaxed);
            break;
        }
        case ControlScope::master:
            break;
        }
    }
}
} // namespace halvek::drums
