#pragma once

#include "fx/Module.h"
#include "fx/circuit/CircuitState.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

namespace halvek::fx
{
// The frame of a compressor modelled as a circuit: N user parameters handed
// over from the message thread, one circuit record rebuilt from them at block
// boundaries, two channels of processing state, the glide of six values, the
// gain-reduction reading and its history. A model supplies circuitValues only.
// setParameter, meterValue, meterHistory and curvePoint from any thread; the
// rest on the audio thread after prepare.
template <int N> class CircuitModule : public Module
{
public:
    void processBypassed(float*, float*, int) override { reductionDb.store(0.0f, std::memory_order_relaxed); }

    void setParameter(int index, float value) override
    {
        if (static_cast<unsigned>(index) >= static_cast<unsigned>(N))
            return;
        params[static_cast<std::size_t>(index)].store(value, std::memory_order_release);
        paramsChanged.store(true, std::memory_order_release);
    }

    float meterValue(int meter) const override
    {
        return meter == 0 ? reductionDb.load(std::memory_order_relaxed) : 0.0f;
    }

    float curvePoint(float levelDb) const override
    {
        // A private state from the defaults, so the display never touches processing.
        CircuitValues v;
        circuitValues(v);
        CircuitState display;
        display.applyValues(v, ProcessContext{});
        return static_cast<float>(display.curvePoint(levelDb));
    }

    MeterHistory* meterHistory(int which) override { return which == 0 ? &history : nullptr; }

    void prepare(double sampleRate, int /*maxBlockSize*/) override
    {
        CircuitValues v;
        circuitValues(v);
        state.applyValues(v, ProcessContext{});
        state.setSampleRate(sampleRate);
        // The pair was made at construction; a reader may hold it, so it is only zeroed.
        std::atomic_ref<float>(history.peaks.front().first).store(0.0f, std::memory_order_relaxed);
        std::atomic_ref<float>(history.peaks.front().second).store(0.0f, std::memory_order_relaxed);
        reductionDb.store(0.0f, std::memory_order_relaxed);
    }

    void reset() override { state.clear(); }

    void process(float* left, float* right, int numSamples) override
    {
        if (numSamples <= 0)
            return;
        if (! context.hold &&
            (paramsChanged.exchange(false, std::memory_order_acq_rel) || context.change != ProcessContext::own))
        {
            for (std::size_t i = 0; i < appliedParams.size(); ++i)
                appliedParams[i] = params[i].load(std::memory_order_acquire);
            CircuitValues v;
            circuitValues(v);
            state.applyValues(v, context);
        }
        state.process(left, right, numSamples);
        reductionDb.store(static_cast<float>(-state.blockReduction), std::memory_order_relaxed);
        history.record(static_cast<float>(state.blockMeter));
    }

    // The circuit for the current parameter values, starting from the record's defaults.
    virtual void circuitValues(CircuitValues& values) const = 0;

    const CircuitState& circuitState() const { return state; }

protected:
    explicit CircuitModule(const std::vector<float>& initial)
    {
        for (std::size_t i = 0; i < params.size(); ++i)
        {
            params[i].store(i < initial.size() ? initial[i] : 0.0f, std::memory_order_relaxed);
            appliedParams[i] = params[i].load(std::memory_order_relaxed);
        }
        paramsChanged.store(true, std::memory_order_release);
        history.peaks.assign(1, {0.0f, 0.0f});
    }

    // The live value of parameter i (any thread).
    float param(int i) const { return params[static_cast<std::size_t>(i)].load(std::memory_order_acquire); }

    CircuitState state;
    std::array<std::atomic<float>, static_cast<std::size_t>(N)> params{};
    std::atomic<bool> paramsChanged{true};
    std::array<float, static_cast<std::size_t>(N)> appliedParams{};
    std::atomic<float> reductionDb{0.0f}; // dB, zero or negative
    MeterHistory history;
};
} // namespace halvek::fx
