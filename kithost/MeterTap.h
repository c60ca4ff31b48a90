#pragma once

#include "platform/MeterBallistics.h"

#include <functional>
#include <string>

namespace halvek::sampler
{
class MeterBank;
}

namespace halvek::drums
{
class KitHostAccess;

// A subscription to one meter point of the engine that plays now: the engine measures a point only while a tap
// watches it. The tap resolves its point's name again whenever the kit host swaps its kit; a name the new kit
// lacks leaves it unbound, showing silence. Its two followers take the peak and RMS readings the audio side left.
// Thread contract: message thread; the audio thread only raises the bound point's readings.
class MeterTap
{
public:
    MeterTap(const KitHostAccess& host, std::string name, std::function<void(MeterTap*)> onDestroy = {});
    ~MeterTap();
    MeterTap(const MeterTap&) = delete;
    MeterTap& operator=(const MeterTap&) = delete;

    // Binds to the live engine's point of the tap's name, unless already resolved for this kit.
    void update();
    // Both followers take the new readings at a time in ms; nothing while unbound.
    void advance(double nowMs);

    const std::string& name() const { return pointName; }
    // The point's index in the engine's meter bank; -1 while unbound.
    int point() const { return pointIndex; }
    bool bound() const { return pointIndex >= 0; }

    MeterBallistics peak;
    MeterBallistics rms;

private:
    void release();

    const KitHostAccess& host;
    std::string pointName;
    std::function<void(MeterTap*)> destroyed;
    int generation = -1;
    sampler::MeterBank* bank = nullptr;
    int pointIndex = -1;
};
} // namespace halvek::drums
