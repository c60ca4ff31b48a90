#include "processor/DrumProcessor.h"

#include "mixer/Tweaks.h"
#include "processor/LegacyParams.h"

#include <future>

namespace halvek::drums
{

namespace
{
const juce::Identifier fieldsType{"FIELDS"};
const juce::Identifier paramsType{"PARAMS"};
const juce::Identifier paramType{"PARAM"};
const juce::Identifier globalType{"GLOBAL"};
const juce::Identifier slotFieldsType{"SLOT_FIELDS"};
const juce::Identifier slotParamsType{"SLOT_PARAMS"};
const juce::Identifier idKey{"id"};
const juce::Identifier valueKey{"value"};
const juce::Identifier tweaksKey{"tweaks"};
const juce::Identifier mixLegacyKey{"mixLegacy"};
const juce::Identifier bypassedKey{"bypassed"};

// Schema 5 is the last whose slots and presets may still carry per-piece parameters; up to schema 5 the bypass
// switch was a session value instead of a parameter.
constexpr int firstTweaksSchema = 5;
constexpr int lastBypassedSchema = 5;

// Folds the legacy tweak and mixer parameters of an older PARAMS tree into the fields beside it.
void moveLegacyParameters(juce::ValueTree& params, juce::ValueTree& fields)
{
    fields.setProperty(tweaksKey, migrateLegacyTweakParams(params, fields.getProperty(tweaksKey).toString()), nullptr);
    const auto legacyMix = extractLegacyParams(params);
    if (legacyMix.isNotEmpty())
        fields.setProperty(mixLegacyKey, legacyMix, nullptr);
}
} // namespace

void DrumProcessor::connectPresets()
{
    state->migratePreset = [this](int version, juce::ValueTree& body) { migratePreset(version, body); };
    state->migrateSession = [this](int version, juce::ValueTree& tree) { migrateSession(version, tree); };

    // The manager registers the "PRESETS" session section, so it comes before the processor's own sections.
    presets = std::make_unique<PresetManager>(*state, productCopy.spec);

    // The entries point into the product copy, which outlives the manager.
    std::vector<PresetLibrary::FactoryEntry> entries;
    entries.reserve(productCopy.factoryPresets.size());
    for (const auto& preset : productCopy.factoryPresets)
        entries.push_back({preset.kitName, preset.title, preset.text.data(), (int)preset.text.size()});
    presets->presetLibrary().addFactoryGroup("Factory", std::move(entries));

    // Saved presets name their kit and its content version.
    PresetExtra kit;
    kit.name = "KIT";
    kit.writer = [this](juce::ValueTree& tree)
    {
        const auto name = state->kitName.get();
        tree.setProperty("name", name, nullptr);
        tree.setProperty("version", contentVersion(name), nullptr);
    };
    presets->addExtra(std::move(kit));

    // The index task works on its own copies: the library index data is copied deeply, so no tree is shared
    // with the message thread.
    auto factory = presets->presetLibrary().factoryGroups();
    auto user = presets->scanUserPresets();
    for (auto& preset : user)
        preset.data = preset.data.createCopy();
    presetIndex = std::async(std::launch::async, [factory = std::move(factory), user = std::move(user)]
                             { return indexPresetsByKit(factory, user); });

    if (wrapperType != wrapperType_AAX)
        presets->applyStartupPreset();
}

const PresetsByKit& DrumProcessor::presetsByKit()
{
    if (! presetIndexResult)
        presetIndexResult = presetIndex.valid() ? presetIndex.get() : PresetsByKit{};
    return *presetIndexResult;
}

void DrumProcessor::migratePreset(int storedVersion, juce::ValueTree& body)
{
    if (storedVersion >= firstTweaksSchema)
        return;
    auto fields = body.getOrCreateChildWithName(fieldsType, nullptr);
    auto params = body.getChildWithName(paramsType);
    if (params.isValid())
        moveLegacyParameters(params, fields);
}

void DrumProcessor::migrateSession(int storedVersion, juce::ValueTree& sessionTree)
{
    std::vector<juce::ValueTree> fieldTrees, paramTrees;
    for (const auto& child : sessionTree)
    {
        if (child.getType() == slotFieldsType)
            fieldTrees.push_back(child);
        else if (child.getType() == slotParamsType)
            paramTrees.push_back(child.getChild(0));
    }

    if (storedVersion <= lastBypassedSchema)
    {
        const bool bypassed = sessionTree.getChildWithName(globalType).getProperty(bypassedKey, false);
        for (auto& params : paramTrees)
        {
            if (! params.isValid())
                continue;
            auto entry = params.getChildWithProperty(idKey, "bypass");
            if (! entry.isValid())
            {
                entry = juce::ValueTree(paramType);
                entry.setProperty(idKey, "bypass", nullptr);
                params.appendChild(entry, nullptr);
            }
            entry.setProperty(valueKey, bypassed ? 1.0 : 0.0, nullptr);
        }
    }

    if (storedVersion < firstTweaksSchema)
        for (size_t k = 0; k < fieldTrees.size() && k < paramTrees.size(); ++k)
            if (paramTrees[k].isValid())
                moveLegacyParameters(paramTrees[k], fieldTrees[k]);
}
} // namespace halvek::drums
