#pragma once

#include "kithost/KitHost.h"
#include "library/PresetManager.h"
#include "processor/DrumProduct.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvek::drums
{
class KitSession;
class KitSurface;
class PluginState;

namespace mixer
{
class MixerHost;
}

// The presets tied to kits: which preset may load for a kit, the kit's start preset, the preset and mix a chosen
// kit brings in, a preset of another kit (which switches the kit first), the preset remembered per kit, and the
// variants a kit starts loading with.
// Thread contract: message thread, except kitStart, which runs on whichever thread requests a kit (the kit loader
// may ask from its worker): it reads fields under the state's lock, the pending preset and the start records under
// its own mutex, the preset library and preset files.
class KitPresets
{
public:
    // The parts the kit presets work with; all outlive them.
    struct Parts
    {
        PresetManager& presets;
        PluginState& state;
        KitHost& kitHost;
        KitSurface& surface;
        mixer::MixerHost& mixer;
        KitSession& session; // the kit options' start preset, kit requests and the loading grace
    };

    // `access`: the product's rule for which presets may load for a kit and how the menus show them. The product's
    // factory presets are indexed by kit in the background from here on.
    KitPresets(Parts parts, std::function<PresetAccess()> access, const DrumProduct& product);
    // Waits for the background index when it is the last one to need it. The preset manager loads nothing once
    // the kit presets are gone.
    ~KitPresets();

    KitPresets(const KitPresets&) = delete;
    KitPresets& operator=(const KitPresets&) = delete;

    // A preset by id text that may load for the kit; an empty path when refused or not found.
    PresetId findKitPreset(const juce::String& kitName, const juce::String& idText);
    // The factory preset the kit names as its start preset; an empty path when none.
    PresetId kitDefaultPreset(const juce::String& kitName);
    void loadKitPreset(const juce::String& idText);
    void loadKitDefaultPreset();
    // A chosen kit is in (its "Load kit" step taken): the preset chosen for it while it loaded, else its remembered
    // or default preset and its remembered mix. At start-up the step is quiet, and the history starts empty once
    // the first kit's preset is in.
    void chosenKitLoaded(const juce::String& kitName);
    // A kit finished loading: its pending, remembered or default preset, then its remembered mix.
    void afterKitLoaded(const juce::String& kitName, const juce::String& pendingIdText, bool clearUndo);
    // The preset bar's choice: a preset of another installed kit switches the kit first. 0 when loaded or the kit
    // switch started, else the load status.
    int loadChosenPreset(const PresetId& id);
    // Before another kit is requested: the active slot's preset is remembered for the current kit.
    void rememberKitPreset();
    juce::String presetRememberedFor(const juce::String& kitName);
    // The kit loader's start record of a kit: the variants to load with and the variants of the kit's factory
    // presets.
    KitHost::Start kitStart(const std::string& kitPath);
    // The product's answer to how much of a kit is there to play, for the start records; unset: all of it (2).
    // Called on the thread that requests the kit.
    std::function<int(const juce::String& kitName)> kitAvailability;
    std::optional<juce::String> presetVariants(const PresetInfo& info);
    // The first "variants" property of a read preset, depth-first; none when the read failed.
    static std::optional<std::string> variantsIn(const PresetReadResult& result);

    // A preset names the kit it was saved with by name and by path. The path is never followed as it stands (a
    // crafted file could point it anywhere): the kit is found by its name among the installed kits. A preset of the
    // kit that plays, or of a kit that is not installed, leaves the kit that plays. Installed as the preset
    // manager's field adjustment at construction.
    void resolveKitFields(juce::ValueTree& fields);

private:
    PresetAccess accessRule() const;

    PresetManager& presets;
    PluginState& state;
    KitHost& kitHost;
    KitSurface& surface;
    mixer::MixerHost& mixer;
    KitSession& session;
    std::function<PresetAccess()> access;

    std::shared_future<FactoryVariants> factoryVariants; // built in the background at construction
    std::mutex mutex;                                    // guards what follows; kitStart may run on a worker
    juce::String pendingPresetId;                        // a preset chosen for a kit that is still loading
    juce::String pendingPresetKit;                       // the kit file it was chosen for
    std::map<juce::String, std::vector<std::pair<juce::String, std::string>>> kitStartCache; // by kit target
};
} // namespace halvek::drums
