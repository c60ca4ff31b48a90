#pragma once

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace halvek::drums
{
// The 17 key-light colours (ARGB) by colour index; index 0 is unlit. The keys strip paints from the same table.
extern const std::array<std::uint32_t, 17> keyColourPalette;

// One open HID device, as the light thread talks to it. Results follow hidapi: bytes moved, or negative on error.
class HidDevice
{
public:
    virtual ~HidDevice() = default;
    virtual int write(const std::uint8_t* data, std::size_t size) = 0;
    virtual int getInputReport(std::uint8_t* data, std::size_t size) = 0;
    virtual int readTimeout(std::uint8_t* data, std::size_t size, int milliseconds) = 0;
};

// The HID devices of the machine. The real one goes through hidapi; tests give a fake.
class HidBus
{
public:
    struct Entry
    {
        std::uint16_t productId = 0;
        std::string path;
    };
    virtual ~HidBus() = default;
    virtual bool init() = 0;
    // Shuts the library down after a successful init, once nothing of it is in use.
    virtual void exit() = 0;
    virtual std::vector<Entry> enumerate(std::uint16_t vendorId) = 0;
    virtual std::unique_ptr<HidDevice> open(const std::string& path) = 0;
};

// The machine's HID devices through hidapi.
std::shared_ptr<HidBus> hidApiBus();

// Lights the keys of a connected Komplete Kontrol keyboard in the kit's colours and passes its play and stop
// buttons on. Discovery runs at most once per process, on the first colours handed over. The bus that discovery
// initialised is shut down when the last instance of the process goes, so nothing of it outlives the plug-in.
// Thread contract: setKeyColours, stop and the button callbacks on the message thread; run on the
// "Komplete Kontrol" thread. The mutex guards only the colour array.
class KompleteKeyboard : private juce::Thread, private juce::AsyncUpdater
{
public:
    static constexpr std::uint16_t vendorId = 6092;

    struct Model
    {
        std::uint16_t productId = 0;
        int keys = 0;
        int firstKey = 0; // MIDI note of the lowest key
        bool rgb = false;
        bool buttons = false; // reports its buttons and its shifted key range in input report 1
    };
    static const std::array<Model, 7>& models();
    static const Model* findModel(std::uint16_t productId);

    explicit KompleteKeyboard(std::shared_ptr<HidBus> bus = hidApiBus());
    ~KompleteKeyboard() override;

    std::function<void()> onPlayPressed, onStopPressed;

    // Hands over one colour index per MIDI note; the thread sends them. Discovers the keyboard when needed.
    void setKeyColours(const std::array<std::uint8_t, 128>& colours);
    // Stops the thread (lights go dark, the device closes) and joins it; its 50 ms read bounds the wait.
    void stop();

    std::array<std::uint8_t, 128> keyColours() const;
    // Hands pending button presses to the callbacks now rather than at the message loop's next turn.
    void deliverPresses() { handleUpdateNowIfNeeded(); }
    bool isRunning() const { return isThreadRunning(); }

    // The light report for a model whose lowest key currently plays keyOffset.
    static std::vector<std::uint8_t> lightReport(const Model& model, int keyOffset,
                                                 const std::array<std::uint8_t, 128>& colours);

    // Whether this process has tried discovery already; shared by every instance.
    static std::atomic<bool>& discoveryTried();

private:
    void run() override;
    void handleAsyncUpdate() override;
    void discover();

    std::shared_ptr<HidBus> bus;
    std::unique_ptr<HidDevice> device;
    const Model* model = nullptr;
    mutable std::mutex colourLock;
    std::array<std::uint8_t, 128> colours{};
    std::atomic<bool> coloursChanged{false};
    std::atomic<bool> playPending{false};
    std::atomic<bool> stopPending{false};
};
} // namespace halvek::drums
