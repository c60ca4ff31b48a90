#include "fx/reverb/RealFft.h"

#include "platform/ProcessServices.h"

#include <fftw3.h>

#include <algorithm>
#include <cassert>
#include <map>
#include <new>

namespace halvek::fx
{
namespace
{
// FFTW's planner keeps state of its own for the whole process and is not thread-safe. A host that loads the
// plug-in may plan transforms with the same library on threads of its own, which no lock of ours reaches: FFTW's
// own planner lock, switched on before anything here plans, makes every planner call in the process take it, the
// host's as well as ours.
bool plannerMadeThreadSafe()
{
    static const bool made = []
    {
        fftwf_make_planner_thread_safe();
        return true;
    }();
    return made;
}

// As the library is loaded, before any thread of ours exists.
[[maybe_unused]] const bool plannerSafeAtLoad = plannerMadeThreadSafe();
} // namespace

AlignedFloats::AlignedFloats(std::size_t n) : count(n)
{
    if (n == 0)
        return;
    values.reset(fftwf_alloc_real(n));
    if (! values)
        throw std::bad_alloc();
    clear();
}

void AlignedFloats::clear() noexcept
{
    if (values)
        std::fill_n(values.get(), count, 0.0f);
}

void AlignedFloats::Free::operator()(float* p) const noexcept
{
    fftwf_free(p);
}

std::mutex& RealFft::plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

const RealFft& RealFft::forSize(int n)
{
    assert(n >= 4 && (n & (n - 1)) == 0);
    // The lock is made before the table so that it outlives the table at exit,
    // when the transforms destroy their plans under it.
    std::mutex& mutex = plannerMutex();
    plannerMadeThreadSafe();
    // Kept by the process's services: the kit preparation of an instance that a host leaves alive at exit goes on
    // transforming while the statics are destroyed.
    using Transforms = std::map<int, std::unique_ptr<RealFft>>;
    static Transforms& transforms = detail::ProcessServices::process().adopt(detail::ProcessServices::sharedRecordsRank,
                                                                             std::make_unique<Transforms>());
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = transforms[n];
    if (! slot)
        slot.reset(new RealFft(n));
    return *slot;
}

RealFft::RealFft(int size) : n(size), stride((size + 2 + 15) / 16 * 16)
{
    // Planned on scratch arrays with the alignment every caller's arrays have;
    // FFTW_ESTIMATE leaves them untouched and plans the same way every run.
    AlignedFloats time(static_cast<std::size_t>(n));
    AlignedFloats spectrum(static_cast<std::size_t>(spectrumFloats()));
    auto* bins = reinterpret_cast<fftwf_complex*>(spectrum.data());
    forwardPlan = fftwf_plan_dft_r2c_1d(n, time.data(), bins, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d(n, bins, time.data(), FFTW_ESTIMATE);
    if (forwardPlan == nullptr || inversePlan == nullptr)
        throw std::bad_alloc();
}

RealFft::~RealFft()
{
    std::lock_guard<std::mutex> lock(plannerMutex());
    if (forwardPlan != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan));
    if (inversePlan != nullptr)
        fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan));
}

void RealFft::forward(const float* time, float* spectrum) const noexcept
{
    // FFTW's new-array execute takes a non-const input but leaves it alone for
    // real-to-complex transforms.
    fftwf_execute_dft_r2c(static_cast<fftwf_plan>(forwardPlan), const_cast<float*>(time),
                          reinterpret_cast<fftwf_complex*>(spectrum));
}

void RealFft::inverse(float* spectrum, float* time) const noexcept
{
    fftwf_execute_dft_c2r(static_cast<fftwf_plan>(inversePlan), reinterpret_cast<fftwf_complex*>(spectrum), time);
}
} // namespace halvek::fx
