#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace halvek::sampler
{
// The work areas of measuring one take: its audio at the engine rate, its band signals and the band filters'
// frames. A measuring job leases one for a take; while a Keep lives (a kit's pieces being prepared), a given-back
// area waits for the next take, so that the takes of a kit reuse their memory instead of taking fresh pages from
// the system each time; once the last Keep ends, the waiting areas are freed. Leases and keeps: any thread; a
// leased area is its job's alone.
struct MeasuringWork
{
    std::vector<std::vector<std::vector<float>>> decoded; // per file of the take, its channels as decoded
    std::vector<std::vector<std::vector<float>>> read;    // per file, read at its ratio when that is not 1
    std::vector<float> silence;                           // the channel of a missing file
    std::vector<const float*> audio;                      // per natural channel, the take as it plays
    std::vector<std::size_t> lengths;                     // and its length in frames
    std::vector<std::vector<float>> low, high, band;      // per natural channel, the split bands
    std::vector<double> filterFrames;                     // the zero-phase filters' frames
    std::vector<double> energy, energySum;                // a band's running energy

    // A work area for one take, taken from the waiting ones or made.
    class Lease
    {
    public:
        Lease();
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        MeasuringWork& operator*() const { return *work; }
        MeasuringWork* operator->() const { return work.get(); }

    private:
        std::unique_ptr<MeasuringWork> work;
    };

    // While one lives, given-back work areas wait for the next take.
    class Keep
    {
    public:
        Keep();
        ~Keep();
        Keep(const Keep&) = delete;
        Keep& operator=(const Keep&) = delete;
    };

    // The work areas waiting now (for tests).
    static std::size_t waiting();
};
} // namespace halvek::sampler
