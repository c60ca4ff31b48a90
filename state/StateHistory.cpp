// The undo history of State: whole snapshots of the saved values, per A/B slot.
#include "state/State.h"

#include "state/ParamSet.h"

namespace halvek
{
namespace
{
// Copying a ValueTree handle shares its data, so snapshots need deep copies or later edits would
// alter them.
juce::ValueTree copyOrInvalid(const juce::ValueTree& t)
{
    return t.isValid() ? t.createCopy() : juce::ValueTree();
}

const juce::Identifier idKey{"id"};
const juce::Identifier valueKey{"value"};
} // namespace

// In mode 1 a snapshot spans all slots, so they share history list 0; otherwise the active slot
// has its own list.
int State::historySlot() const
{
    Lock lock(mutex);
    return mode == 1 ? 0 : active;
}

void State::takeSnapshot(Snapshot& out) const
{
    Lock lock(mutex);
    out = Snapshot();
    out.global = global.createCopy();
    out.slot = slotFields[(size_t)active].createCopy();
    if (mode == 1)
    {
        out.activeSlot = active;
        out.initializedSlots = (int32_t)initialized;
        // The active slot's live parameters are in the backend and its slotParams entry may lag
        // behind, so that slot is read from the backend while the others come from their stored
        // trees.
        for (size_t i = 0; i < slotFields.size(); ++i)
        {
            out.allSlots.push_back(slotFields[i].createCopy());
            if ((int)i == active && backend)
                out.allSlotParameters.push_back(backend->toTree());
            else
                out.allSlotParameters.push_back(copyOrInvalid(slotParams[i]));
        }
        // Repeats the active slot's parameters here so that applySnapshotValues can load the
        // backend the same way in both modes.
        out.parameters = copyOrInvalid(out.allSlotParameters[(size_t)active]);
    }
    else if (backend)
    {
        out.parameters = backend->toTree();
    }
}

// Files the entry as the newest undo step and drops the redo steps, which led on from values that
// are now being replaced. A slot out of range discards the snapshot. Callers already hold the
// lock, so the mutex has to allow the same thread to lock again.
void State::pushSnapshot(Snapshot&& snapshot, int slot)
{
    Lock lock(mutex);
    if (slot < 0 || slot >= slotCount())
        return;
    undoList(slot).push_back(std::move(snapshot));
    redoList(slot).clear();
}

// Call this before changing values, because it records the current ones. It does nothing while
// quiet or during an open edit, so the changes between beginEdit and endEdit add up to one step.
void State::pushUndo(const juce::String& label)
{
    Lock lock(mutex);
    if (quiet || inEdit)
        return;
    Snapshot s;
    takeSnapshot(s);
    s.name = label;
    pushSnapshot(std::move(s), historySlot());
    notifyChanged();
}

// Keeps the values from before the edit aside until endEdit decides whether they become a step.
// Edits do not nest: a second call replaces the pending snapshot.
void State::beginEdit(const juce::String& label)
{
    Lock lock(mutex);
    if (quiet)
        return;
    takeSnapshot(pendingEdit);
    pendingEdit.name = label;
    inEdit = true;
}

void State::endEdit()
{
    Lock lock(mutex);
    if (! inEdit)
        return;
    inEdit = false;
    // An edit that ends where it began adds no step and keeps the redo list: moving a value from
    // 0.2 to 0.5 and back leaves the history as it was.
    if (matchesSnapshot(pendingEdit))
        return;
    pushSnapshot(pendingEdit.copy(), historySlot());
    notifyChanged();
}

bool State::isEditOpen() const
{
    Lock lock(mutex);
    return inEdit;
}

// Two field trees hold the same values when their children are equal and every property is equal, a property
// that is absent on one side counting as its field's default: writing a value and writing the old one back
// changes nothing.
bool State::sameFieldTree(const juce::ValueTree& a, const juce::ValueTree& b) const
{
    if (! a.isValid() || ! b.isValid())
        return a.isValid() == b.isValid();
    if (a.getType() != b.getType() || a.getNumChildren() != b.getNumChildren())
        return false;
    for (int i = 0; i < a.getNumChildren(); ++i)
        if (! a.getChild(i).isEquivalentTo(b.getChild(i)))
            return false;
    // Checks one direction, from x's properties to y's. Properties found in y alone are not
    // visited, which is why the result needs both calls.
    const auto covered = [this](const juce::ValueTree& x, const juce::ValueTree& y)
    {
        for (int i = 0; i < x.getNumProperties(); ++i)
        {
            const auto key = x.getPropertyName(i);
            const auto& value = x.getProperty(key);
            if (const auto* other = y.getPropertyPointer(key))
            {
                if (*other != value)
                    return false;
                continue;
            }
            // With a default of 0.5, a stored 0.5 equals an absent property and 0.7 does not. A
            // key without a known default counts as a difference.
            const auto it = fieldDefaults.find(key);
            if (it == fieldDefaults.end() || it->second != value)
                return false;
        }
        return true;
    };
    return covered(a, b) && covered(b, a);
}

// Compares the live values with a snapshot, reading parameters from the same places as
// takeSnapshot. Absent values count as defaults for fields but not for parameters, whose trees
// must be equivalent.
bool State::matchesSnapshot(const Snapshot& snapshot) const
{
    Lock lock(mutex);
    if (! sameFieldTree(global, snapshot.global))
        return false;
    if (mode == 1)
    {
        // The sizes are tested first because the loop indexes the snapshot's lists by the state's
        // slot count.
        if (snapshot.activeSlot != active || snapshot.allSlots.size() != slotFields.size() ||
            snapshot.allSlotParameters.size() != slotFields.size())
            return false;
        for (size_t i = 0; i < slotFields.size(); ++i)
        {
            if (! sameFieldTree(slotFields[i], snapshot.allSlots[i]))
                return false;
            const auto params = (int)i == active && backend ? backend->toTree() : slotParams[i];
            const auto& stored = snapshot.allSlotParameters[i];
            if (params.isValid() != stored.isValid() || (params.isValid() && ! params.isEquivalentTo(stored)))
                return false;
        }
        return true;
    }
    if (! sameFieldTree(slotFields[(size_t)active], snapshot.slot))
        return false;
    return ! backend || backend->toTree().isEquivalentTo(snapshot.parameters);
}

// Empties the lists of every slot. An edit that is open stays open and can still add a step when
// it ends.
void State::clearUndoHistory()
{
    Lock lock(mutex);
    for (auto& l : undoLists)
        l.clear();
    for (auto& l : redoLists)
        l.clear();
    notifyChanged();
}

// Puts a snapshot's values into the trees and parameters without telling the fields. Parameters that are not
// per slot keep their current values.
void State::applySnapshotValues(const Snapshot& snapshot)
{
    // Copies into the existing tree, so other handles to it stay attached. An invalid source would
    // empty the tree, hence the check.
    if (snapshot.global.isValid())
        global.copyPropertiesAndChildrenFrom(snapshot.global, nullptr);
    if (mode == 1 && snapshot.allSlots.size() == slotFields.size())
    {
        for (size_t i = 0; i < slotFields.size(); ++i)
        {
            slotFields[i].copyPropertiesAndChildrenFrom(snapshot.allSlots[i], nullptr);
            slotParams[i] = copyOrInvalid(snapshot.allSlotParameters[i]);
        }
        if (snapshot.activeSlot >= 0 && snapshot.activeSlot < slotCount())
            active = snapshot.activeSlot;
        // The active slot's bit is set whatever the snapshot says: stored bits 1 with slot 1
        // active give 3.
        initialized = (uint32_t)snapshot.initializedSlots | (1u << (unsigned)active);
    }
    else if (snapshot.slot.isValid())
    {
        slotFields[(size_t)active].copyPropertiesAndChildrenFrom(snapshot.slot, nullptr);
    }

    if (! backend || ! snapshot.parameters.isValid())
        return;
    // The next call writes into this tree, and without a copy it would change the stored snapshot
    // through the shared data.
    auto params = snapshot.parameters.createCopy();
    carryUnslottedParameters(params);
    backend->fromTree(params);
}

// Overwrites the shared parameters in params with their live values before the backend loads it.
// If such a parameter is 1 now and the snapshot holds 0, params ends up with 1.
void State::carryUnslottedParameters(juce::ValueTree& params) const
{
    if (! backend || ! params.isValid())
        return;
    const auto live = backend->toTree();
    for (int i = 0; i < live.getNumChildren(); ++i)
    {
        const auto current = live.getChild(i);
        const auto id = current.getProperty(idKey).toString();
        if (parameterTraits(id).perSlot)
            continue;
        auto stored = params.getChildWithProperty(idKey, id);
        // A shared parameter that the snapshot lacks is added, so the tree handed to the backend
        // still carries its live value.
        if (stored.isValid())
            stored.setProperty(valueKey, current.getProperty(valueKey), nullptr);
        else
            params.appendChild(current.createCopy(), nullptr);
    }
}

// Applies a snapshot without touching the undo or redo lists. The callback runs after the quiet
// scope has closed but with the lock still held.
void State::restoreSnapshot(const Snapshot& snapshot)
{
    Lock lock(mutex);
    ScopedBulkEdit bulk(*this, BulkKind::snapshotRestore);
    {
        ScopedQuiet q(*this);
        applySnapshotValues(snapshot);
        notifyAppConfigListeners();
    }
    if (onRestored)
        onRestored(active);
}

// Each step restores one entry, so every entry moved to the other list holds the values of its own step.
int State::undo(int steps)
{
    Lock lock(mutex);
    const int slot = historySlot();
    return restoreSteps(undoList(slot), redoList(slot), steps);
}

int State::redo(int steps)
{
    Lock lock(mutex);
    const int slot = historySlot();
    return restoreSteps(redoList(slot), undoList(slot), steps);
}

int State::undoPosition() const
{
    Lock lock(mutex);
    return (int)undoLists[(size_t)historySlot()].size();
}

// Positions run from 0, the oldest state, to undos + redos, and the current one equals the undo
// count. With 3 undos and 2 redos, position 1 undoes two steps and position 5 redoes two; the
// current position or one out of range does nothing.
void State::moveToStep(int position)
{
    Lock lock(mutex);
    const int slot = historySlot();
    const int undos = (int)undoList(slot).size();
    const int redos = (int)redoList(slot).size();
    if (position < 0 || position > undos + redos || position == undos)
        return;
    if (position < undos)
        undo(undos - position);
    else
        redo(position - undos);
}

// Restores up to steps entries from the back of from, pushing the values they
// replace onto to. Called with the state lock held.
int State::restoreSteps(std::vector<Snapshot>& from, std::vector<Snapshot>& to, int steps)
{
    int taken = 0;
    {
        ScopedBulkEdit bulk(*this, BulkKind::snapshotRestore);
        ScopedQuiet q(*this);
        for (; taken < steps && ! from.empty(); ++taken)
        {
            auto entry = std::move(from.back());
            from.pop_back();
            // The current values are captured before the entry is applied and take over its name,
            // so a label stays with its step. Undoing "cut" from C to B puts C on the redo list as
            // "cut", and redo brings C back.
            Snapshot current;
            takeSnapshot(current);
            current.name = entry.name;
            to.push_back(std::move(current));
            applySnapshotValues(entry);
        }
        if (taken > 0)
            notifyAppConfigListeners();
    }
    // Listeners hear once per call, not per step, and after both scopes above have closed, so they
    // find the final values.
    if (taken > 0)
    {
        if (onRestored)
            onRestored(active);
        notifyChanged();
    }
    return taken;
}

int State::undoCount(int slot) const
{
    Lock lock(mutex);
    return slot >= 0 && slot < slotCount() ? (int)undoLists[(size_t)slot].size() : 0;
}

int State::redoCount(int slot) const
{
    Lock lock(mutex);
    return slot >= 0 && slot < slotCount() ? (int)redoLists[(size_t)slot].size() : 0;
}

// Names run from oldest to newest, so the last is the next to be undone. A slot out of range gives
// an empty list.
juce::StringArray State::undoNames(int slot) const
{
    Lock lock(mutex);
    juce::StringArray names;
    if (slot >= 0 && slot < slotCount())
        for (const auto& s : undoLists[(size_t)slot])
            names.add(s.name);
    return names;
}

// The last name is the next to be redone, since restoreSteps takes entries from the back. A list
// in time order needs these names reversed.
juce::StringArray State::redoNames(int slot) const
{
    Lock lock(mutex);
    juce::StringArray names;
    if (slot >= 0 && slot < slotCount())
        for (const auto& s : redoLists[(size_t)slot])
            names.add(s.name);
    return names;
}

} // namespace halvek
