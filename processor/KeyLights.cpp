/*
 * Turns the applied map into one colour per key and hands the result to the keyboard object. The
 * colours are computed afresh for each send, so no copy kept here can go stale.
 */
#include "processor/KeyLights.h"

#include "kithost/KitHost.h"
#include "kithost/KitSurface.h"
#include "kithost/NoteMapRefresh.h"
#include "processor/KitSession.h"
#include "state/PluginState.h"

namespace halvek::drums
{
KeyLights::KeyLights(std::shared_ptr<HidBus> bus, KitHost& host, KitSurface& kitSurface, PluginState& pluginState,
                     const KitOptionValues& kitOptions, std::function<std::vector<NoteEntry>()> rows)
    : kitHost(host), surface(kitSurface), state(pluginState), options(kitOptions), mappedRows(std::move(rows)),
      lights(std::make_unique<KompleteKeyboard>(std::move(bus)))
{
}

std::array<std::uint8_t, 128> KeyLights::keyLightColours() const
{
    if (kitHost.liveKit() == nullptr)
        return {};
    // The drums:: prefix is needed: unqualified, the name would find this member function, which
    // takes no arguments.
    return drums::keyLightColours(surface.assignTargets(), surface.pieces(), mappedRows(), options.keyColours);
}

void KeyLights::sendKeyColours()
{
    if (state.keyLights.get())
        lights->setKeyColours(keyLightColours());
}

void KeyLights::keyLightsChanged(bool on)
{
    // sendKeyColours() reads the setting again, so state.keyLights must already be on here or
    // nothing is sent.
    if (on)
        sendKeyColours();
    else
        lights->stop();
}

void KeyLights::midiDevicesChanged()
{
    // A keyboard just plugged in has its lights after the system settled; key lights gone by then are left alone.
    juce::Timer::callAfterDelay(500,
                                [this, token = std::weak_ptr<bool>(alive)]
                                {
                                    // The delayed call holds a bare this, so the token is checked
                                    // before any member is touched.
                                    if (! token.expired())
                                        sendKeyColours();
                                });
}
} // namespace halvek::drums
