#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

namespace halvek::fx
{
// Float storage from FFTW's aligned allocator, zeroed at allocation. Owned;
// freed with the owner, which must never be the audio thread.
class AlignedFloats
{
public:
    AlignedFloats() = default;
    explicit AlignedFloats(std::size_t count);

    float* data() noexcept { return values.get(); }
    const float* data() const noexcept { return values.get(); }
    std::size_t size() const noexcept { return count; }
    float& operator[](std::size_t i) noexcept { return values[i]; }
    float operator[](std::size_t i) const noexcept { return values[i]; }
    void clear() noexcept;

private:
    struct Free
    {
        void operator()(float* p) const noexcept;
    };
    std::unique_ptr<float[], Free> values;
    std::size_t count = 0;
};

// Real transforms of one power-of-two size over FFTW single precision.
// A spectrum is size / 2 + 1 interleaved complex bins (real, imaginary),
// padded to spectrumFloats(); the buffers passed in must come from
// AlignedFloats and every spectrum must start on a multiple of 16 floats, the
// alignment the transforms were planned for.
//
// Thread contract: forSize() plans on first use under the process-wide
// planner lock and FFTW's own (FFTW's planner is not thread-safe, and a host
// may plan with the same library), so it never runs on the audio thread;
// forward() and inverse() are safe from any thread at once.
class RealFft
{
public:
    // The process-wide transform of size n (a power of two, at least 4); made
    // once, kept until exit.
    static const RealFft& forSize(int n);

    // Every planner call of ours takes this lock; FFTW's own, switched on
    // before our first plan, covers the host's calls too.
    static std::mutex& plannerMutex();

    int size() const noexcept { return n; }
    // Complex bins of a spectrum: size / 2 + 1.
    int bins() const noexcept { return n / 2 + 1; }
    // Floats one spectrum occupies: 2 * bins() rounded up to a multiple of 16,
    // so that consecutive spectra of an array stay aligned.
    int spectrumFloats() const noexcept { return stride; }

    // time (n samples) -> spectrum; unscaled.
    void forward(const float* time, float* spectrum) const noexcept;
    // spectrum -> time (n samples); unscaled, so a round trip multiplies by n.
    // The spectrum is overwritten.
    void inverse(float* spectrum, float* time) const noexcept;

    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

private:
    explicit RealFft(int size);

    int n;
    int stride;
    void* forwardPlan = nullptr;
    void* inversePlan = nullptr;
};
} // namespace halvek::fx
