/*
 * Keeps the store's fields, slots and parameters in step under one recursive lock. A write finds
 * its tree through the value's traits, and application values are also bracketed by the
 * configuration link. Factory defaults and slot switches run inside a bulk edit and refresh the
 * fields only once the new values are in place. Parameters enter through attachParameters, which
 * records their traits, applies factory values and fills the trees of the slots in use; after that
 * the backend converts between live parameters and those trees. Field refreshes and change
 * observers run with the lock held and may call back in on the same thread.
 */
#include "state/State.h"

#include "state/HostThread.h"
#include "state/ParamSet.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace halvek
{

// Turns a host or editor drag of an undoable parameter into one undo step named after the parameter.
// Gestures may arrive on any thread; the edit bracket takes the state lock.
class State::GestureRelay : public juce::AudioProcessorParameter::Listener
{
public:
    // Listens from construction to destruction and holds only references, so both the state and
    // the parameter must outlive the relay.
    GestureRelay(State& s, juce::AudioProcessorParameter& p) : state(s), parameter(p) { parameter.addListener(this); }
    ~GestureRelay() override { parameter.removeListener(this); }

    // A copy would remove the listener a second time in its destructor, so relays are not copied.
    GestureRelay(const GestureRelay&) = delete;
    GestureRelay& operator=(const GestureRelay&) = delete;

    juce::String id() const
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(&parameter))
            return withId->getParameterID();
        return {};
    }

    // Value changes need no work here: the undo step is bounded by the gesture's start and end
    // alone.
    void parameterValueChanged(int, float) override {}

    void parameterGestureChanged(int, bool starting) override
    {
        if (starting)
            state.beginEdit(parameter.getName(64));
        else
            state.endEdit();
    }

private:
    State& state;
    juce::AudioProcessorParameter& parameter;
};

namespace
{
// A parameter without an ID gives an empty string, so all such parameters share one entry in the
// trait lookups.
juce::String parameterId(const juce::AudioProcessorParameter& p)
{
    if (auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(&p))
        return withId->getParameterID();
    return {};
}

// Assigning a ValueTree copies only a handle to the same nodes; createCopy clones them. An invalid
// tree stays invalid, which marks a slot whose parameters were never stored.
juce::ValueTree copyOrInvalid(const juce::ValueTree& t)
{
    return t.isValid() ? t.createCopy() : juce::ValueTree();
}
} // namespace

// Clones every tree, so later edits of the live trees cannot change the copied history entry.
State::Snapshot State::Snapshot::copy() const
{
    Snapshot s;
    s.global = copyOrInvalid(global);
    s.slot = copyOrInvalid(slot);
    s.parameters = copyOrInvalid(parameters);
    for (const auto& t : allSlots)
        s.allSlots.push_back(copyOrInvalid(t));
    for (const auto& t : allSlotParameters)
        s.allSlotParameters.push_back(copyOrInvalid(t));
    s.activeSlot = activeSlot;
    s.initializedSlots = initializedSlots;
    s.name = name;
    return s;
}

State::State(juce::String name, int schemaVersion, int slotCount, int snapshotMode)
    : typeName(std::move(name)), schema(schemaVersion), mode(snapshotMode)
{
    // Clamped to 1 .. 16: a count of 0 gives one slot and 40 gives 16. Every slot number therefore
    // fits a bit of the 32-bit initialized mask.
    const auto slots = (size_t)juce::jlimit(1, 16, slotCount);
    for (size_t i = 0; i < slots; ++i)
        slotFields.emplace_back("SLOT_FIELDS");
    // The parameter trees start out invalid; watchParameters fills them for the slots in use once
    // parameters are attached.
    slotParams.resize(slots);
    undoLists.resize(slots);
    redoLists.resize(slots);
}

State::~State()
{
    // The configuration file waits for its pending write in its destructor, so the last change reaches disk.
    appLink.reset();
    // Sends one end() for each read still pending, so an observer is not left waiting for reads
    // that will no longer finish.
    for (auto n = pendingReadCount.exchange(0); n > 0; --n)
        if (auto* observer = bulkObserver.load())
            observer->end();
    Lock lock(mutex);
    // Destroying a relay removes its listener, so the watched parameters must still exist at this
    // point.
    relays.clear();
    alive.reset();
}

int State::activeSlot() const
{
    Lock lock(mutex);
    return active;
}

bool State::isSlotInitialized(int slot) const
{
    Lock lock(mutex);
    // Bit n stands for slot n: with slots 0 and 2 in use the mask is 5. The range check comes
    // first so that a bad slot number never reaches the shift.
    return slot >= 0 && slot < slotCount() && (initialized & (1u << (unsigned)slot)) != 0;
}

juce::ValueTree State::slotFieldTree(int slot) const
{
    Lock lock(mutex);
    return slot >= 0 && slot < slotCount() ? slotFields[(size_t)slot] : juce::ValueTree();
}

juce::ValueTree State::slotParameterTree(int slot) const
{
    Lock lock(mutex);
    return slot >= 0 && slot < slotCount() ? slotParams[(size_t)slot] : juce::ValueTree();
}

// Scope is tested before perSlot, so a per-slot mark has no effect on application or transient
// values. The result is a handle to the live tree, which is why writeProperty can set a property
// through it.
juce::ValueTree State::treeFor(const Traits& traits) const
{
    Lock lock(mutex);
    if (traits.scope == Scope::appConfig)
        return appConfig;
    if (traits.scope == Scope::transient)
        return transient;
    return traits.perSlot ? slotFields[(size_t)active] : global;
}

int State::declare(const juce::Identifier& key, const Traits& traits, const juce::var& defaultValue,
                   const juce::var& factoryDefault, int32_t typeCode, std::function<void()> refresh)
{
    Lock lock(mutex);
    fields.push_back({key, traits, defaultValue, factoryDefault, typeCode, std::move(refresh)});
    // emplace keeps the first default when a key is declared twice.
    fieldDefaults.emplace(key, defaultValue);
    return (int)fields.size() - 1;
}

// Only the callback is cleared. Erasing the record would shift the ones behind it and make the
// indices that declare returned point at the wrong fields.
void State::forgetField(int index)
{
    Lock lock(mutex);
    if (index >= 0 && index < (int)fields.size())
        fields[(size_t)index].refresh = nullptr;
}

std::vector<State::FieldInfo> State::fieldInfos() const
{
    Lock lock(mutex);
    return fields;
}

juce::var State::readProperty(const juce::Identifier& key, const Traits& traits, const juce::var& defaultValue) const
{
    Lock lock(mutex);
    // A value that was never written has no property in its tree, so the caller's default is
    // returned.
    return treeFor(traits).getProperty(key, defaultValue);
}

void State::writeProperty(const juce::Identifier& key, const Traits& traits, const juce::var& value)
{
    Lock lock(mutex);
    const bool app = traits.scope == Scope::appConfig;
    // beforeWrite may re-read the file, so it has to come before the new value is set; the other
    // way round, the re-read could replace that value.
    if (app && appLink)
        appLink->beforeWrite();
    // No juce::UndoManager is passed because undo works with whole snapshots.
    treeFor(traits).setProperty(key, value, nullptr);
    if (app && appLink)
        appLink->save();
}

// Uses each field's ordinary default, not its factory default, and resets per-slot fields in the
// current slot only.
void State::resetTagged(Tag tag)
{
    Lock lock(mutex);
    for (size_t i = 0; i < fields.size(); ++i)
    {
        const auto info = fields[i]; // a refresh callback may declare or forget fields
        if (! info.traits.carries(tag))
            continue;
        const bool app = info.traits.scope == Scope::appConfig;
        if (app && appLink)
            appLink->beforeWrite();
        treeFor(info.traits).setProperty(info.key, info.defaultValue, nullptr);
        if (app && appLink)
            appLink->save();
        if (info.refresh)
            info.refresh();
    }
    if (backend)
    {
        backend->visitAll(
            [&](juce::RangedAudioParameter& p, std::optional<Traits>, std::optional<float>)
            {
                // Goes by the traits registered under the ID, not those handed to the visitor, so
                // the first registration decides here too.
                if (parameterTraits(parameterId(p)).carries(tag))
                    setAndAnnounce(backend->hostThread, p, p.getDefaultValue());
            });
    }
}

bool State::isQuiet() const
{
    Lock lock(mutex);
    return quiet;
}

// Returns the old value so that nested users can put it back; ending an inner quiet section then
// leaves the outer one quiet.
bool State::setQuiet(bool q)
{
    Lock lock(mutex);
    return std::exchange(quiet, q);
}

// Parameters -------------------------------------------------------------------------------------------------

Traits State::parameterTraits(const juce::String& id) const
{
    Lock lock(mutex);
    const auto it = paramTraits.find(id);
    return it != paramTraits.end() ? it->second : defaultParameterTraits();
}

void State::setHostThread(HostThread* host)
{
    Lock lock(mutex);
    // Remembered here as well because the backend may not exist yet; attachParameters passes it on
    // when it creates one.
    hostThread = host;
    if (backend)
        backend->hostThread = host;
}

// Ends in a factory reset of the session values, so sets should be attached before a session is
// read; attaching later would overwrite what was read.
void State::attachParameters(ParamSet& set)
{
    Lock lock(mutex);
    if (! backend)
    {
        backend = std::make_unique<detail::ParamSetBackend>();
        backend->hostThread = hostThread;
    }
    static_cast<detail::ParamSetBackend&>(*backend).add(set);

    std::vector<juce::AudioProcessorParameter*> collected;
    for (const auto& e : set.entries())
    {
        collected.push_back(e.parameter);
        const auto id = parameterId(*e.parameter);
        if (paramTraits.count(id) != 0)
            continue; // the first registration holds
        Traits t;
        if (e.traits.scope == Scope::transient)
            t = Traits::transientValue();
        else
        {
            // Everything that is not transient is registered with session scope. A parameter
            // declared with app scope, for example, becomes a session one and keeps its per-slot,
            // preset, undo and tag marks.
            t = e.traits;
            t.scope = Scope::session;
            t.audioCopy = false;
            t.keepOnReset = false;
        }
        paramTraits.emplace(id, t);
        if (! t.undoable)
            removeGestureRelays(id);
    }
    watchParameters(collected);
}

void State::watchParameters(const std::vector<juce::AudioProcessorParameter*>& params)
{
    // Comes before toTree below, so the slot trees record the factory values and not whatever the
    // parameters held before.
    applyFactoryDefaults(FactoryScope::Session);
    for (auto* p : params)
        if (parameterTraits(parameterId(*p)).undoable)
            relays.push_back(std::make_unique<GestureRelay>(*this, *p));
    // Only slots in use hold parameters: a slot chosen for the first time starts as a copy of the one in use.
    const auto tree = backend->toTree();
    for (size_t slot = 0; slot < slotParams.size(); ++slot)
        if ((initialized & (1u << (unsigned)slot)) != 0)
            slotParams[slot] = tree.createCopy();
    for (const auto& [id, traits] : paramTraits)
        if (! traits.undoable)
            removeGestureRelays(id);
}

void State::removeGestureRelays(const juce::String& id)
{
    Lock lock(mutex);
    relays.erase(std::remove_if(relays.begin(), relays.end(), [&](const auto& r) { return r->id() == id; }),
                 relays.end());
}

int State::gestureRelayCount() const
{
    Lock lock(mutex);
    return (int)relays.size();
}

// Notifications ----------------------------------------------------------------------------------------------

void State::notifyChanged()
{
    Lock lock(mutex);
    if (onChanged)
        onChanged();
    for (auto& observer : changeObservers)
        observer();
}

void State::notifyAppConfigListeners()
{
    Lock lock(mutex);
    for (size_t i = 0; i < fields.size(); ++i)
    {
        // Copied before the call, and the loop counts by index, because a callback may declare a
        // field and so reallocate the vector.
        const auto refresh = fields[i].refresh;
        if (refresh)
            refresh();
    }
    for (auto& observer : appObservers)
        observer();
    for (auto& listener : generalListeners)
        listener();
}

void State::addChangeObserver(std::function<void()> observer)
{
    Lock lock(mutex);
    changeObservers.push_back(std::move(observer));
}

void State::addAppConfigObserver(std::function<void()> observer)
{
    Lock lock(mutex);
    appObservers.push_back(std::move(observer));
}

void State::addListener(std::function<void()> listener)
{
    Lock lock(mutex);
    generalListeners.push_back(std::move(listener));
}

void State::addAfterReadObserver(std::function<void()> observer)
{
    Lock lock(mutex);
    afterReadObservers.push_back(std::move(observer));
}

// Bulk edits -------------------------------------------------------------------------------------------------

void State::beginBulkEdit(int kind)
{
    Lock lock(mutex);
    // Only the outermost begin counts. With two nested edits the depth goes 1, 2, 1, 0 and the
    // observer gets one begin and one end, with the kind of the outer edit.
    if (depth++ == 0)
    {
        ++bulkGen;
        auto* observer = bulkObserver.load();
        // Remembers whether an observer was told, so one registered in the middle of an edit that
        // began without any gets no end() lacking its begin().
        bulkObserverTold = observer != nullptr;
        if (observer != nullptr)
            observer->begin(kind);
    }
}

void State::endBulkEdit()
{
    Lock lock(mutex);
    // An end without a begin is ignored, so the depth cannot go below zero.
    if (depth == 0)
        return;
    if (--depth == 0)
    {
        ++bulkGen;
        auto* observer = bulkObserver.load();
        if (std::exchange(bulkObserverTold, false) && observer != nullptr)
            observer->end();
    }
}

int State::bulkDepth() const
{
    Lock lock(mutex);
    return depth;
}

// Takes no state lock, so a caller does not wait for a running operation. The state does not own
// the observer, which must stay alive while registered.
BulkEditObserver* State::exchangeBulkObserver(BulkEditObserver* observer)
{
    return bulkObserver.exchange(observer);
}

// Factory defaults and slots ---------------------------------------------------------------------------------

void State::applyFactoryDefaults(FactoryScope scope)
{
    Lock lock(mutex);
    ScopedBulkEdit bulk(*this, BulkKind::factoryDefaults);
    for (size_t i = 0; i < fields.size(); ++i)
    {
        const auto& info = fields[i];
        // Preset scope goes by the preset mark alone. Session scope takes every session field
        // except those marked keepOnReset, so application and transient values keep theirs.
        const bool take = scope == FactoryScope::Preset
                              ? info.traits.inPreset
                              : info.traits.scope == Scope::session && ! info.traits.keepOnReset;
        if (take)
            writeProperty(info.key, info.traits, info.factoryDefault);
    }
    if (backend)
    {
        backend->visitAll(
            [&](juce::RangedAudioParameter& p, std::optional<Traits>, std::optional<float> factory)
            {
                const auto t = parameterTraits(parameterId(p));
                const bool take = scope == FactoryScope::Preset ? t.inPreset : (t.perSlot || t.inPreset);
                // A parameter without a factory default is left at its current value.
                if (take && factory)
                    setAndAnnounce(backend->hostThread, p, *factory);
            });
    }
    // Runs once after all writes, so no change callback sees a half-reset state.
    notifyAppConfigListeners();
}

namespace
{
// "A" for slot 0 up to "Z" for 25; from there on the slot's number counted from 1.
juce::String slotLetter(int slot)
{
    return slot < 26 ? juce::String::charToString((juce::juce_wchar)('A' + slot)) : juce::String(slot + 1);
}
} // namespace

void State::selectSlot(int slot)
{
    Lock lock(mutex);
    if (slot < 0 || slot >= slotCount() || slot == active)
        return;
    // With one shared history the switch itself is a step the user can undo; a restore never records one.
    if (mode == 1 && ! quiet)
    {
        // Taken before the switch so that undoing returns to the old slot, but named after the new
        // one: going from slot 0 to slot 1 is recorded as "Slot B".
        Snapshot before;
        takeSnapshot(before);
        before.name = "Slot " + slotLetter(slot);
        pushSnapshot(std::move(before), historySlot());
    }
    // Lives until the function returns, so onChanged and onRestored still run inside the bulk
    // edit.
    ScopedBulkEdit bulk(*this, BulkKind::slotSwitch);
    switchSlot(slot, true);
    notifyChanged();
    if (onRestored)
        onRestored(active);
}

void State::addSlotSwitchListener(std::function<void(int from, int to)> listener)
{
    Lock lock(mutex);
    slotSwitchListeners.push_back(std::move(listener));
}

// The order matters: save the old slot, set up the new one, make it active, load its parameters,
// then refresh the fields.
void State::switchSlot(int slot, bool keepLiveParameters)
{
    if (slot < 0 || slot >= slotCount() || slot == active)
        return;
    if (keepLiveParameters && backend)
        slotParams[(size_t)active] = backend->toTree();
    const auto bit = 1u << (unsigned)slot;
    if ((initialized & bit) == 0)
    {
        // A slot starts as a copy of the slot the user came from.
        if (backend)
            slotParams[(size_t)active] = backend->toTree();
        // Copies into the existing tree, so handles from slotFieldTree stay connected to the slot.
        slotFields[(size_t)slot].copyPropertiesAndChildrenFrom(slotFields[(size_t)active], nullptr);
        slotParams[(size_t)slot] = copyOrInvalid(slotParams[(size_t)active]);
        initialized |= bit;
        const int previous = active;
        // Runs before active changes: listeners find the new slot's trees filled while
        // activeSlot() still returns the previous slot.
        for (auto& listener : slotSwitchListeners)
            listener(previous, slot);
    }
    active = slot;
    if (backend && slotParams[(size_t)slot].isValid())
    {
        // The stored tree holds the unslotted parameters as they were when it was saved. Writing
        // their live values into it first keeps fromTree from setting them back.
        carryUnslottedParameters(slotParams[(size_t)slot]);
        backend->fromTree(slotParams[(size_t)slot]);
    }
    // Must follow the change of active, since a field's refresh reads per-slot values from the
    // active slot's tree.
    notifyAppConfigListeners();
}

void State::copySlot(int from, int to)
{
    Lock lock(mutex);
    if (from < 0 || to < 0 || from >= slotCount() || to >= slotCount() || from == to)
        return;
    ScopedBulkEdit bulk(*this, BulkKind::sessionRead);
    slotFields[(size_t)to].copyPropertiesAndChildrenFrom(slotFields[(size_t)from], nullptr);
    // The active slot's stored tree can lag behind the live parameters, which are stored back on a
    // switch, so its values are taken from the backend.
    const auto source = from == active && backend ? backend->toTree() : slotParams[(size_t)from];
    slotParams[(size_t)to] = copyOrInvalid(source);
    initialized |= 1u << (unsigned)to;
    // A slot that is not in use only needs its trees filled. For the active one the live
    // parameters and the fields must follow as well.
    if (to == active)
    {
        if (backend && slotParams[(size_t)to].isValid())
            backend->fromTree(slotParams[(size_t)to]);
        notifyAppConfigListeners();
    }
}

// Takes ownership and destroys the previous link. With a null link, application values are still
// set in the tree but no longer handed to a writer.
void State::setAppConfigLink(std::unique_ptr<AppConfigLink> link)
{
    Lock lock(mutex);
    appLink = std::move(link);
}

} // namespace halvek
