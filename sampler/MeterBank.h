#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvek::sampler
{
// Peak and RMS meters of the engine's channels. The audio thread raises the
// readings; the editor reads them and resets them to 0. Every reading and
// counter is an atomic; the running sums belong to the audio thread.
class MeterBank
{
public:
    struct Row
    {
        std::string name;
        int channels = 2; // 1 for a mono bus
        // Per channel two copies of each reading, so two readers can reset independently.
        std::array<std::array<std::atomic<float>, 2>, 2> peak{};
        std::array<std::array<std::atomic<float>, 2>, 2> rms{};
        std::atomic<std::int32_t> peakUpdates{0};
        std::atomic<std::int32_t> rmsUpdates{0};
        std::atomic<std::int32_t> watchers{0};
        // Audio thread only.
        std::array<double, 2> sums{};
        int counted = 0;
    };

    MeterBank() = default;
    // rate gives the RMS window of max(1, floor(rate x 0.05)) samples.
    MeterBank(const std::vector<std::pair<std::string, int>>& rows, double rate);

    // Audio thread: the chunk's peak per channel and the RMS once a window is full.
    void measure(int row, const float* left, const float* right, int n) noexcept;

    int rowCount() const noexcept { return static_cast<int>(rows.size()); }
    Row& row(int index) noexcept { return *rows[static_cast<std::size_t>(index)]; }
    const Row& row(int index) const noexcept { return *rows[static_cast<std::size_t>(index)]; }
    int find(const std::string& name) const noexcept;
    int window() const noexcept { return rmsWindow; }

private:
    std::vector<std::unique_ptr<Row>> rows;
    int rmsWindow = 1;
};
} // namespace halvek::sampler
