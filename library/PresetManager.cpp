#include "library/PresetManager.h"

#include "platform/XmlGuard.h"
#include "state/State.h"

namespace halvek
{
namespace
{
const juce::Identifier presetsSection{"PRESETS"};
const juce::Identifier slotType{"SLOT"};
const juce::Identifier idKey{"id"};
const juce::Identifier nameKey{"name"};
const juce::Identifier originKey{"origin"};
const juce::Identifier defaultKey{"default"};
const juce::Identifier kitKey{"kit"};
const juce::Identifier libraryType{"HALVEK_LIBRARY"};

const char* const originTexts[] = {"none", "user", "factory", "orphan", "default"};

juce::String originText(int origin)
{
    return origin >= SlotPreset::none && origin <= SlotPreset::byDefault ? originTexts[origin] : originTexts[0];
}

int originFromText(const juce::String& text)
{
    for (int origin = SlotPreset::user; origin <= SlotPreset::byDefault; ++origin)
        if (text == originTexts[origin])
            return origin;
    return SlotPreset::none;
}

juce::String statusText(int status)
{
    switch (status)
    {
    case 1:
        return "cannot be read";
    case 2:
        return "larger than the preset size limit";
    case 4:
        return "a preset of another product";
    default:
        return "not a preset of this product";
    }
}

// The part after the last "/", or the whole text when it has none.
juce::String lastComponent(const juce::String& path)
{
    return path.fromLastOccurrenceOf("/", false, false);
}

// Depth first: the tree itself, then its children in order.
juce::ValueTree findById(const juce::ValueTree& tree, const juce::String& idText)
{
    if (tree.hasProperty(idKey) && tree.getProperty(idKey).toString() == idText)
        return tree;
    for (const auto& child : tree)
        if (auto found = findById(child, idText); found.isValid())
            return found;
    return {};
}
} // namespace

PresetManager::PresetManager(State& s, PresetSpec presetSpec) : state(s), spec(std::move(presetSpec)), library(spec)
{
    spec.migrateLegacyFolder();
    spec.renameUnsafeNames(spec.userPresetRoot(), 0);
    slots.resize((size_t)juce::jmax(0, state.slotCount()));
    state.addSection(
        presetsSection, [this](juce::ValueTree& section) { writeSection(section); },
        [this](const juce::ValueTree& section) { readSection(section); });
}

void PresetManager::addExtra(PresetExtra extra)
{
    extras.push_back(std::move(extra));
}

void PresetManager::writeExtras(juce::ValueTree& body) const
{
    for (const auto& extra : extras)
    {
        if (! extra.writer)
            continue;
        auto child = body.getChildWithName(extra.name);
        if (! child.isValid())
        {
            child = juce::ValueTree(extra.name);
            body.appendChild(child, nullptr);
        }
        extra.writer(child);
    }
}

int PresetManager::load(const PresetId& id, const juce::Array<juce::Identifier>& keptFields)
{
    PresetReadResult read;
    juce::String name, where = id.path;
    if (id.kind == PresetId::factory)
    {
        PresetInfo info;
        info.kind = PresetId::factory;
        info.path = id.path;
        if (const auto* entry = library.findFactory(info))
        {
            read = spec.parsePreset(entry->text, (size_t)juce::jmax(0, entry->size));
            name = entry->title;
        }
    }
    else if (id.path.isNotEmpty())
    {
        const auto file = spec.userPresetFile(id.path);
        read = spec.readPresetFile(file);
        where = file.getFullPathName();
        name = presetNameFromFileName(lastComponent(id.path));
    }

    if (read.status == 0)
    {
        // The body was read for this load alone.
        auto fields = read.body.getChildWithName("FIELDS");
        for (const auto& key : keptFields)
            fields.removeProperty(key, nullptr);
        if (adjustFields && fields.isValid())
            adjustFields(fields);
    }

    int status = read.status;
    if (status == 0 && ! state.readPreset(read.body))
    {
        status = 3;
        read.error = state.lastReadRefusal();
    }

    const auto idText = id.toString();
    if (status != 0)
    {
        loadError = where + ": " + (read.error.isNotEmpty() ? read.error : statusText(status));
        failed.addIfNotAlreadyThere(idText);
        if (onChanged)
            onChanged();
        return status;
    }

    for (const auto& extra : extras)
        if (extra.reader)
            extra.reader(read.body.getChildWithName(extra.name));
    failed.removeString(idText);
    if (afterLoad)
        afterLoad();

    auto& record = slots[(size_t)state.activeSlot()];
    record.kind = id.kind;
    record.path = id.path;
    record.name = name;
    record.origin = id.kind == PresetId::factory ? SlotPreset::factory : SlotPreset::user;
    record.reference = state.writePreset();
    record.extrasValues = extrasValues();
    if (onChanged)
        onChanged();
    return 0;
}

void PresetManager::markDefault()
{
    auto& record = slots[(size_t)state.activeSlot()];
    record.kind = PresetId::user;
    record.path = {};
    record.name = "Default";
    record.origin = SlotPreset::byDefault;
    record.reference = state.writePreset();
    record.extrasValues = extrasValues();
}

bool PresetManager::applyStartupPreset()
{
    reloadLibraryIndex();
    const auto id = PresetId::parse(libraryTree.getProperty(defaultKey).toString());
    if (! id.isEmpty() && load(id) == 0)
        return true;

    state.beginEdit({});
    state.applyFactoryDefaults(FactoryScope::Preset);
    state.endEdit();
    markDefault();
    return false;
}

juce::Array<juce::var> PresetManager::extrasValues() const
{
    juce::Array<juce::var> values;
    for (const auto& extra : extras)
        values.add(extra.value ? extra.value() : juce::var());
    return values;
}

void PresetManager::relocateRenamed(SlotPreset& record) const
{
    juce::StringArray parts;
    parts.addTokens(record.path, "/", {});
    parts.removeEmptyStrings(false);
    for (auto& part : parts)
        part = safeFileName(part);
    const auto renamed = parts.joinIntoString("/");
    if (renamed == record.path || renamed.isEmpty() || ! spec.userPresetFile(renamed).existsAsFile())
        return;
    record.kind = PresetId::user;
    record.path = renamed;
    record.name = presetNameFromFileName(lastComponent(renamed));
}

std::vector<CollectedPreset> PresetManager::scanUserPresets()
{
    reloadLibraryIndex();
    std::vector<CollectedPreset> collected;
    for (auto& info : library.listUser())
    {
        CollectedPreset preset;
        preset.displayName = presetDisplayName(info);
        preset.data = libraryEntry(info.id());
        preset.info = std::move(info);
        collected.push_back(std::move(preset));
    }
    return collected;
}

void PresetManager::reloadLibraryIndex()
{
    const auto file = spec.dataFolder().getChildFile("library.xml");
    const bool exists = file.existsAsFile();
    const int64_t time = exists ? file.getLastModificationTime().toMilliseconds() : 0;
    const int64_t size = exists ? file.getSize() : 0;
    if (time == libraryTime && size == librarySize)
        return;
    libraryTime = time;
    librarySize = size;
    libraryTree = juce::ValueTree(libraryType);
    libraryError = {};
    if (! exists)
        return;
    const auto read = platform::readXmlFile(file);
    if (read.xml == nullptr)
        libraryError = read.error;
    else if (auto tree = juce::ValueTree::fromXml(*read.xml); tree.isValid())
        libraryTree = tree;
}

juce::ValueTree PresetManager::libraryEntry(const PresetId& id) const
{
    if (id.isEmpty())
        return {};
    const auto idText = id.toString();
    for (const auto& child : libraryTree)
        if (auto found = findById(child, idText); found.isValid())
            return found;
    return {};
}

void PresetManager::writeSection(juce::ValueTree& section) const
{
    for (const auto& record : slots)
    {
        juce::ValueTree slot(slotType);
        slot.setProperty(idKey, record.id().toString(), nullptr);
        slot.setProperty(nameKey, record.name, nullptr);
        slot.setProperty(originKey, originText(record.origin), nullptr);
        if (record.reference.isValid())
            slot.appendChild(record.reference.createCopy(), nullptr);
        section.appendChild(slot, nullptr);
    }
}

void PresetManager::readSection(const juce::ValueTree& section)
{
    for (int d = 0; d < section.getNumChildren() && d < slotCount(); ++d)
    {
        const auto child = section.getChild(d);
        const auto id = PresetId::parse(child.getProperty(idKey).toString());
        SlotPreset record;
        record.kind = id.kind;
        record.path = id.path;
        record.name = child.getProperty(nameKey).toString();
        record.origin = originFromText(child.getProperty(originKey).toString());
        if (child.getNumChildren() > 0)
            record.reference = child.getChild(0).createCopy();
        record.extrasValues = extrasValues();
        if (record.origin == SlotPreset::user && ! recordFile(record).existsAsFile())
        {
            relocateRenamed(record);
            if (! recordFile(record).existsAsFile())
                record.origin = SlotPreset::orphan;
        }
        slots[(size_t)d] = std::move(record);
    }
    if (onChanged)
        onChanged();
}

PresetsByKit indexPresetsByKit(const std::vector<PresetLibrary::FactoryGroup>& factory,
                               const std::vector<CollectedPreset>& user)
{
    PresetsByKit index;
    for (const auto& group : factory)
        for (const auto& entry : group.entries)
            if (entry.subFolder.isNotEmpty())
                index[entry.subFolder].emplace_back(
                    entry.title, PresetId{PresetId::factory, PresetLibrary::factoryPath(group.name, entry)}.toString());
    for (const auto& preset : user)
    {
        auto kit = preset.data.isValid() ? preset.data.getProperty(kitKey).toString() : juce::String();
        if (kit.isEmpty())
            kit = presetMenuFolder(preset.info).upToFirstOccurrenceOf("/", false, false);
        if (kit.isNotEmpty())
            index[kit].emplace_back(preset.displayName, preset.info.id().toString());
    }
    return index;
}

} // namespace halvek
