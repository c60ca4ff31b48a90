/*
 * Finds a supported keyboard on the HID bus, lights its keys and watches its buttons from a thread
 * of its own. Colours go in through setKeyColours, which stores them, raises a flag and tries
 * discovery; run picks the flag up and sends a light report. Button presses come back the other
 * way: run sets atomic flags, and handleAsyncUpdate turns them into callbacks on the message
 * thread. discover sets model and device before it starts the thread, which then has the device to
 * itself until it ends. Instances share the discovery flag and the count that decides when the bus
 * is shut down.
 */
#include "processor/KompleteKeyboard.h"

#include <hidapi/hidapi.h>

namespace halvek::drums
{
const std::array<std::uint32_t, 17> keyColourPalette = {
    0xff8a9099, 0xffe5484d, 0xfff08a3c, 0xfff5a95a, 0xfff2c14e, 0xfff0dc4a, 0xffb6d94c, 0xff5fc46a, 0xff5fd0a5,
    0xff4fc8d8, 0xff3fa8c8, 0xff4f8ff0, 0xff9a6fe0, 0xff8a5cf0, 0xffb05ce0, 0xffe055c8, 0xfff0559a};

namespace
{
constexpr std::size_t inputSize = 64;
constexpr int readTimeoutMs = 50;

// Owns the handle: destroying the object closes it, which has to happen before the bus calls
// hid_exit.
class HidApiDevice final : public HidDevice
{
public:
    explicit HidApiDevice(hid_device* d) : handle(d) {}
    ~HidApiDevice() override { hid_close(handle); }
    int write(const std::uint8_t* data, std::size_t size) override { return hid_write(handle, data, size); }
    int getInputReport(std::uint8_t* data, std::size_t size) override
    {
        return hid_get_input_report(handle, data, size);
    }
    int readTimeout(std::uint8_t* data, std::size_t size, int milliseconds) override
    {
        return hid_read_timeout(handle, data, size, milliseconds);
    }

private:
    hid_device* handle;
};

class HidApiBus final : public HidBus
{
public:
    bool init() override { return hid_init() == 0; }
    void exit() override { hid_exit(); }
    std::vector<Entry> enumerate(std::uint16_t vendor) override
    {
        std::vector<Entry> list;
        // Product id 0 matches every product of the vendor. The paths are copied into strings
        // because hid_free_enumeration releases the whole list.
        hid_device_info* all = hid_enumerate(vendor, 0);
        for (auto* info = all; info != nullptr; info = info->next)
            list.push_back({info->product_id, info->path != nullptr ? std::string(info->path) : std::string()});
        hid_free_enumeration(all);
        return list;
    }
    std::unique_ptr<HidDevice> open(const std::string& path) override
    {
        hid_device* d = hid_open_path(path.c_str());
        return d != nullptr ? std::make_unique<HidApiDevice>(d) : nullptr;
    }
};

bool bit(std::uint8_t byte, int n)
{
    return ((byte >> n) & 1) != 0;
}

// The instances of the process and the bus that discovery initialised, shut down when the last instance goes.
struct BusUsers
{
    std::mutex lock;
    int instances = 0;
    // Set only after a successful init, so null means there is nothing to shut down.
    std::shared_ptr<HidBus> initialised;
};

BusUsers& busUsers()
{
    static BusUsers users;
    return users;
}
} // namespace

std::shared_ptr<HidBus> hidApiBus()
{
    return std::make_shared<HidApiBus>();
}

const std::array<KompleteKeyboard::Model, 7>& KompleteKeyboard::models()
{
    // Columns follow Model: product id, keys, lowest note, rgb, buttons. The first row covers
    // notes 36 to 96 (36 + 61 - 1).
    static const std::array<Model, 7> table = {{{0x1620, 61, 36, false, true},
                                                {0x1610, 49, 36, false, true},
                                                {0x1630, 88, 21, false, true},
                                                {0x1360, 61, 36, true, false},
                                                {0x1350, 49, 36, true, false},
                                                {0x1410, 88, 21, true, false},
                                                {0x1340, 25, 48, true, false}}};
    return table;
}

const KompleteKeyboard::Model* KompleteKeyboard::findModel(std::uint16_t productId)
{
    for (const auto& m : models())
        if (m.productId == productId)
            return &m;
    return nullptr;
}

std::atomic<bool>& KompleteKeyboard::discoveryTried()
{
    static std::atomic<bool> tried{false};
    return tried;
}

KompleteKeyboard::KompleteKeyboard(std::shared_ptr<HidBus> hidBus)
    : juce::Thread("Komplete Kontrol"), bus(std::move(hidBus))
{
    auto& users = busUsers();
    const std::lock_guard<std::mutex> hold(users.lock);
    ++users.instances;
}

KompleteKeyboard::~KompleteKeyboard()
{
    // The order matters: the thread is joined before the device it uses goes, and the device is
    // closed before the bus may be shut down.
    stop();
    device.reset();
    std::shared_ptr<HidBus> last;
    {
        auto& users = busUsers();
        const std::lock_guard<std::mutex> hold(users.lock);
        // The bus is moved out under the lock, but its exit runs after the lock is released.
        if (--users.instances == 0)
            last = std::move(users.initialised);
    }
    if (last != nullptr)
        last->exit();
}

std::array<std::uint8_t, 128> KompleteKeyboard::keyColours() const
{
    const std::lock_guard<std::mutex> hold(colourLock);
    return colours;
}

void KompleteKeyboard::setKeyColours(const std::array<std::uint8_t, 128>& next)
{
    {
        const std::lock_guard<std::mutex> hold(colourLock);
        colours = next;
    }
    // Raised after the colours are stored, so a thread that sees the flag also finds the new
    // colours.
    coloursChanged.store(true);
    discover();
}

void KompleteKeyboard::discover()
{
    // The checks run left to right: the exchange marks discovery as tried before init is called,
    // so a failed init or an empty bus also uses up the process's one attempt.
    if (isThreadRunning() || discoveryTried().exchange(true) || bus == nullptr || ! bus->init())
        return;
    {
        auto& users = busUsers();
        const std::lock_guard<std::mutex> hold(users.lock);
        users.initialised = bus;
    }
    for (const auto& entry : bus->enumerate(vendorId))
    {
        model = findModel(entry.productId);
        // A known keyboard that cannot be opened leaves device null, and the search goes on with
        // the next entry.
        if (model != nullptr)
            device = bus->open(entry.path);
        if (device != nullptr)
            break;
    }
    if (device == nullptr)
        return;
    // Sent before the thread starts, so two threads never use the device at once.
    const std::uint8_t hello[3] = {0xa0, 0x00, 0x00};
    device->write(hello, sizeof(hello));
    startThread();
}

void KompleteKeyboard::stop()
{
    // Never killed: a thread killed in a read would leave the device open and the lights on.
    signalThreadShouldExit();
    // Waits without limit; the loop sees the exit signal after one read at most. The pending
    // update is cancelled after the join, when run can no longer trigger another.
    waitForThreadToExit(-1);
    cancelPendingUpdate();
}

std::vector<std::uint8_t> KompleteKeyboard::lightReport(const Model& m, int keyOffset,
                                                        const std::array<std::uint8_t, 128>& colours)
{
    const std::size_t group = m.rgb ? 3 : 1;
    // One report id byte, then one byte per key, or three for rgb: 61 single-byte keys give 62
    // bytes, 49 rgb keys 148. Keys that the loop skips stay zero, which is dark.
    std::vector<std::uint8_t> report(1 + (std::size_t)m.keys * group, 0);
    report[0] = m.rgb ? 0x82 : 0x81;
    for (int j = 0; j < m.keys; ++j)
    {
        const int note = keyOffset + j;
        if (note < 0 || note > 127)
            continue;
        const int index = colours[(std::size_t)note];
        if (index == 0)
            continue;
        auto* out = report.data() + 1 + (std::size_t)j * group;
        // An rgb key drops the alpha byte: 0xffe5484d is sent as e5, 48, 4d, and an index past the
        // palette as black. Other models get the index times 4 plus 3, so index 1 becomes 7 and
        // index 16 becomes 67.
        if (m.rgb)
        {
            const std::uint32_t argb = index < (int)keyColourPalette.size() ? keyColourPalette[(std::size_t)index] : 0;
            out[0] = (std::uint8_t)(argb >> 16);
            out[1] = (std::uint8_t)(argb >> 8);
            out[2] = (std::uint8_t)argb;
        }
        else
            out[0] = (std::uint8_t)(index * 4 + 3);
    }
    return report;
}

void KompleteKeyboard::run()
{
    std::array<std::uint8_t, inputSize> buffer{};
    int keyOffset = model->firstKey;
    bool playSeen = false, stopSeen = false;
    if (model->buttons)
    {
        buffer[0] = 1;
        // Reads the present state first, so a button already held does not count as a press and
        // the lights start at the shifted range. Byte 31 is the last one used, hence at least 32
        // bytes; with fewer, the model's lowest note stands.
        if (device->getInputReport(buffer.data(), buffer.size()) >= 32)
        {
            keyOffset = buffer[31];
            playSeen = bit(buffer[2], 4);
            stopSeen = bit(buffer[3], 0);
        }
    }
    coloursChanged.store(true);

    while (! threadShouldExit())
    {
        // The flag is cleared before the colours are read: a change that arrives meanwhile raises
        // it again and is sent on the next turn.
        if (coloursChanged.exchange(false))
        {
            const auto report = lightReport(*model, keyOffset, keyColours());
            device->write(report.data(), report.size());
        }
        // Zero means the read timed out and the loop goes on; a negative result ends the thread by
        // way of the closing steps below.
        const int got = device->readTimeout(buffer.data(), buffer.size(), readTimeoutMs);
        if (got < 0)
            break;
        if (model->buttons && got >= 32 && buffer[0] == 1)
        {
            const bool play = bit(buffer[2], 4), stopButton = bit(buffer[3], 0);
            bool pressed = false;
            // Only the change from released to held counts, so a button kept down across several
            // reports gives one press.
            if (play && ! playSeen)
            {
                playPending.store(true);
                pressed = true;
            }
            if (stopButton && ! stopSeen)
            {
                stopPending.store(true);
                pressed = true;
            }
            if (pressed)
                triggerAsyncUpdate();
            playSeen = play;
            stopSeen = stopButton;
            // The keyboard's range has moved: the colours stay, but each key now shows another
            // note, so the lights are sent again.
            if (buffer[31] != keyOffset)
            {
                keyOffset = buffer[31];
                coloursChanged.store(true);
            }
        }
    }

    // An empty colour array is index 0 for every note, so this report turns all keys off. It must
    // be written before the device closes.
    const auto dark = lightReport(*model, keyOffset, {});
    device->write(dark.data(), dark.size());
    device.reset();
}

void KompleteKeyboard::handleAsyncUpdate()
{
    // The exchange takes the press, so presses that pile up before delivery give one call per
    // button.
    if (playPending.exchange(false) && onPlayPressed)
        onPlayPressed();
    if (stopPending.exchange(false) && onStopPressed)
        onStopPressed();
}
} // namespace halvek::drums
