#include "processor/KitPresets.h"

#include "kithost/KitSurface.h"
#include "mixer/KitSetups.h"
#include "mixer/MixSetup.h"
#include "mixer/MixerHost.h"
#include "platform/FileNames.h"
#include "processor/KitSession.h"
#include "state/PluginState.h"

#include <algorithm>
#include <future>
#include <utility>

namespace halvek::drums
{

namespace
{
// A preset names the kit it was saved with. One loaded for the kit that plays (after a kit load, or because its own
// kit is not here) leaves those fields alone: following them would leave the kit just chosen, on every return to
// it, or drop the playing kit for one that is missing.
const juce::Array<juce::Identifier>& kitFields()
{
    static const juce::Array<juce::Identifier> keys{"kitName", "kitPath"};
    return keys;
}

// The kit a preset is filed under: the first component of its menu folder; empty for a preset of every kit.
juce::String presetKitFolder(const PresetInfo& info)
{
    return presetMenuFolder(info).upToFirstOccurrenceOf("/", false, false);
}

const PresetInfo* listed(const std::vector<PresetInfo>& list, const PresetId& id)
{
    for (const auto& info : list)
        if (info.kind == id.kind && info.path == id.path)
            return &info;
    return nullptr;
}

// The listed preset of the id when it may load for the kit: filed under no kit or under this one, and neither
// hidden nor refused by the access rule.
std::optional<PresetInfo> kitPresetIn(const std::vector<PresetInfo>& list, const PresetAccess& access,
                                      const juce::String& kitName, const juce::String& idText)
{
    const auto id = PresetId::parse(idText);
    if (id.isEmpty())
        return std::nullopt;
    const auto* info = listed(list, id);
    if (info == nullptr)
        return std::nullopt;
    const auto folder = presetKitFolder(*info);
    if (folder.isNotEmpty() && folder != kitFolderName(kitName))
        return std::nullopt;
    if ((access.visible && ! access.visible(*info)) || (access.canLoad && ! access.canLoad(*info)))
        return std::nullopt;
    return *info;
}

// A kit file's name without ".hkit"; else the name of the folder that holds the kit description.
juce::String kitNameOfPath(const juce::String& path)
{
    const auto normal = path.replaceCharacter('\\', '/');
    if (normal.endsWith(".hkit"))
        return normal.fromLastOccurrenceOf("/", false, false).dropLastCharacters(5);
    return normal.upToLastOccurrenceOf("/", false, false).fromLastOccurrenceOf("/", false, false);
}

std::optional<std::string> firstVariants(const juce::ValueTree& tree)
{
    if (const auto* value = tree.getPropertyPointer("variants"))
        return value->toString().toStdString();
    for (const auto& child : tree)
        if (auto found = firstVariants(child))
            return found;
    return std::nullopt;
}

// The (preset name, variants) pairs of the embedded factory presets by kit name, in their embedded order.
FactoryVariants indexFactoryVariants(const PresetSpec& spec, const std::vector<DrumProduct::FactoryPreset>& presets)
{
    FactoryVariants index;
    for (const auto& preset : presets)
        if (const auto variants = KitPresets::variantsIn(spec.parsePreset(preset.text.data(), preset.text.size())))
            index[preset.kitName].emplace_back(preset.title, *variants);
    return index;
}
} // namespace

KitPresets::KitPresets(Parts parts, std::function<PresetAccess()> accessRule, const DrumProduct& product)
    : presets(parts.presets), state(parts.state), kitHost(parts.kitHost), surface(parts.surface), mixer(parts.mixer),
      session(parts.session), access(std::move(accessRule)),
      // Reads only copies of the embedded preset texts.
      factoryVariants(
          std::async(std::launch::async, indexFactoryVariants, product.spec, product.factoryPresets).share())
{
    presets.adjustFields = [this](juce::ValueTree& fields) { resolveKitFields(fields); };
}

// The field adjustment stays with the preset manager: the processor lets the manager go first.
KitPresets::~KitPresets() = default;

void KitPresets::resolveKitFields(juce::ValueTree& fields)
{
    const auto& keys = kitFields();
    const auto &nameKey = keys[0], &pathKey = keys[1];
    if (! fields.hasProperty(nameKey) && ! fields.hasProperty(pathKey))
        return;
    const auto name = fields[nameKey].toString();
    const auto installed =
        name == state.kitName.get() ? juce::String() : session.installedKit(name, fields[pathKey].toString());
    if (installed.isEmpty())
    {
        fields.removeProperty(nameKey, nullptr);
        fields.removeProperty(pathKey, nullptr);
        return;
    }
    fields.setProperty(pathKey, installed, nullptr);
}

PresetAccess KitPresets::accessRule() const
{
    return access ? access() : PresetAccess{};
}

void KitPresets::chosenKitLoaded(const juce::String& kitName)
{
    juce::String pending, pendingKit;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        pending = std::exchange(pendingPresetId, {});
        pendingKit = std::exchange(pendingPresetKit, {});
    }
    // A preset chosen for a kit that never came in (another was picked meanwhile, or it failed to load) would push
    // aside this kit's own preset and mix.
    const auto* kit = kitHost.loadedKit();
    if (kit == nullptr || pendingKit.toStdString() != kit->path)
        pending.clear();
    afterKitLoaded(kitName, pending, state.isQuiet());
}

PresetId KitPresets::findKitPreset(const juce::String& kitName, const juce::String& idText)
{
    const auto info = kitPresetIn(presets.presetLibrary().list(), accessRule(), kitName, idText);
    return info ? info->id() : PresetId{};
}

PresetId KitPresets::kitDefaultPreset(const juce::String& kitName)
{
    const auto& start = session.kitOptions().startPreset;
    if (start.isEmpty())
        return {};
    const auto target = accessRule().kitTarget(kitFolderName(kitName));
    for (const auto& info : presets.presetLibrary().list())
        if (info.kind == PresetId::factory && presetMenuFolder(info) == target &&
            titleMatchesStartPreset(info.name, start))
            return info.id();
    return {};
}

void KitPresets::loadKitPreset(const juce::String& idText)
{
    if (const auto* kit = kitHost.loadedKit(); kit != nullptr && kit->model != nullptr)
    {
        const auto id = findKitPreset(platform::shownText(kit->model->name), idText);
        if (! id.isEmpty() && presets.load(id, kitFields()) == 0)
            return;
    }
    loadKitDefaultPreset();
}

void KitPresets::loadKitDefaultPreset()
{
    const auto* kit = kitHost.loadedKit();
    if (kit == nullptr || kit->model == nullptr)
        return;
    if (const auto id = kitDefaultPreset(platform::shownText(kit->model->name)); ! id.isEmpty())
        presets.load(id, kitFields()); // a failure leaves the slot as it is
}

void KitPresets::afterKitLoaded(const juce::String& kitName, const juce::String& pendingIdText, bool clearUndo)
{
    if (pendingIdText.isEmpty())
    {
        loadKitPreset(presetRememberedFor(kitName));
        const auto setups = readKitSetups(state.otherMixes.get());
        if (const auto it = setups.kits.find(kitName.toStdString()); it != setups.kits.end())
        {
            const auto text = mixSetupText(it->second);
            if (text != mixSetupText(mixer.mix()))
                state.mix.set(text, "Load kit");
        }
    }
    else
    {
        loadKitPreset(pendingIdText);
    }
    // No preset of the kit was loaded: the default record takes in the kit that now plays, so a kit that just
    // loaded does not show the default preset as changed.
    if (auto& record = presets.slotPreset(presets.presetState().activeSlot()); record.origin == SlotPreset::byDefault)
        presets.markDefault();
    if (clearUndo)
        state.clearUndoHistory();
}

int KitPresets::loadChosenPreset(const PresetId& id)
{
    session.startLoadingGrace();

    const auto list = presets.presetLibrary().list();
    if (const auto* info = listed(list, id))
    {
        const auto folder = presetKitFolder(*info);
        if (folder.isNotEmpty() && folder != kitFolderName(state.kitName.get()))
        {
            if (const auto kit = surface.findKit(folder);
                kit && juce::File::isAbsolutePath(kit->path) && juce::File(kit->path).existsAsFile())
            {
                // Pending before the request: the kit's start record reads it for the variants to load with.
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    pendingPresetId = info->id().toString();
                    pendingPresetKit = kit->path;
                }
                session.loadKit(kit->path);
                return 0;
            }
            // Its kit is not here: it loads into the kit that plays, which its kit fields would otherwise drop.
            return presets.load(id, kitFields());
        }
    }
    return presets.load(id);
}

void KitPresets::rememberKitPreset()
{
    const auto kitName = state.kitName.get();
    if (kitName.isEmpty())
        return;
    const auto& record = presets.slotPreset(state.activeSlot());
    mixer.rememberKitSetup(kitName, record.path.isEmpty() ? juce::String() : record.id().toString());
}

juce::String KitPresets::presetRememberedFor(const juce::String& kitName)
{
    const auto setups = readKitSetups(state.otherMixes.get());
    const auto it = setups.presets.find(kitName.toStdString());
    return it != setups.presets.end() ? it->second : juce::String();
}

KitHost::Start KitPresets::kitStart(const std::string& kitPath)
{
    KitHost::Start start;
    const auto path = platform::shownText(kitPath);
    const auto kitName = kitNameOfPath(path);
    if (kitAvailability)
        start.availability = kitAvailability(kitName);
    if (path == state.kitPath.get())
    {
        start.text = state.variants.get().toStdString();
        start.flag = true;
        return start;
    }

    juce::String pending;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        pending = pendingPresetId;
    }
    const auto list = presets.presetLibrary().list();
    const auto rule = accessRule();
    for (const auto& candidate : {pending, presetRememberedFor(kitName)})
    {
        const auto info = kitPresetIn(list, rule, kitName, candidate);
        if (! info)
            continue;
        if (const auto variants = presetVariants(*info))
        {
            start.text = variants->toStdString();
            start.flag = true;
            break;
        }
    }

    const auto target = rule.kitTarget(kitFolderName(kitName));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (const auto it = kitStartCache.find(target); it != kitStartCache.end())
        {
            start.entries = it->second;
            return start;
        }
    }
    // Filled outside the lock (it may read preset files); a kit target filled meanwhile keeps its first list.
    std::vector<std::pair<juce::String, std::string>> entries;
    const auto variantsTask = factoryVariants; // a copy of its own for this thread to wait on
    const FactoryVariants* index = variantsTask.valid() ? &variantsTask.get() : nullptr;
    const auto indexed = index != nullptr ? index->find(kitName) : FactoryVariants::const_iterator{};
    if (index != nullptr && indexed != index->end())
    {
        entries = indexed->second;
    }
    else
    {
        for (const auto& info : list)
            if (info.kind == PresetId::factory && presetMenuFolder(info) == target)
                if (const auto variants = presetVariants(info))
                    entries.emplace_back(info.name, variants->toStdString());
    }
    const std::lock_guard<std::mutex> lock(mutex);
    start.entries = kitStartCache.emplace(target, std::move(entries)).first->second;
    return start;
}

std::optional<juce::String> KitPresets::presetVariants(const PresetInfo& info)
{
    const auto& spec = presets.presetSpec();
    PresetReadResult result;
    if (info.kind == PresetId::factory)
    {
        const auto* entry = presets.presetLibrary().findFactory(info);
        if (entry == nullptr)
            return std::nullopt;
        result = spec.parsePreset(entry->text, (size_t)std::max(0, entry->size));
    }
    else
    {
        result = spec.readPresetFile(info.file != juce::File() ? info.file : spec.userPresetFile(info.path));
    }
    const auto variants = variantsIn(result);
    if (! variants)
        return std::nullopt;
    return platform::shownText(*variants);
}

std::optional<std::string> KitPresets::variantsIn(const PresetReadResult& result)
{
    if (result.status != 0)
        return std::nullopt;
    return firstVariants(result.body).value_or(std::string());
}
} // namespace halvek::drums
