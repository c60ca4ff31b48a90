/*
 * Carries the user's tweaks from the message side into the loaded kit's engine. Changed tweaks, an
 * applied mix and a finished kit load all end in the same full pass, which writes trigger gains,
 * piece curves and microphone settings again from the current values. The curve sync works the
 * other way, turning gestures on two host parameters into edits, and the return sizes move once
 * into the reverbs' insert parameters.
 */
#include "processor/DrumProcessor.h"

#include "engine/Engine.h"
#include "engine/SamplePlayer.h"
#include "kithost/EngineFeeds.h"
#include "kithost/LoadedKit.h"

#include <cmath>
#include <limits>

namespace halvek::drums
{

void DrumProcessor::connectTweaks()
{
    tweaks = std::make_unique<Tweaks>(*state);
    tweaks->onChanged = [this] { applyTweaks(); };
    // Microphone levels live in the mix from now on, so every applied mix brings the microphones up to date too.
    mixer->attach(nullptr, *tweaks);
    mixer->mixApplied = [this] { applyTweaks(); };

    // A finished kit load: the tweaks into its engine, then the kept return sizes into its reverbs.
    session->steps.applyTweaks = [this]
    {
        applyTweaks();
        applyReturnSizes(tweaks->returnSizes());
    };

    // The surface only borrows these two pointers; the destructor sets them to null before it
    // destroys the objects.
    surface->mixerHost = mixer.get();
    surface->tweaks = tweaks.get();
    surface->automationTargetName = [this](const juce::String& id)
    {
        auto* kit = kitHost->loadedKit();
        return controlDisplayName(kit != nullptr ? kit->model.get() : nullptr, id,
                                  [this](const std::string& chain, int index)
                                  { return surface->insertType(chain, index); });
    };
    applyTweaks();
}

// Returns without effect until a kit with model and engine is loaded; the session's step after a
// load then makes up for it.
void DrumProcessor::applyTweaks()
{
    auto* kit = kitHost->loadedKit();
    if (kit == nullptr || kit->model == nullptr || kit->engine == nullptr || tweaks == nullptr)
        return;
    const auto& model = *kit->model;
    auto& engine = *kit->engine;

    auto& context = engine.samplePlayer().noteContext();
    // The smaller count wins: with 40 triggers and room for 32, only 0 to 31 are written.
    for (int t = 0; t < (int)model.triggers.size() && t < context.triggerCount(); ++t)
        context.setTriggerGain(t, tweaks->trimFor(model.triggers[(size_t)t]));

    for (int p = 0; p < (int)model.pieces.size(); ++p)
    {
        const auto curve = tweaks->curveOfPiece(model, p);
        kit->curves.want(p, curve.on ? curve.amount : CurveFeed::none);
    }

    // Single stores straight into the mix state: the audio thread takes them at its next read.
    auto& mix = engine.mixState();
    for (int p = 0; p < (int)model.pieces.size() && p < (int)mix.pieces.size(); ++p)
    {
        const auto& piece = mix.pieces[(size_t)p];
        const auto& stems = model.pieces[(size_t)p].stems;
        for (int j = 0; j < (int)stems.size() && j < piece.micCount; ++j)
        {
            const auto t = tweaks->micTweakWithLevel(model, p, j);
            // Microphones of all pieces share one flat array: with firstMic 6, stem 2 is entry 8.
            auto& mic = mix.mics[(size_t)(piece.firstMic + j)];
            // The bottom of the range means silence: -60 becomes minus infinity, while -59.9 is
            // stored as it is.
            mic.levelDb.store(t.level <= -60.0f ? -std::numeric_limits<float>::infinity() : t.level,
                              std::memory_order_relaxed);
            // Two inversions cancel out, so a stem the kit already inverts plays upright when the
            // tweak inverts it too.
            mic.polarity.store(stems[(size_t)j].invert != t.invert, std::memory_order_relaxed);
            // The kit's delay and the tweak add up within 0 to 10 ms: 8 plus 4 gives 10, 2 minus 3
            // gives 0.
            mic.delayMs.store(std::clamp(t.delay + stems[(size_t)j].delayMs, 0.0f, 10.0f), std::memory_order_relaxed);
        }
    }
}

void DrumProcessor::syncCurveParameters()
{
    // Only gestures count: host automation of these parameters leaves the piece curves alone.
    const float global = layout.curveGlobal->get();
    if (globalCurveWatch.take() && global != rememberedGlobalCurve)
        if (auto* kit = kitHost->loadedKit(); kit != nullptr && kit->model != nullptr && tweaks != nullptr)
            tweaks->setAllCurveAmounts(*kit->model, (int)std::nearbyint(global));
    // Remembered even without a gesture, so the next gesture is compared with the latest value,
    // automated or not.
    rememberedGlobalCurve = global;

    const float pedal = layout.hihatCurve->get();
    if (pedalCurveWatch.take() && pedal != rememberedPedalCurve && layout.hihatCurveOn->get() < 0.5f)
    {
        layout.hihatCurveOn->beginChangeGesture();
        layout.hihatCurveOn->setValueNotifyingHost(1.0f);
        layout.hihatCurveOn->endChangeGesture();
    }
    rememberedPedalCurve = pedal;
}

// An early return keeps the sizes for a later load, since they are dropped only at the end.
void DrumProcessor::applyReturnSizes(const std::map<int, float>& sizes)
{
    auto* kit = kitHost->loadedKit();
    if (sizes.empty() || kit == nullptr || kit->model == nullptr || tweaks == nullptr || inserts == nullptr)
        return;
    // A change of form from older sessions, not an edit of the user's.
    const State::ScopedQuiet quiet(*state);
    // The previous value is put back by hand below, so a return added in between must restore it
    // too.
    const bool old = std::exchange(hostControls.internalChange, true);
    const auto& returns = kit->model->returns;
    auto chains = inserts->chains();
    bool changed = false;
    for (const auto& [index, size] : sizes)
    {
        if (index < 0 || index >= (int)returns.size())
            continue;
        const auto chain = chains.find("return:" + returns[(size_t)index].id);
        if (chain == chains.end())
            continue;
        for (auto& insert : chain->second)
            if (insert.type == "reverb")
            {
                // Only the first reverb of a chain takes the size, and only in the local copy
                // until storeChain.
                insert.params["size"] = size;
                changed = true;
                break;
            }
    }
    if (changed)
        inserts->storeChain(chains, "Insert parameter");
    hostControls.internalChange = old;
    tweaks->dropReturnSizes();
}
} // namespace halvek::drums
