/*
 * Turns a trigger hit into timed note events in a buffer the caller provides. The constructor
 * resolves the kit's names to numbers and builds the velocity tables, so the audio path works on
 * indices. dispatch() shapes the velocity, branches on the trigger's kind and lets hitEvents()
 * write the main event and its layers. A roll starts in dispatch(), is carried on by
 * continueRolls() block after block, and stays listed until its note is released or struck again,
 * or the rolls are cleared. controller() leaves the pedal position that later decides where a
 * hi-hat trigger leads.
 */
#include "engine/NoteContext.h"

#include "kits/KitModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvek::sampler
{
namespace
{
// Start robins for 3 .. 12 robins at counters 0 .. 49.
constexpr std::int8_t robinOrder[10][50] = {
    {0, 1, 2, 0, 2, 0, 1, 2, 1, 0, 2, 0, 1, 0, 2, 1, 0, 2, 1, 2, 1, 2, 1, 2, 0,
     2, 1, 0, 1, 2, 1, 0, 1, 2, 1, 2, 1, 2, 1, 2, 1, 0, 1, 2, 1, 0, 2, 0, 2, 0},
    {0, 1, 2, 3, 0, 2, 3, 0, 2, 3, 1, 0, 2, 1, 3, 2, 0, 3, 1, 2, 0, 3, 2, 0, 3,
     1, 2, 0, 3, 2, 1, 0, 2, 3, 1, 0, 3, 2, 0, 1, 2, 3, 0, 2, 1, 0, 3, 2, 1, 3},
    {0, 1, 2, 3, 4, 2, 3, 0, 4, 1, 3, 0, 1, 2, 3, 4, 1, 2, 4, 1, 2, 3, 1, 4, 2,
     1, 0, 4, 1, 3, 2, 0, 4, 2, 3, 0, 2, 4, 3, 2, 0, 3, 4, 0, 1, 2, 0, 3, 4, 2},
    {0, 1, 2, 3, 4, 5, 1, 3, 0, 5, 2, 4, 0, 3, 5, 4, 0, 1, 2, 5, 0, 1, 4, 5, 2,
     3, 0, 1, 2, 4, 5, 1, 0, 3, 4, 1, 2, 0, 3, 4, 2, 0, 1, 4, 5, 0, 1, 3, 2, 5},
    {0, 1, 2, 3, 4, 5, 6, 0, 2, 5, 6, 0, 4, 2, 3, 6, 0, 5, 2, 1, 0, 3, 4, 6, 5,
     3, 0, 1, 6, 3, 5, 1, 4, 2, 3, 1, 6, 5, 4, 3, 2, 6, 5, 3, 4, 0, 1, 3, 2, 6},
    {0, 1, 2, 3, 4, 5, 6, 7, 0, 4, 5, 2, 6, 7, 3, 5, 1, 4, 2, 3, 6, 1, 4, 2, 7,
     5, 3, 4, 1, 6, 7, 5, 3, 0, 4, 2, 7, 5, 0, 4, 1, 2, 6, 0, 5, 1, 2, 6, 3, 4},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 2, 1, 4, 3, 0, 2, 1, 8, 6, 3, 7, 1, 5, 4, 6, 7,
     1, 8, 5, 2, 3, 6, 4, 7, 2, 1, 3, 5, 8, 6, 7, 3, 1, 5, 0, 7, 2, 3, 6, 5, 7},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 6, 7, 4, 5, 8, 9, 3, 0, 1, 2, 8, 9, 5,
     6, 4, 7, 8, 3, 2, 9, 4, 1, 7, 8, 0, 6, 5, 2, 3, 4, 1, 7, 5, 0, 9, 4, 8, 6},
    {0, 1, 2, 3, 4, 5,  6, 7, 8, 9, 10, 5, 3, 7, 0,  6, 9, 1, 4, 2, 5, 3, 9, 7, 8,
     6, 4, 2, 3, 1, 10, 5, 9, 4, 6, 7,  8, 1, 5, 10, 6, 4, 0, 8, 2, 3, 1, 4, 5, 7},
    {0, 1,  2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 5, 2, 1,  3, 0, 8, 7, 11, 9, 5, 3, 1,  0,
     2, 10, 7, 6, 8, 9, 1, 3, 0, 4, 11, 2,  9, 5, 10, 8, 3, 7, 4, 2,  6, 0, 5, 10, 9},
};
} // namespace

int roundRobinStart(int robins, int counter) noexcept
{
    // Keeps the table column in range: a counter above 49 stays on the last column instead of
    // wrapping.
    const int c = std::clamp(counter, 0, 49);
    // No robins gives -1, which callers must not use as an index.
    if (robins <= 0)
        return -1;
    if (robins == 1)
        return 0;
    if (robins == 2)
        return c % 2;
    // Row 0 serves 3 robins, hence the offset. With 5 robins and counter 5, row 2 gives robin 2.
    if (robins <= 12)
        return robinOrder[robins - 3][c];
    // Above 12 robins the order is plain counting, and as c stops at 49, robins from 50 up are not
    // chosen as a start.
    return c % robins;
}

// ---- Humanizer

Humanizer::Hit Humanizer::next(double time, float velocity)
{
    Hit hit;
    // The first hit has an infinite gap, which the clamp below turns into closeness 0, so it
    // counts as a lone hit.
    const double gap = hasLast ? time - lastTime : std::numeric_limits<double>::infinity();
    const double span = farGap - nearGap;
    // Falls linearly from 1 at nearGap to 0 at farGap. With the defaults a gap of 0.15 s gives
    // (0.21 - 0.15) / 0.12 = 0.5. farGap must differ from nearGap.
    const double f = std::clamp((farGap - gap) / span, 0.0, 1.0);
    hit.closeness = static_cast<float>(f);
    // A hit right after a fast one is not fast itself, so in a quick run every second hit is
    // softened: hits 0.1 s apart come out as normal, fast, normal, fast.
    hit.fast = gap < farGap && ! lastWasFast;
    // At closeness 0.5 the defaults give -0.75 dB, and a velocity factor of 0.925 below.
    hit.gainDb = hit.fast ? -fastDrop * hit.closeness : 0.0f;
    hit.delay = hit.fast ? fastOffsetMs * 0.001 * f : 0.0;
    hit.velocityFactor = hit.fast ? 1.0f - velocityReduction * hit.closeness : 1.0f;
    hit.reducedVelocity = velocity * hit.velocityFactor;

    if (levelSpread > 0.0f)
    {
        // Marsaglia's polar method on 24-bit uniforms.
        double u = 0.0, v = 0.0, s = 0.0;
        do
        {
            // The top 24 bits are scaled to [-1, 1). Points outside the unit circle are drawn
            // again, and so are zeros, which keeps s above 0 for the logarithm and the division.
            u = static_cast<double>(random() >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0;
            v = static_cast<double>(random() >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0;
            s = u * u + v * v;
        } while (s >= 1.0 || u == 0.0 || v == 0.0);
        const double gaussian = u * std::sqrt(-2.0 * std::log(s) / s);
        hit.gainDb += static_cast<float>(gaussian * levelSpread);
    }
    // A lone hit draws no number here, so the random sequence depends on the timing of the hits as
    // well as on the seed.
    if (f > 0.0)
    {
        const double draw = static_cast<double>(random() >> 8) * (1.0 / 16777216.0);
        // A closeness of 0.5 gives a chance of 0.35 with the defaults. std::clamp needs
        // probabilityLow to be no greater than probabilityHigh.
        const double chance = std::clamp(f * probabilityFactor, static_cast<double>(probabilityLow),
                                         static_cast<double>(probabilityHigh));
        hit.accent = draw < chance;
    }
    // Stored only now, because the gap and the fast test above need the previous hit's values.
    lastTime = time;
    hasLast = true;
    lastWasFast = hit.fast;
    return hit;
}

// ---- Construction

NoteContext::NoteContext(std::shared_ptr<const drums::KitModel> model, double sampleRate, const HitNames* hitNames)
    : kit(model ? std::move(model) : std::make_shared<const drums::KitModel>()),
      names(hitNames != nullptr ? *hitNames : HitNames(*kit)), rate(sampleRate > 0.0 ? sampleRate : 48000.0)
{
    // Members initialise in declaration order and names may be built from *kit, so kit has to stay
    // declared before names. A null model was replaced by a default KitModel, so kit can be
    // dereferenced from here on.
    triggers = static_cast<int>(kit->triggers.size());
    const auto count = static_cast<std::size_t>(triggers);

    // The limits keep (vm - 1) / 126 strictly between 0 and 1, so the logarithm is finite and
    // gamma positive.
    const int vm = std::clamp(kit->velocityMid, 2, 126);
    // Chosen so that input 64, halfway between 1 and 127, comes out as vm: 0.5 to the power gamma
    // is (vm - 1) / 126. A vm of 64 gives gamma 1 and an unchanged table, and 1 and 127 map to
    // themselves for any vm.
    const double gamma = std::log((vm - 1) / 126.0) / std::log(0.5);
    base[0] = 0;
    for (int v = 1; v < 128; ++v)
        base[static_cast<std::size_t>(v)] = static_cast<std::int32_t>(
            std::clamp<long>(std::lround(1.0 + 126.0 * std::pow((v - 1) / 126.0, gamma)), 1, 127));

    curveOfTrigger.assign(count, -1);
    alternationOfTrigger.assign(count, -1);
    std::vector<std::string> stateNames;
    for (std::size_t t = 0; t < count; ++t)
    {
        const auto& trigger = kit->triggers[t];
        // Triggers with the same curve name share one slot, numbered by first appearance: names A,
        // B, A give slots 0, 1, 0.
        auto slot = std::find(curveNames.begin(), curveNames.end(), trigger.velocityCurve);
        if (slot == curveNames.end())
        {
            curveNames.push_back(trigger.velocityCurve);
            // push_back may move the storage, so the iterator is taken afresh.
            slot = curveNames.end() - 1;
        }
        curveOfTrigger[t] = static_cast<int>(slot - curveNames.begin());

        // Triggers that name the same state share one alternation, so the hands keep changing
        // across them. Without a name the index stays -1 and nextAlteration() gives the first name
        // each time.
        const auto& state = trigger.alteration.state;
        if (! state.empty())
        {
            auto found = std::find(stateNames.begin(), stateNames.end(), state);
            if (found == stateNames.end())
            {
                stateNames.push_back(state);
                found = stateNames.end() - 1;
            }
            alternationOfTrigger[t] = static_cast<int>(found - stateNames.begin());
        }
    }
    // The slots are complete only after the loop above, and the curveSlot() calls below rely on
    // that. A piece whose id no trigger uses as a curve name gets -1.
    curves.resize(curveNames.size());
    for (const auto& piece : kit->pieces)
        curveOfPiece.push_back(curveSlot(piece.id));
    pedalSlot = curveSlot("x_20");
    // Identity tables, so a curve has no effect until the feed rewrites it.
    for (auto& curve : curves)
        for (int v = 0; v < 128; ++v)
            curve.table[static_cast<std::size_t>(v)] = v;
    alternations.assign(stateNames.size(), Alternation{});
    kicks.assign(count, KickState{});

    humanizers.reserve(kit->pieces.size());
    // Seeding by piece index gives each piece its own random sequence, the same one in every
    // context built.
    for (std::size_t p = 0; p < kit->pieces.size(); ++p)
        humanizers.emplace_back(static_cast<std::uint32_t>(1234 + p));

    // Every name a hit can carry becomes a number here, so that a hit compares numbers only.
    const auto hand = [this](const std::string& name)
    {
        // The two special cases become negative markers that dispatch() resolves at hit time, when
        // the alternation's hand is known.
        if (name.empty())
            return Stroke::alternating;
        return name == "other" ? Stroke::otherHand : names.id(name);
    };
    strokes.resize(count);
    triggerNames.resize(count);
    leftName = names.id("L");
    const std::int32_t rightName = names.id("R");
    for (std::size_t t = 0; t < count; ++t)
    {
        const auto& trigger = kit->triggers[t];
        if (trigger.kind == drums::TriggerKind::flam)
        {
            // The grace stroke falls on the trigger time and the main stroke follows it. With a
            // delay of 25 ms at 48 kHz, a hit at sample 48000 puts the main stroke at 49200.
            strokes[t].push_back({0.0f, 1.0f, trigger.grace.velocityOffset, hand(trigger.grace.alteration)});
            strokes[t].push_back({trigger.grace.delayMs, 1.0f, 0, hand(trigger.grace.mainAlteration)});
        }
        else if (trigger.kind == drums::TriggerKind::strokes)
            for (const auto& stroke : trigger.strokes)
                strokes[t].push_back({stroke.offsetMs, stroke.level, stroke.velocityOffset, hand(stroke.hand)});

        auto& own = triggerNames[t];
        own.articulation = names.id(trigger.articulation);
        own.first = names.id(trigger.alteration.first);
        for (const auto& name : trigger.alteration.then)
            own.then.push_back(names.id(name));
        for (const auto& gain : trigger.gainDb)
            own.gains.emplace_back(names.id(gain.alteration), gain.db);
        // Filled in the order of trigger.layers, because hitEvents() reads both lists with the
        // same index.
        for (const auto& layer : trigger.layers)
            own.layers.emplace_back(names.id(layer.articulation), names.id(layer.alteration));
        // The id >= 0 test keeps a name without a valid number from matching an unset entry. A
        // roll alternates strictly between hands only when both right and left are found here.
        const auto named = [&](std::int32_t id)
        { return id >= 0 && (own.first == id || std::find(own.then.begin(), own.then.end(), id) != own.then.end()); };
        own.right = named(rightName) ? rightName : -1;
        own.left = named(leftName) ? leftName : -1;
    }

    // Value-initialised, so each trim starts at 0 dB.
    triggerGainDb = std::make_unique<std::atomic<float>[]>(std::max<std::size_t>(count, 1));
    // Matches the initial pedalCacheId of 0, so controller() rebuilds the table only when the
    // amount changes.
    pedalCache.build(0);
}

int NoteContext::curveSlot(std::string_view name) const noexcept
{
    for (std::size_t i = 0; i < curveNames.size(); ++i)
        if (curveNames[i] == name)
            return static_cast<int>(i);
    return -1;
}

void NoteContext::setTriggerGain(int trigger, float db) noexcept
{
    // An unknown trigger is ignored. The trim is a lone atomic value that hitEvents() reads at the
    // next hit, so relaxed order is enough.
    if (trigger >= 0 && trigger < triggers)
        triggerGainDb[static_cast<std::size_t>(trigger)].store(db, std::memory_order_relaxed);
}

std::int64_t NoteContext::samplesOf(double ms) const noexcept
{
    // Rounds to the nearest sample: 20 ms at 48 kHz is 960.
    return std::llround(ms * 0.001 * rate);
}

float NoteContext::nextJitter() noexcept
{
    // A linear congruential step that relies on unsigned wrap-around. All rolls share this one
    // sequence for level and timing jitter, so an extra call shifts the values that follow.
    rollRandom = rollRandom * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<double>(rollRandom >> 8) * (1.0 / 8388608.0) - 1.0);
}

// ---- Dispatch

int NoteContext::dispatch(int t, int v, std::int64_t time, NoteEvent* out, int room, bool raw, int note) noexcept
{
    if (t < 0 || t >= triggers || room <= 0)
        return 0;
    const auto& trigger = kit->triggers[static_cast<std::size_t>(t)];
    if (! raw)
    {
        // The trigger's curve comes first and the kit-wide base table second. The clamps keep both
        // indices within 0 .. 127 whatever the caller or the curve supplies.
        const auto& curve = curves[static_cast<std::size_t>(curveOfTrigger[static_cast<std::size_t>(t)])];
        v = base[static_cast<std::size_t>(std::clamp(curve[std::clamp(v, 0, 127)], 0, 127))];
    }

    switch (trigger.kind)
    {
    case drums::TriggerKind::choke:
    {
        NoteEvent& e = out[0];
        e = NoteEvent{};
        e.due = time;
        e.kind = NoteEvent::choke;
        e.trigger = t;
        e.piece = trigger.piece;
        e.velocity = v;
        e.history = true;
        return 1;
    }
    case drums::TriggerKind::hihatCC:
    {
        // The first range that contains the pedal position wins, even if its target proves
        // unusable. A position outside all ranges gives no events.
        for (const auto& range : trigger.ranges)
            if (range.low <= pedal && pedal <= range.high)
            {
                const int u = range.target;
                // Refusing another hihatCC target limits the recursion to one level, so ranges
                // that point at each other can't loop.
                if (u < 0 || u >= triggers ||
                    kit->triggers[static_cast<std::size_t>(u)].kind == drums::TriggerKind::hihatCC)
                    return 0;
                // Passed on as raw because v has already been through the tables. The target's own
                // velocity curve is therefore not applied.
                return dispatch(u, v, time, out, room, true, note);
            }
        return 0;
    }
    case drums::TriggerKind::flam:
    case drums::TriggerKind::strokes:
    {
        if (trigger.roll.present)
        {
            RollState fresh{t, note, time, v, false, 0};
            // Without a note nothing could release the roll, so it plays a single stroke and is
            // not listed.
            if (note < 0)
                return rollStroke(fresh, time, out, room);
            // Striking the same trigger and note again replaces its roll instead of adding a
            // second one. Dropping the old entry before the limit check lets this work with a full
            // list.
            int kept = 0;
            for (int i = 0; i < rollCount; ++i)
            {
                const auto& r = rollList[static_cast<std::size_t>(i)];
                if (! (r.trigger == t && r.note == note))
                    rollList[static_cast<std::size_t>(kept++)] = r;
            }
            rollCount = kept;
            if (rollCount >= maxRolls)
                return 0;
            // The first stroke sounds at once and advances fresh.strokes, so fresh has to be
            // stored after it for the next stroke to take the other hand.
            const int n = rollStroke(fresh, time, out, room);
            fresh.next = time + rollInterval(trigger.roll);
            rollList[static_cast<std::size_t>(rollCount++)] = fresh;
            return n;
        }
        // Taken once for the whole list, so a flam moves the alternation on by one step, not one
        // per stroke.
        const std::int32_t a = nextAlteration(t, time);
        const auto& own = triggerNames[static_cast<std::size_t>(t)];
        int written = 0;
        for (const auto& stroke : strokes[static_cast<std::size_t>(t)])
        {
            std::int32_t hand = stroke.hand;
            if (hand == Stroke::alternating)
                hand = a;
            else if (hand == Stroke::otherHand)
            {
                // Left turns into right, anything else into left. If the trigger doesn't name that
                // hand, the alternation's own choice is used.
                const std::int32_t found = a >= 0 && a == leftName ? own.right : own.left;
                hand = found >= 0 ? found : a;
            }
            // With v 100, level 0.8 and offset -10 the stroke plays at 70. The lower limit keeps a
            // soft stroke from reaching velocity 0.
            const int velocity = std::clamp(
                static_cast<int>(std::lroundf(static_cast<float>(v) * stroke.level)) + stroke.velocityOffset, 1, 127);
            const std::int64_t at = time + std::llround(stroke.offsetMs * 0.001 * rate);
            // Once the room is used up hitEvents() returns 0, so the remaining strokes are
            // dropped.
            written += hitEvents(t, trigger.piece, hand, velocity, at, out + written, room - written);
        }
        return written;
    }
    case drums::TriggerKind::hit:
        break;
    }

    const std::int32_t a = nextAlteration(t, time);
    int piece = trigger.piece;
    if (doubleKick.load(std::memory_order_relaxed) && trigger.doubleKick.other >= 0)
    {
        auto& state = kicks[static_cast<std::size_t>(t)];
        const float ownWindow = doubleKickWindowMs.load(std::memory_order_relaxed);
        // A setting of 0 or more overrides the trigger's own window.
        const double window = ownWindow >= 0.0f ? ownWindow : trigger.doubleKick.windowMs;
        const std::int64_t w = samplesOf(window);
        const std::int64_t elapsed = time - state.last;
        // With a 100 ms window, hits 80 ms apart go main, other, main, other. A longer pause
        // starts again on the main piece.
        if (elapsed <= w && state.playedMain)
        {
            piece = trigger.doubleKick.other;
            state.playedMain = false;
        }
        else
            state.playedMain = true;
        state.last = time;
    }
    const int n = hitEvents(t, piece, a, v, time, out, room);
    // Uses the piece after the double kick choice, so each drum keeps its own hit history. Only
    // the gain is applied, alike to the main event and its layers; the delay and the reduced
    // velocity are not used here.
    if (humanize.load(std::memory_order_relaxed) && piece >= 0 && piece < static_cast<int>(humanizers.size()))
    {
        const float g = humanizers[static_cast<std::size_t>(piece)]
                            .next(static_cast<double>(time) / rate, static_cast<float>(v) / 127.0f)
                            .gainDb;
        for (int i = 0; i < n; ++i)
            out[i].gainDb += g;
    }
    return n;
}

int NoteContext::hitEvents(int t, int piece, std::int32_t alteration, int v, std::int64_t time, NoteEvent* out,
                           int room) noexcept
{
    if (room < 1 || t < 0 || t >= triggers)
        return 0;
    const auto& trigger = kit->triggers[static_cast<std::size_t>(t)];
    const auto& own = triggerNames[static_cast<std::size_t>(t)];
    float g = 0.0f;
    // An alteration without an entry stays at 0 dB, and the last of several equal names wins.
    for (const auto& [name, db] : own.gains)
        if (name == alteration)
            g = db;

    NoteEvent& main = out[0];
    main = NoteEvent{};
    main.due = time;
    main.kind = NoteEvent::hit;
    main.trigger = t;
    main.piece = piece;
    main.articulationName = names.name(own.articulation);
    main.alterationName = names.name(alteration);
    main.articulationId = own.articulation;
    main.alterationId = alteration;
    main.velocity = v;
    // The alteration's gain and the trim add up: -2 dB and +1.5 dB give -0.5 dB. They go to the
    // main event only, not to the layers.
    main.gainDb = g + triggerGainDb[static_cast<std::size_t>(t)].load(std::memory_order_relaxed);
    main.history = trigger.recordHistory;
    int written = 1;
    for (std::size_t l = 0; l < trigger.layers.size(); ++l)
    {
        // The main event was written first, so a short buffer loses layers from the end of the
        // list.
        if (written >= room)
            break;
        const auto [articulation, layerAlteration] = own.layers[l];
        NoteEvent& e = out[written++];
        e = NoteEvent{};
        e.due = time;
        e.kind = NoteEvent::hit;
        e.trigger = t;
        e.piece = trigger.layers[l].piece;
        e.articulationName = names.name(articulation);
        e.alterationName = names.name(layerAlteration);
        e.articulationId = articulation;
        e.alterationId = layerAlteration;
        e.velocity = v;
        e.companion = true;
    }
    return written;
}

std::int32_t NoteContext::nextAlteration(int t, std::int64_t time) noexcept
{
    if (t < 0 || t >= triggers)
        return HitNames::empty;
    const auto& rule = kit->triggers[static_cast<std::size_t>(t)].alteration;
    const auto& own = triggerNames[static_cast<std::size_t>(t)];
    const int index = alternationOfTrigger[static_cast<std::size_t>(t)];
    // These cases leave the shared state untouched. The test for an empty list also protects the
    // modulo below.
    if (! alternate.load(std::memory_order_relaxed) || own.then.empty() || index < 0)
        return own.first;
    auto& state = alternations[static_cast<std::size_t>(index)];
    const std::int64_t elapsed = time - state.last;
    // Updated before the window test, so the window runs from the previous hit and a steady run
    // can go on for as long as it likes.
    state.last = time;
    if (elapsed > samplesOf(rule.windowMs))
    {
        // With first R and then {L, R}, hits inside the window give R, L, R, L. The -1 makes the
        // next hit start at the head of the list.
        state.position = -1;
        return own.first;
    }
    // A shared state's position may come from a trigger with a longer list.
    state.position = (std::max(state.position, -1) + 1) % static_cast<int>(own.then.size());
    return own.then[static_cast<std::size_t>(state.position)];
}

// ---- Rolls

int NoteContext::rollStroke(RollState& r, std::int64_t time, NoteEvent* out, int room) noexcept
{
    if (r.trigger < 0 || r.trigger >= triggers)
        return 0;
    const auto& trigger = kit->triggers[static_cast<std::size_t>(r.trigger)];
    const auto& own = triggerNames[static_cast<std::size_t>(r.trigger)];
    // Even strokes take the right hand and odd ones the left, starting from 0 when the roll
    // begins.
    const int c = r.strokes++;
    const bool hands = own.right >= 0 && own.left >= 0;
    // Without both hands the normal alternation decides, and its time window applies between
    // strokes too.
    const std::int32_t hand = hands ? (c % 2 != 0 ? own.left : own.right) : nextAlteration(r.trigger, time);
    const int n = hitEvents(r.trigger, trigger.piece, hand, r.velocity, time, out, room);
    // The jitter is drawn even if levelJitterDb is 0. A weakHandDb of -1.5 with jitter 0.5 and a 1
    // dB range gives -1 dB on a left stroke.
    const float gain =
        (hands && c % 2 != 0 ? trigger.roll.weakHandDb : 0.0f) + nextJitter() * trigger.roll.levelJitterDb;
    for (int i = 0; i < n; ++i)
        out[i].gainDb += gain;
    return n;
}

std::int64_t NoteContext::rollInterval(const drums::Roll& roll) const noexcept
{
    const float bpm = tempo.load(std::memory_order_relaxed);
    std::int64_t interval = 0;
    // division counts strokes per beat: 120 bpm with division 4 is 8 strokes a second, or 6000
    // samples at 48 kHz. Without a tempo or a division the fixed rate is used, at no less than one
    // stroke a second.
    if (bpm > 0.0f && roll.division > 0.0f)
        interval = std::llround(rate / (static_cast<double>(bpm) / 60.0 * roll.division));
    else
        interval = std::llround(rate / std::max(static_cast<double>(roll.perSecond), 1.0));
    return std::max<std::int64_t>(interval, 1);
}

int NoteContext::continueRolls(std::int64_t until, NoteEvent* out, int room) noexcept
{
    int written = 0;
    for (int i = 0; i < rollCount; ++i)
    {
        auto& r = rollList[static_cast<std::size_t>(i)];
        const auto& settings = kit->triggers[static_cast<std::size_t>(r.trigger)].roll;
        // If the room runs out, r.next stays where it is and a later call resumes there. Events
        // come out roll by roll, so they are not in time order across rolls.
        while (r.next < until && written < room)
        {
            written += rollStroke(r, r.next, out + written, room - written);
            std::int64_t jitter = 0;
            if (settings.timingJitterMs > 0.0f)
                jitter = std::llround(nextJitter() * settings.timingJitterMs * 0.001 * rate);
            // The step of at least 1 holds even when negative jitter exceeds the interval, and it
            // is what ends the loop. The interval is worked out anew for each stroke, so a tempo
            // change takes effect within a running roll.
            r.next += std::max<std::int64_t>(1, rollInterval(settings) + jitter);
        }
    }
    return written;
}

void NoteContext::controller(int number, int value) noexcept
{
    // These are MIDI's All Sound Off and All Notes Off. There is no return, so the number is still
    // compared with the controllers below.
    if (number == 120 || number == 123)
        rollCount = 0;
    for (int i = 0; i < rollCount; ++i)
    {
        auto& r = rollList[static_cast<std::size_t>(i)];
        if (kit->triggers[static_cast<std::size_t>(r.trigger)].roll.strengthCC == number)
        {
            // Replaces the strength directly, without the velocity tables, from the next stroke
            // on. A value of 0 becomes 1, so the controller can't silence a roll.
            r.velocity = std::clamp(value, 1, 127);
            r.strengthSet = true;
        }
    }
    if (number == hihatController.load(std::memory_order_relaxed))
    {
        // Inversion comes before the curve: a value of 30 becomes 97, and the curve is then read
        // at 97.
        int p = std::clamp(invertController.load(std::memory_order_relaxed) ? 127 - value : value, 0, 127);
        const int id = pedalCurve.load(std::memory_order_relaxed);
        if (id != pedalCacheId)
        {
            pedalCache.build(id);
            pedalCacheId = id;
        }
        if (id != 0)
            p = pedalCache[p];
        pedal.store(p, std::memory_order_relaxed);
    }
}

void NoteContext::releaseRolls(int note) noexcept
{
    // Compacts the list in place. kept never passes i, so no entry is overwritten before it has
    // been read.
    int kept = 0;
    for (int i = 0; i < rollCount; ++i)
        if (rollList[static_cast<std::size_t>(i)].note != note)
            rollList[static_cast<std::size_t>(kept++)] = rollList[static_cast<std::size_t>(i)];
    rollCount = kept;
}
} // namespace halvek::sampler
