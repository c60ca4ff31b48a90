#pragma once

#include "fx/Module.h"

#include <array>
#include <atomic>
#include <cassert>
#include <string_view>
#include <vector>

namespace halvek::fx
{
// The catalogue defaults of an entry, for a module's constructor.
std::vector<float> catalogueDefaults(std::string_view moduleId);

// A module's parameter values as setParameter leaves them, plus the flag that
// marks them changed. Message thread writes (value first, then the flag, both
// release); the audio thread takes the flag with an acquiring exchange at the
// start of a block. Starts with the catalogue defaults and the flag raised.
template <int N> class ParameterValues
{
public:
    explicit ParameterValues(std::string_view moduleId)
    {
        const auto defaults = catalogueDefaults(moduleId);
        assert(defaults.size() == static_cast<std::size_t>(N));
        for (int i = 0; i < N && i < static_cast<int>(defaults.size()); ++i)
            values[static_cast<std::size_t>(i)].store(defaults[static_cast<std::size_t>(i)], std::memory_order_relaxed);
    }

    // For a module with no catalogue entry of its own (an inner stage).
    explicit ParameterValues(const std::array<float, static_cast<std::size_t>(N)>& defaults)
    {
        for (std::size_t i = 0; i < defaults.size(); ++i)
            values[i].store(defaults[i], std::memory_order_relaxed);
    }

    static constexpr int size() { return N; }

    // Any thread. An index outside 0 .. N-1 changes nothing and raises nothing.
    void set(int index, float value) noexcept
    {
        if (index < 0 || index >= N)
            return;
        values[static_cast<std::size_t>(index)].store(value, std::memory_order_release);
        changed.store(true, std::memory_order_release);
    }

    // Raises the flag without a new value, so derived values are recomputed
    // (after a prepare changed the rate they depend on).
    void touch() noexcept { changed.store(true, std::memory_order_release); }

    float operator[](int index) const noexcept
    {
        return values[static_cast<std::size_t>(index)].load(std::memory_order_acquire);
    }

    // Audio thread, at the start of process: whether derived values must be
    // recomputed from the current values. While a bulk edit holds, nothing is
    // taken up and the flag stays raised.
    bool takeChanges(const ProcessContext& context) noexcept
    {
        if (context.hold)
            return false;
        const bool wasChanged = changed.exchange(false, std::memory_order_acq_rel);
        return wasChanged || context.change != ProcessContext::own;
    }

    // Makes the next block re-apply every value, as after a prepare.
    void markChanged() noexcept { changed.store(true, std::memory_order_release); }

    bool isChanged() const noexcept { return changed.load(std::memory_order_acquire); }

private:
    std::array<std::atomic<float>, static_cast<std::size_t>(N)> values{};
    std::atomic<bool> changed{true};
};
} // namespace halvek::fx
