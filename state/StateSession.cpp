// The session tree of State: what the host saves and restores.
#include "state/State.h"

#include "platform/JsonGuard.h"
#include "platform/TreeIO.h"
#include "state/ParamSet.h"

#include <juce_events/juce_events.h>

namespace halvek
{
namespace
{
const juce::Identifier schemaKey{"schemaVersion"};
const juce::Identifier activeKey{"activeSlot"};
const juce::Identifier initializedKey{"initialized"};
const juce::Identifier globalType{"GLOBAL"};
const juce::Identifier slotFieldsType{"SLOT_FIELDS"};
const juce::Identifier slotParamsType{"SLOT_PARAMS"};
const juce::Identifier paramType{"PARAM"};
const juce::Identifier idKey{"id"};
const juce::Identifier valueKey{"value"};

// Sessions are kilobytes, a few megabytes with embedded impulse responses; a host never hands over more than this.
constexpr size_t maxSessionBytes = size_t{128} << 20;

// The session tree in the bytes, or an invalid tree with the reason in `problem`. A host's wrapper may pass on a
// size larger than the data it holds (it trusts a size field at the end of the saved blob), so the bytes are read
// in order, a size above the cap is refused before any byte is read, and a tree that ends before the size is
// refused: nothing is read or copied past the tree's own bytes.
juce::ValueTree parseSession(const void* data, int size, const juce::String& rootType, juce::String& problem)
{
    if (data == nullptr || size <= 0)
    {
        problem = "no data";
        return {};
    }
    if ((size_t)size > maxSessionBytes)
    {
        problem = "a size of " + juce::String(size) + " bytes is above the limit of " +
                  juce::String((juce::int64)maxSessionBytes);
        return {};
    }
    const auto length = platform::treeSize(data, (size_t)size);
    if (length == 0)
    {
        problem = "the " + juce::String(size) + " bytes are no whole value tree";
        return {};
    }
    if (length != (size_t)size)
    {
        problem = "the tree ends after " + juce::String((juce::int64)length) + " of " + juce::String(size) + " bytes";
        return {};
    }
    auto tree = platform::readTreeChecked(data, length);
    if (! tree.isValid() || tree.getType().toString() != rootType)
    {
        problem = "a " + tree.getType().toString().quoted() + " tree, not " + rootType.quoted();
        return {};
    }
    return tree;
}

int clampSlot(int slot, int count)
{
    return juce::jlimit(0, count - 1, slot);
}
} // namespace

juce::ValueTree State::checkedSession(const void* data, int size)
{
    juce::String refusal;
    auto tree = parseSession(data, size, typeName + "_SESSION", refusal);
    for (const auto& child : tree)
        if (refusal.isEmpty() && (child.getType() == globalType || child.getType() == slotFieldsType))
            refusal = refusedJsonField(child);
    Lock lock(mutex);
    readRefusal = refusal;
    return refusal.isEmpty() ? tree : juce::ValueTree();
}

juce::String State::refusedJsonField(const juce::ValueTree& values) const
{
    Lock lock(mutex);
    for (const auto& info : fields)
    {
        if (! info.traits.jsonText || ! values.hasProperty(info.key))
            continue;
        juce::var ignored;
        if (const auto read = platform::readJson(values[info.key].toString(), ignored); read.failed())
            return info.key.toString() + ": " + read.getErrorMessage();
    }
    return {};
}

juce::String State::lastReadRefusal() const
{
    Lock lock(mutex);
    return readRefusal;
}

void State::addSection(const juce::Identifier& sectionName, std::function<void(juce::ValueTree&)> writer,
                       std::function<void(const juce::ValueTree&)> reader)
{
    Lock lock(mutex);
    sections.push_back({sectionName, std::move(writer), std::move(reader)});
}

juce::ValueTree State::makeSessionTree()
{
    Lock lock(mutex);
    if (backend)
        slotParams[(size_t)active] = backend->toTree();

    juce::ValueTree root(typeName + "_SESSION");
    root.setProperty(schemaKey, schema, nullptr);
    root.setProperty(activeKey, active, nullptr);
    root.setProperty(initializedKey, (int)initialized, nullptr);
    root.appendChild(global.createCopy(), nullptr);
    for (const auto& slot : slotFields)
        root.appendChild(slot.createCopy(), nullptr);
    for (const auto& params : slotParams)
    {
        juce::ValueTree child(slotParamsType);
        if (params.isValid())
            child.appendChild(params.createCopy(), nullptr);
        root.appendChild(child, nullptr);
    }
    for (const auto& section : sections)
    {
        juce::ValueTree child(section.name);
        if (section.writer)
            section.writer(child);
        root.appendChild(child, nullptr);
    }
    return root;
}

void State::writeSession(juce::MemoryBlock& out)
{
    Lock lock(mutex);
    const auto root = makeSessionTree();
    out.reset();
    juce::MemoryOutputStream stream(out, false);
    root.writeToStream(stream);
}

bool State::readSession(const void* data, int size)
{
    const auto root = checkedSession(data, size);
    if (! root.isValid())
    {
        // One line for the host's log; the state stays as it was.
        juce::Logger::writeToLog(typeName + ": saved state refused, " + lastReadRefusal());
        return false;
    }

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm == nullptr || mm->isThisTheMessageThread())
        return applySessionNow(root);

    // A host thread: apply the parameters at once, everything that wakes the editor, the kit or the listeners
    // later on the message thread.
    if (auto* observer = bulkObserver.load())
        observer->begin(BulkKind::sessionRead);
    ++pendingReadCount;
    applySessionParameters(root);
    // The host may move parameters before the message thread gets to the rest, and its moves are newer than
    // the session. So the rest sets no parameter the read set already, nor one that has moved since: only those
    // that a migration changes or that go back to their defaults. Nothing is announced again either: the values
    // were announced when they were set, and announcing one once more later could overwrite a newer one the host
    // has not handed to the plug-in yet. The checked size is the tree's own, so the copy stays inside the data.
    juce::MemoryBlock copy(data, (size_t)size);
    std::weak_ptr<int> token = alive;
    juce::MessageManager::callAsync(
        [this, token, bytes = std::move(copy), restored = parameterValues()]
        {
            if (token.expired())
                return;
            {
                Lock lock(mutex);
                ScopedBulkEdit bulk(*this, BulkKind::sessionRead);
                juce::String unused;
                if (const auto tree =
                        parseSession(bytes.getData(), (int)bytes.getSize(), typeName + "_SESSION", unused);
                    tree.isValid())
                    applySessionNow(tree, restored);
            }
            endPendingRead();
        });
    return true;
}

std::vector<std::pair<const juce::AudioProcessorParameter*, float>> State::parameterValues() const
{
    Lock lock(mutex);
    std::vector<std::pair<const juce::AudioProcessorParameter*, float>> values;
    if (backend)
        backend->visitAll([&values](juce::RangedAudioParameter& p, std::optional<Traits>, std::optional<float>)
                          { values.emplace_back(&p, p.getValue()); });
    return values;
}

void State::endPendingRead()
{
    auto n = pendingReadCount.load();
    while (n > 0 && ! pendingReadCount.compare_exchange_weak(n, n - 1))
    {
    }
    if (n > 0)
        if (auto* observer = bulkObserver.load())
            observer->end();
}

bool State::applySessionParameters(const void* data, int size)
{
    const auto root = checkedSession(data, size);
    if (! root.isValid())
        return false;
    applySessionParameters(root);
    return true;
}

void State::applySessionParameters(const juce::ValueTree& root)
{
    detail::ParameterBackend* parameters = nullptr;
    {
        Lock lock(mutex);
        if (! backend || (int)root.getProperty(schemaKey, schema) < schema)
            return;
        parameters = backend.get();
    }
    // The values are set without the state lock: setting a parameter takes its listener lock, inside which the
    // message thread's gesture relays take the state lock. The backend lives as long as the state.
    const int slot = clampSlot(root.getProperty(activeKey, 0), slotCount());
    int ordinal = 0;
    for (const auto& child : root)
    {
        if (child.getType() != slotParamsType)
            continue;
        if (ordinal++ != slot)
            continue;
        const auto params = child.getChild(0);
        for (const auto& param : params)
            if (param.hasProperty(valueKey))
                parameters->set(param.getProperty(idKey).toString(), param.getProperty(valueKey));
        break;
    }
}

bool State::applySessionNow(juce::ValueTree root,
                            const std::vector<std::pair<const juce::AudioProcessorParameter*, float>>& earlier)
{
    Lock lock(mutex);
    ScopedBulkEdit bulk(*this, BulkKind::sessionRead);

    const int stored = root.getProperty(schemaKey, schema);
    if (stored < schema && migrateSession)
        migrateSession(stored, root);

    const auto globalChild = root.getChildWithName(globalType);
    if (globalChild.isValid())
        global.copyPropertiesAndChildrenFrom(globalChild, nullptr);

    // Whether the active slot's parameters below are the ones an earlier step of this read set already.
    const bool parametersSetEarlier = ! earlier.empty() && stored >= schema;
    std::vector<bool> slotParamsRead(slotParams.size(), false);
    size_t i = 0, j = 0;
    for (const auto& child : root)
    {
        if (child.getType() == slotFieldsType)
        {
            if (i < slotFields.size())
                slotFields[i].copyPropertiesAndChildrenFrom(child, nullptr);
            ++i;
        }
        else if (child.getType() == slotParamsType)
        {
            if (j < slotParams.size() && child.getNumChildren() > 0)
            {
                slotParams[j] = child.getChild(0).createCopy();
                slotParamsRead[j] = true;
            }
            ++j;
        }
    }

    const int allSlots = (1 << slotCount()) - 1;
    initialized = (uint32_t)((int)root.getProperty(initializedKey, allSlots) & allSlots);
    active = clampSlot(root.getProperty(activeKey, 0), slotCount());
    initialized |= 1u << (unsigned)active;

    if (backend && slotParams[(size_t)active].isValid())
        backend->fromTree(slotParams[(size_t)active], earlier, parametersSetEarlier && slotParamsRead[(size_t)active]);

    for (const auto& section : sections)
    {
        const auto child = root.getChildWithName(section.name);
        if (child.isValid() && section.reader)
            section.reader(child);
    }
    notifyAppConfigListeners();
    for (auto& observer : afterReadObservers)
        observer();
    return true;
}

} // namespace halvek
