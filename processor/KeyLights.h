#pragma once

#include "kits/DrumMap.h"
#include "processor/KompleteKeyboard.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace halvek::drums
{
class KitHost;
class KitSurface;
class PluginState;
struct KitOptionValues;

// The key lights of a Komplete Kontrol keyboard: the colours of the applied map's keys, from the pieces they play
// and the kit's own colours, sent while "keyLights" is on.
// Thread contract: message thread; the keyboard's own thread sends the colours to the device.
class KeyLights
{
public:
    // `bus`: the HID devices the keyboard is looked for on. `mappedRows`: the applied map's entries against the live
    // kit. `options`: the loaded kit's options (its key colours), kept by the kit session.
    KeyLights(std::shared_ptr<HidBus> bus, KitHost& kitHost, KitSurface& surface, PluginState& state,
              const KitOptionValues& options, std::function<std::vector<NoteEntry>()> mappedRows);

    // The 128 key colours of the applied map (palette indices, 0 dark); all dark without a live kit.
    std::array<std::uint8_t, 128> keyLightColours() const;
    // Sends the colours while "keyLights" is on.
    void sendKeyColours();
    // "keyLights" changed: on sends the colours, off stops the light thread with the keys dark.
    void keyLightsChanged(bool on);
    // The MIDI devices changed: the colours are sent again a little later.
    void midiDevicesChanged();
    // The keyboard and its light thread; its play and stop buttons call back on the message thread.
    KompleteKeyboard& keyboard() { return *lights; }

private:
    KitHost& kitHost;
    KitSurface& surface;
    PluginState& state;
    const KitOptionValues& options;
    std::function<std::vector<NoteEntry>()> mappedRows;
    std::unique_ptr<KompleteKeyboard> lights;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true); // a delayed send finds it expired once this is gone
};
} // namespace halvek::drums
