/*
 * Turns the kit's mixer values into ramped gains and mixes what the voices add into the bus and
 * return inputs down to the output channels. Once per block beginParameters reads the shared mix
 * state into targets, and acceptParameters or snapGains settles how the ramps take them up. A
 * chunk then goes through beginChunk, the voices' adding, mixOutputs and endChunk, in that order.
 * endChunk uses up the change event and notes silence, which the next acceptParameters uses to let
 * gains jump instead of ramp.
 */
#include "engine/MixerPass.h"

#include "engine/InsertGraph.h"
#include "kits/KitModel.h"
#include "platform/WideLoops.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace halvek::sampler
{
namespace
{
// The silence counters stop here, about 6.2 hours at 48 kHz, so the int count of an idle bus
// cannot wrap.
constexpr int silenceCap = 0x40000000;
// Minus 100 dB: a chunk counts as silent when no output channel reaches this.
constexpr float silenceThreshold = 1e-5f;
// Minus 120 dB: the output of a bus's inserts below this counts towards switching the bus off.
constexpr float outputQuiet = 1e-6f;

// Decibels to a linear factor: 20 dB gives 10 and -20 dB gives 0.1. Minus infinity means off and
// gives exactly 0; as it absorbs finite terms, one switched-off level silences a whole sum of
// levels.
float gainOf(float db) noexcept
{
    if (db == 0.0f)
        return 1.0f;
    if (std::isinf(db) && db < 0.0f)
        return 0.0f;
    return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0));
}

float peakOf(const float* samples, int n) noexcept
{
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

void addInto(float* target, const float* source, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        target[i] += source[i];
}
} // namespace

// Sizes buffers and gain tables once, so that the chunk calls only fill them. The input buffers
// hold chunkSize samples, which makes that the largest n a chunk may have.
MixerPass::MixerPass(const drums::KitModel& kit, double sampleRate, int chunkSize)
    : rate(sampleRate), chunk(chunkSize), numBuses(static_cast<int>(kit.buses.size())),
      numReturns(static_cast<int>(kit.returns.size())), numPieces(static_cast<int>(kit.pieces.size())), mix(kit)
{
    const auto chunkSamples = static_cast<std::size_t>(chunk);
    buses = std::vector<BusState>(static_cast<std::size_t>(numBuses));
    for (int b = 0; b < numBuses; ++b)
    {
        auto& bus = buses[static_cast<std::size_t>(b)];
        bus.stereo = kit.buses[static_cast<std::size_t>(b)].stereo;
        bus.in[0].assign(chunkSamples, 0.0f);
        bus.in[1].assign(chunkSamples, 0.0f);
    }
    returns = std::vector<ReturnState>(static_cast<std::size_t>(numReturns));
    for (auto& ret : returns)
        for (int side = 0; side < 2; ++side)
        {
            ret.in[side].assign(chunkSamples, 0.0f);
            ret.direct[side].assign(chunkSamples, 0.0f);
        }

    // Gains: microphones, piece sends, bus left/right/width, bus sends, returns, master.
    auto& g = mixGains;
    g.pieces = numPieces;
    g.buses = numBuses;
    g.sends = numReturns;
    // Pieces differ in their number of microphones, so each keeps the index of its first one:
    // pieces with 2, 3 and 1 stems start at 0, 2 and 5, and g.mics ends at 6.
    g.micStart.resize(static_cast<std::size_t>(numPieces));
    for (int p = 0; p < numPieces; ++p)
    {
        g.micStart[static_cast<std::size_t>(p)] = g.mics;
        g.mics += static_cast<int>(kit.pieces[static_cast<std::size_t>(p)].stems.size());
    }
    // With 6 microphones, 3 pieces, 4 buses and 2 returns this is 6 + 6 + 12 + 8 + 2 + 1 = 35. The
    // tables below share this one index space.
    const int total = g.mics + g.sends * g.pieces + 3 * g.buses + g.sends * g.buses + g.sends + 1;
    g.targets.assign(static_cast<std::size_t>(total), 0.0f);
    g.ramps.assign(static_cast<std::size_t>(total), fx::ParamRamp(0.0f));
    for (auto& ramp : g.ramps)
        ramp.prepare(rate);
    g.start.assign(static_cast<std::size_t>(total), 0.0f);
    g.slope.assign(static_cast<std::size_t>(total), 0.0f);
    g.held.assign(static_cast<std::size_t>(total), 0.0f);
    // Gains start out as moving, so startChunkRamps looks at each ramp before it relies on a
    // stored start and slope.
    g.moving.assign(static_cast<std::size_t>(total), 1);
    g.computedPre.assign(static_cast<std::size_t>(numBuses * numReturns), 0);
    g.appliedPre.assign(static_cast<std::size_t>(numBuses * numReturns), 0);
    // The first gains applied must jump into place, even after an inconsistent read; see
    // snapGains.
    g.force = true;

    // Meters: master, buses, then every stem of every piece, then every piece.
    std::vector<std::pair<std::string, int>> rows;
    // The row order is fixed by its users: endChunk measures the master at row 0, mixOutputsWide
    // measures bus b at row b + 1, and the auxiliary rows begin at 1 + numBuses.
    rows.emplace_back("master", 2);
    for (const auto& bus : kit.buses)
        rows.emplace_back("bus:" + bus.id, bus.stereo ? 2 : 1);
    for (const auto& piece : kit.pieces)
        for (const auto& stem : piece.stems)
            rows.emplace_back("stem:" + piece.id + "." + stem.id, 2);
    for (const auto& piece : kit.pieces)
        rows.emplace_back("piece:" + piece.id, 2);
    meterBank = MeterBank(rows, rate);
    // With 4 buses, 6 stems and 3 pieces there are 14 rows, of which 9 need buffers here; master
    // and buses are measured straight from the mix.
    const std::size_t auxRows = rows.size() - 1 - static_cast<std::size_t>(numBuses);
    auxLeft.assign(auxRows, std::vector<float>(chunkSamples, 0.0f));
    auxRight.assign(auxRows, std::vector<float>(chunkSamples, 0.0f));
    auxActive.assign(auxRows, 0);
}

// ---- Gains (audio thread)

void MixerPass::computeMixGains() noexcept
{
    // Writes only the targets and computedPre, never the ramps, so the result of an inconsistent
    // read can be dropped unheard. The loads can be relaxed because readMixState checks the
    // sequence number around the whole pass.
    auto& g = mixGains;
    const int soloedBuses = mix.soloedBuses.load(std::memory_order_relaxed);
    // One soloed bus silences the buses that are not soloed, and mute wins over solo.
    auto busSilenced = [&](int b)
    {
        const auto& bus = mix.buses[static_cast<std::size_t>(b)];
        return bus.mute.load(std::memory_order_relaxed) ||
               (soloedBuses > 0 && ! bus.solo.load(std::memory_order_relaxed));
    };

    for (int p = 0; p < numPieces; ++p)
    {
        const auto& piece = mix.pieces[static_cast<std::size_t>(p)];
        const bool pieceMuted = piece.mute.load(std::memory_order_relaxed);
        const bool piecePolarity = piece.polarity.load(std::memory_order_relaxed);
        const bool soloing = piece.soloedMics.load(std::memory_order_relaxed) > 0;
        const float pieceDb = piece.levelDb.load(std::memory_order_relaxed);
        bool feedsSoloedBus = false;
        for (int j = 0; j < piece.micCount; ++j)
        {
            const auto& mic = mix.mics[static_cast<std::size_t>(piece.firstMic + j)];
            float gain = 0.0f;
            if (! pieceMuted && ! mic.mute.load(std::memory_order_relaxed) &&
                ! (soloing && ! mic.solo.load(std::memory_order_relaxed)))
            {
                // Levels add up in decibels: -6, 0, -3 and +1 make -8 dB, a gain of about 0.398.
                gain = gainOf(mic.secondLevelDb.load(std::memory_order_relaxed) +
                              mic.levelDb.load(std::memory_order_relaxed) + pieceDb +
                              mic.trimDb.load(std::memory_order_relaxed));
                // Two inversions cancel, so the sign flips only when exactly one of piece and
                // microphone is inverted.
                if (piecePolarity != mic.polarity.load(std::memory_order_relaxed))
                    gain = -gain;
            }
            g.targets[static_cast<std::size_t>(g.mic(p, j))] = gain;
            // Mute plays no part here: a muted microphone routed to a soloed bus still keeps its
            // piece's sends open.
            if (mic.bus >= 0 && mic.bus < numBuses &&
                mix.buses[static_cast<std::size_t>(mic.bus)].solo.load(std::memory_order_relaxed))
                feedsSoloedBus = true;
        }
        for (int r = 0; r < numReturns; ++r)
        {
            const float db =
                mix.pieceSendDb[static_cast<std::size_t>(p * numReturns + r)].load(std::memory_order_relaxed);
            // Piece sends reach the returns without passing a bus, so bus solo has to act on them
            // here. Otherwise pieces outside the solo would still be heard through the returns.
            g.targets[static_cast<std::size_t>(g.pieceSend(p, r))] =
                (soloedBuses > 0 && ! feedsSoloedBus) ? 0.0f : gainOf(db);
        }
    }

    for (int b = 0; b < numBuses; ++b)
    {
        const auto& bus = mix.buses[static_cast<std::size_t>(b)];
        const bool silenced = busSilenced(b);
        const float a = silenced ? 0.0f : gainOf(bus.levelDb.load(std::memory_order_relaxed));
        const float pan = std::clamp(bus.pan.load(std::memory_order_relaxed), -1.0f, 1.0f);
        float left = a, right = a;
        if (bus.balancePan.load(std::memory_order_relaxed))
        {
            // Balance only turns down the side panned away from: pan 0.25 gives left 0.75 and
            // right 1.
            left = a * (pan > 0.0f ? 1.0f - pan : 1.0f);
            right = a * (pan < 0.0f ? pan + 1.0f : 1.0f);
        }
        else if (pan != 0.0f)
        {
            // Equal power, scaled by the square root of 2 so that it meets the unpanned gain at
            // the centre without a step. Pan 0.5 is an angle of 67.5 degrees, with left about 0.54
            // and right about 1.31 times the level; hard right gives 1.41.
            const double angle = (static_cast<double>(pan) + 1.0) * 3.14159265358979323846 / 4.0;
            left = static_cast<float>(a * std::sqrt(2.0) * std::cos(angle));
            right = static_cast<float>(a * std::sqrt(2.0) * std::sin(angle));
        }
        g.targets[static_cast<std::size_t>(g.busLeft(b))] = left;
        g.targets[static_cast<std::size_t>(g.busRight(b))] = right;
        g.targets[static_cast<std::size_t>(g.busWidth(b))] = bus.width.load(std::memory_order_relaxed);
        for (int r = 0; r < numReturns; ++r)
        {
            const auto k = static_cast<std::size_t>(b * numReturns + r);
            const bool pre = mix.busSendPre[k].load(std::memory_order_relaxed);
            g.computedPre[k] = pre ? 1 : 0;
            // A pre send taps the bus ahead of its left and right gains, so mute and solo must
            // zero it here. A post send reads the output that those gains have already silenced.
            g.targets[static_cast<std::size_t>(g.busSend(b, r))] =
                (pre && silenced) ? 0.0f : gainOf(mix.busSendDb[k].load(std::memory_order_relaxed));
        }
    }
    for (int r = 0; r < numReturns; ++r)
        g.targets[static_cast<std::size_t>(g.returnGain(r))] =
            gainOf(mix.returnDb[static_cast<std::size_t>(r)].load(std::memory_order_relaxed));
    g.targets[static_cast<std::size_t>(g.master())] = gainOf(mix.masterDb.load(std::memory_order_relaxed));
}

bool MixerPass::readMixState() noexcept
{
    // An odd number means the writer is in the middle of a change. The same even number afterwards
    // shows that no change fell between the two loads, and the fence keeps the value loads from
    // moving past the second one. On false the targets may mix old and new values.
    const auto before = mix.sequence.load(std::memory_order_acquire);
    if ((before & 1u) != 0)
        return false;
    computeMixGains();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return mix.sequence.load(std::memory_order_relaxed) == before;
}

void MixerPass::applyGainChanges(const fx::ProcessContext& event, bool snap) noexcept
{
    auto& g = mixGains;
    // Both flags are used up here and nowhere else, so a request to apply at once outlives blocks
    // in which no gains were applied.
    const bool all = snap || g.force || g.applyAtOnce || event.change == fx::ProcessContext::jump;
    g.force = false;
    g.applyAtOnce = false;
    for (int i = 0; i < g.count(); ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        const float target = g.targets[k];
        // Most gains keep their target from block to block: a target already set changes nothing in any mode (the
        // mixer's ramps never run the timed variant).
        if (! all && target == g.held[k])
            continue;
        auto& ramp = g.ramps[k];
        if (all)
            ramp.jump(target);
        else
            ramp.set(target, event);
        // The next block compares its target with held, and moving makes startChunkRamps look at
        // this ramp again.
        g.held[k] = ramp.target;
        g.moving[k] = 1;
    }
    // A send that changes between pre and post switches its source in one step, so its gain jumps
    // along, even if the loop above has just started a ramp. The mixing reads appliedPre rather
    // than computedPre, so source and gain change together.
    for (std::size_t k = 0; k < g.computedPre.size(); ++k)
        if (g.computedPre[k] != g.appliedPre[k])
        {
            g.appliedPre[k] = g.computedPre[k];
            // k runs bus by bus: with 3 returns, k = 7 is bus 2, return 1.
            const int gain =
                g.busSend(static_cast<int>(k) / std::max(1, numReturns), static_cast<int>(k) % std::max(1, numReturns));
            auto& ramp = g.ramps[static_cast<std::size_t>(gain)];
            ramp.jump(g.targets[static_cast<std::size_t>(gain)]);
            g.held[static_cast<std::size_t>(gain)] = ramp.target;
            g.moving[static_cast<std::size_t>(gain)] = 1;
        }
}

void MixerPass::snapGains() noexcept
{
    // Before the first gains are applied there is nothing worth holding, so the values are
    // computed again, this time without the sequence check, and jumped to. In later blocks the
    // targets just read are ignored.
    if (mixGains.force)
    {
        computeMixGains();
        fx::ProcessContext once;
        once.change = fx::ProcessContext::jump;
        applyGainChanges(once, false);
    }
    // With consistent cleared, a following acceptParameters leaves the gains alone. The hold event
    // goes to the insert chains until another event replaces it.
    consistent = false;
    change = fx::ProcessContext{};
    change.hold = true;
}

bool MixerPass::beginParameters() noexcept
{
    // The exchange takes the request once. It is kept in mixGains because the read below may fail,
    // and the jump then has to wait until gains are applied.
    if (mix.applyAtOnce.exchange(false, std::memory_order_acq_rel))
        mixGains.applyAtOnce = true;
    consistent = readMixState();
    if (! consistent)
        snapGains();
    // On false snapGains has already run. On true the gains are still untouched and wait for
    // acceptParameters, or for snapGains if the event is turned down.
    return consistent;
}

void MixerPass::acceptParameters(const fx::ProcessContext& event) noexcept
{
    // After a silent chunk there is no sound for a step to click in, so the gains snap and the
    // next hit starts at its full level instead of inside a ramp.
    if (consistent)
        applyGainChanges(event, silentLast);
    consistent = false;
    change = event;
}

void MixerPass::startChunkRamps(int n) noexcept
{
    auto& g = mixGains;
    // Each ramp becomes a straight line over the chunk: going from 0.2 to 0.7 in 100 samples gives
    // start 0.2 and slope 0.005. The lines of successive chunks meet at their ends. The lower
    // limit of 1 avoids dividing by zero for an empty chunk.
    const float length = static_cast<float>(std::max(1, n));
    for (int i = 0; i < g.count(); ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        // start and slope still hold the settled value and 0 from the chunk in which this gain
        // came to rest.
        if (g.moving[k] == 0)
            continue;
        auto& ramp = g.ramps[k];
        const float s = ramp.current;
        g.start[k] = s;
        // A settled gain stays where it is: what advancing it would give, without the call, and from the next
        // chunk on without a look at the ramp.
        if (ramp.remaining == 0 && ramp.timed == 0 && s == ramp.target)
        {
            ramp.current = ramp.target;
            g.slope[k] = 0.0f;
            g.moving[k] = 0;
            continue;
        }
        const float e = ramp.advance(n);
        g.slope[k] = (e - s) / length;
    }
}

// ---- Chunk inputs (audio thread)

void MixerPass::setBusToMaster(int b, bool toMaster) noexcept
{
    if (b >= 0 && b < numBuses)
        buses[static_cast<std::size_t>(b)].toMaster = toMaster;
}

void MixerPass::setReturnToMaster(int r, bool toMaster) noexcept
{
    if (r >= 0 && r < numReturns)
        returns[static_cast<std::size_t>(r)].toMaster = toMaster;
}

void MixerPass::beginChunk(int n) noexcept
{
    startChunkRamps(n);
    const auto samples = static_cast<std::size_t>(n);
    for (auto& bus : buses)
    {
        std::fill_n(bus.in[0].begin(), samples, 0.0f);
        std::fill_n(bus.in[1].begin(), samples, 0.0f);
    }
    for (auto& ret : returns)
    {
        std::fill_n(ret.direct[0].begin(), samples, 0.0f);
        std::fill_n(ret.direct[1].begin(), samples, 0.0f);
    }
    // Read once per chunk, so that clearing here, handing out rows in meterInput and measuring in
    // endChunk agree even if the switch changes in between.
    meteringOn = metering.load(std::memory_order_relaxed);
    for (std::size_t k = 0; k < auxActive.size(); ++k)
    {
        const int row = 1 + numBuses + static_cast<int>(k);
        auxActive[k] = meteringOn && meterBank.row(row).watchers.load(std::memory_order_relaxed) > 0 ? 1 : 0;
        if (auxActive[k] != 0)
        {
            std::fill_n(auxLeft[k].begin(), samples, 0.0f);
            std::fill_n(auxRight[k].begin(), samples, 0.0f);
        }
    }
}

float* MixerPass::busInput(int b, int side) noexcept
{
    // b must name an existing bus. Whoever adds samples here must also call markBusInput, or a
    // resting bus is skipped and the samples are lost.
    return buses[static_cast<std::size_t>(b)].in[side & 1].data();
}

void MixerPass::markBusInput(int b) noexcept
{
    if (b >= 0 && b < numBuses)
        buses[static_cast<std::size_t>(b)].hadInput = true;
}

float* MixerPass::returnDirectSend(int r, int side) noexcept
{
    return returns[static_cast<std::size_t>(r)].direct[side & 1].data();
}

float* MixerPass::meterInput(int row, int side) noexcept
{
    // row counts from the first stem row, not from the master: with 4 buses, row 0 here is meter
    // row 5.
    if (row < 0 || row >= static_cast<int>(auxActive.size()) || auxActive[static_cast<std::size_t>(row)] == 0)
        return nullptr;
    return (side == 0 ? auxLeft : auxRight)[static_cast<std::size_t>(row)].data();
}

void MixerPass::graphChanged() noexcept
{
    // The new inserts have not been heard yet, so a bus that has some gets another five seconds
    // before quiet output can stop it.
    for (auto& bus : buses)
        bus.outputSilence = 0;
}

// ---- Output mixing (audio thread)

bool MixerPass::busWouldRun(int b, const Graph& graph) const noexcept
{
    // A bus may rest only when nothing is left inside it. Inserts keep it going through five
    // seconds of quiet output, 240000 samples at 48 kHz. The delay lines need time to drain as
    // well: with 100 samples of bus compensation, 50 of return latency, 30 of master latency and a
    // chunk of 512, the bus runs until more than 692 samples have passed without input.
    const auto& bus = buses[static_cast<std::size_t>(b)];
    const bool hasInserts = graph.counts[static_cast<std::size_t>(b)] > 0;
    const long long window = static_cast<long long>(graph.busCompensation[static_cast<std::size_t>(b)]) +
                             graph.returnLatency + graph.masterLatency + chunk;
    return (hasInserts && bus.outputSilence <= static_cast<int>(rate * 5.0)) || bus.inputSilence <= window;
}

HALVEK_WIDE_LOOPS void MixerPass::mixOutputsWide(InsertGraph& inserts, float* const* channels, int n) noexcept
{
    // The order is binding: buses feed the returns, both feed the master, and the separate outputs
    // get their last delay only after the master sum is complete.
    const Graph& graph = inserts.inUse();
    const auto& g = mixGains;
    float* masterL = channels[masterChannel()];
    float* masterR = channels[masterChannel() + 1];
    std::fill_n(masterL, n, 0.0f);
    std::fill_n(masterR, n, 0.0f);

    for (int b = 0; b < numBuses; ++b)
    {
        auto& bus = buses[static_cast<std::size_t>(b)];
        float* outL = channels[2 * b];
        float* outR = channels[2 * b + 1];
        const bool had = bus.hadInput;
        bus.hadInput = false;
        // Input restarts both counts. Without it only inputSilence grows here; outputSilence has
        // to wait for the peak measured after the inserts.
        if (had)
            bus.inputSilence = bus.outputSilence = 0;
        else
            bus.inputSilence =
                static_cast<int>(std::min<long long>(static_cast<long long>(bus.inputSilence) + n, silenceCap));

        const bool hasInserts = graph.counts[static_cast<std::size_t>(b)] > 0;
        if (! had && ! busWouldRun(b, graph))
        {
            // A resting bus still owes its output channels zeros, and its meter is given the same
            // zeros instead of no update.
            std::fill_n(outL, n, 0.0f);
            std::fill_n(outR, n, 0.0f);
            bus.skipped = true;
            if (meteringOn)
                meterBank.measure(b + 1, outL, outR, n);
            continue;
        }

        float* left = bus.in[0].data();
        float* right = bus.in[1].data();
        const int width = g.busWidth(b);
        const auto widthRamp = g.ramp(width);
        // Width mixes part of each side into the other: 1 changes nothing, 0 puts (L + R) / 2 on
        // both sides, and 2 gives 1.5 L - 0.5 R on the left. Both samples are read before either
        // is overwritten.
        if (bus.stereo && ! g.constantly(width, 1.0f))
            for (int i = 0; i < n; ++i)
            {
                const float w = widthRamp.at(i);
                const float a = (1.0f - w) * 0.5f, c = (1.0f + w) * 0.5f;
                const float l = left[i], r = right[i];
                left[i] = c * l + a * r;
                right[i] = a * l + c * r;
            }

        if (hasInserts)
        {
            // While the bus rested its inserts missed the change events, so they now jump to the
            // present settings without a fade. skipped survives a hold event, so the jump is
            // repeated until a real event has been delivered.
            fx::ProcessContext event = change;
            if (bus.skipped)
            {
                event.change = fx::ProcessContext::jump;
                event.fadeSamples = 0;
                event.fadeSerial = 0;
                event.prepareSerial = 0;
            }
            if (bus.stereo)
                inserts.runChain(b, event, left, right, n);
            else
                inserts.runMonoChain(b, event, left, right, n);
            if (! event.hold)
                bus.skipped = false;
            float peak = peakOf(left, n);
            if (bus.stereo)
                peak = std::max(peak, peakOf(right, n));
            // Only quiet output without input counts. A tail above the limit restarts the count
            // and so keeps the bus running.
            if (! had && peak < outputQuiet)
                bus.outputSilence =
                    static_cast<int>(std::min<long long>(static_cast<long long>(bus.outputSilence) + n, silenceCap));
            else
                bus.outputSilence = 0;
        }

        // Comes before meter, gains and sends, so that all three work on the aligned signal.
        bus.compensation[0].process(left, n, graph.busCompensation[static_cast<std::size_t>(b)]);
        // A mono bus plays its left channel alone: its right line would only ever record, never delay.
        if (bus.stereo)
            bus.compensation[1].process(right, n, graph.busCompensation[static_cast<std::size_t>(b)]);
        const float* rightSource = bus.stereo ? right : left;

        const auto gl = g.ramp(g.busLeft(b)), gr = g.ramp(g.busRight(b));
        for (int i = 0; i < n; ++i)
        {
            outL[i] = gl.at(i) * left[i];
            outR[i] = gr.at(i) * rightSource[i];
        }
        // A bus joins the master at one of two places: here when the returns have no latency,
        // otherwise further down, after the returnPath lines have delayed its output to match
        // them.
        if (graph.returnLatency == 0 && bus.toMaster)
        {
            addInto(masterL, outL, n);
            addInto(masterR, outR, n);
        }
        // Measured ahead of the bus gains, so level, pan and mute do not move a running bus's
        // meter.
        if (meteringOn)
            meterBank.measure(b + 1, left, rightSource, n);

        for (int r = 0; r < numReturns; ++r)
        {
            const int gs = g.busSend(b, r);
            // Only a send resting at zero is left out; one that fades in from zero has a slope and
            // is mixed.
            if (g.slope[static_cast<std::size_t>(gs)] == 0.0f && g.start[static_cast<std::size_t>(gs)] == 0.0f)
                continue;
            auto& ret = returns[static_cast<std::size_t>(r)];
            const bool pre = g.appliedPre[static_cast<std::size_t>(b * numReturns + r)] != 0;
            // Post sends must read outL and outR before returnPath delays them in place below, or
            // that delay would be added to the returns' own latency.
            const float* sl = pre ? left : outL;
            const float* sr = pre ? rightSource : outR;
            const auto send = g.ramp(gs);
            for (int i = 0; i < n; ++i)
            {
                const float k = send.at(i);
                ret.in[0][static_cast<std::size_t>(i)] += k * sl[i];
                ret.in[1][static_cast<std::size_t>(i)] += k * sr[i];
            }
        }

        // Without returns no graph has a return latency: the return path's lines would only record, never delay.
        if (numReturns > 0)
        {
            bus.returnPath[0].process(outL, n, graph.returnLatency);
            bus.returnPath[1].process(outR, n, graph.returnLatency);
        }
        if (graph.returnLatency != 0 && bus.toMaster)
        {
            addInto(masterL, outL, n);
            addInto(masterR, outR, n);
        }
    }

    for (int r = 0; r < numReturns; ++r)
    {
        auto& ret = returns[static_cast<std::size_t>(r)];
        float* inL = ret.in[0].data();
        float* inR = ret.in[1].data();
        for (int side = 0; side < 2; ++side)
        {
            // Direct sends bypass the buses, so they wait for the bus latency to meet the sends
            // that came through them. Without latency the line is still written, which keeps its
            // history current for a later graph that has some.
            float* direct = ret.direct[side].data();
            auto& line = ret.preDelay[side];
            if (graph.busLatency > 0)
                line.process(direct, n, std::min(line.size() - 1, graph.busLatency));
            else
                line.write(direct, n);
            addInto(ret.in[side].data(), direct, n);
        }
        if (auto* processor = inserts.returnProcessor(r))
            processor->process(inL, inR, n);
        // Chains are numbered buses, returns, master: with 4 buses and 2 returns, the returns use
        // 4 and 5 and the master 6.
        inserts.runChain(numBuses + r, change, inL, inR, n);
        const int compensation = graph.returnCompensation[static_cast<std::size_t>(r)];
        ret.compensation[0].process(inL, n, compensation);
        ret.compensation[1].process(inR, n, compensation);
        float* outL = channels[returnChannel(r)];
        float* outR = channels[returnChannel(r) + 1];
        const auto gain = g.ramp(g.returnGain(r));
        for (int i = 0; i < n; ++i)
        {
            const float k = gain.at(i);
            outL[i] = k * inL[i];
            outR[i] = k * inR[i];
        }
        if (ret.toMaster)
        {
            addInto(masterL, outL, n);
            addInto(masterR, outR, n);
        }
        // The bus loop adds into these buffers in the next chunk, and beginChunk does not clear
        // them.
        std::fill_n(inL, n, 0.0f);
        std::fill_n(inR, n, 0.0f);
    }

    inserts.runChain(numBuses + numReturns, change, masterL, masterR, n);

    // Delays the separate outputs by the master chain's latency so that they line up with the
    // master. It must follow the master sum, because the lines change the same channels in place.
    for (int b = 0; b < numBuses; ++b)
        if (busWouldRun(b, graph))
        {
            auto& bus = buses[static_cast<std::size_t>(b)];
            bus.alignment[0].process(channels[2 * b], n, graph.masterLatency);
            bus.alignment[1].process(channels[2 * b + 1], n, graph.masterLatency);
        }
    for (int r = 0; r < numReturns; ++r)
    {
        auto& ret = returns[static_cast<std::size_t>(r)];
        ret.alignment[0].process(channels[returnChannel(r)], n, graph.masterLatency);
        ret.alignment[1].process(channels[returnChannel(r) + 1], n, graph.masterLatency);
    }

    // The master gain follows the master inserts, so moving it does not change the level they
    // receive.
    const int master = g.master();
    const auto masterRamp = g.ramp(master);
    if (! g.constantly(master, 1.0f))
        for (int i = 0; i < n; ++i)
        {
            const float k = masterRamp.at(i);
            masterL[i] *= k;
            masterR[i] *= k;
        }
}

void MixerPass::mixOutputs(InsertGraph& inserts, float* const* channels, int n) noexcept
{
    mixOutputsWide(inserts, channels, n);
}

void MixerPass::endChunk(float* const* channels, int n) noexcept
{
    // The event belongs to the first chunk after it was accepted; left in place, it would reach
    // the inserts again in the following chunks.
    change.change = fx::ProcessContext::own;
    change.fadeSamples = 0;
    change.fadeSerial = 0;

    // The master first: a chunk with sound mostly has it there, so the scan stops at its first samples.
    bool silent = true;
    const int channelTotal = channelCount();
    // The scan wraps round from the master: with 2 buses and 1 return it visits 4, 5, 6, 7, 0, 1,
    // 2, 3. Because the comparison is negated, a NaN counts as sound.
    for (int k = 0; k < channelTotal && silent; ++k)
        for (int i = 0, c = (masterChannel() + k) % channelTotal; i < n; ++i)
            if (! (std::fabs(channels[c][i]) < silenceThreshold))
            {
                silent = false;
                break;
            }
    silentLast = silent;

    if (meteringOn)
    {
        // Unlike the buses, the master is measured after its gain.
        meterBank.measure(0, channels[masterChannel()], channels[masterChannel() + 1], n);
        for (std::size_t k = 0; k < auxActive.size(); ++k)
            if (auxActive[k] != 0)
                meterBank.measure(1 + numBuses + static_cast<int>(k), auxLeft[k].data(), auxRight[k].data(), n);
    }
}
} // namespace halvek::sampler
