#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halvek::sampler
{
class MeterBank;
}

namespace halvek::drums
{
class KitHostAccess;

// One level meter of the skin view fed from a named meter row of the live engine. It binds itself to the
// engine that plays now and again whenever the kit host swaps its kit; a name the new kit lacks leaves it
// unbound and showing nothing.
// Thread contract: message thread; the audio thread only fills the bound row's readings.
class MeterTap
{
public:
    // Per channel two copies of one reading, as the engine's meter row keeps them.
    using Source = std::array<std::array<std::atomic<float>, 2>, 2>;

    // One reading (peak or RMS) of the row with the meter's own per-channel display state.
    struct Reader
    {
        Source* source = nullptr;
        int channels = 0;
        std::vector<float> value;
        std::vector<float> held;
        std::vector<float> fall;
        std::vector<std::uint8_t> over;
        std::vector<float> since;

        void bind(Source* row, int channelCount);
        void unbind();
    };

    MeterTap(const KitHostAccess& host, std::string channel, std::function<void(MeterTap*)> onDestroy = {});
    ~MeterTap();
    MeterTap(const MeterTap&) = delete;
    MeterTap& operator=(const MeterTap&) = delete;

    // Binds to the live engine's row of the channel name, unless already bound for this kit.
    void rebind();

    const std::string& channel() const { return name; }
    int row() const { return rowIndex; }

    Reader peak;
    Reader level;

private:
    void release();

    const KitHostAccess& host;
    std::string name;
    int generation = -1;
    sampler::MeterBank* bank = nullptr;
    int rowIndex = -1;
    std::function<void(MeterTap*)> destroyed;
};
} // namespace halvek::drums
