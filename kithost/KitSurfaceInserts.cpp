/*
 * Reads and edits the effect inserts of a kit's chains for the surface's controls. A control id is
 * parsed into a chain, an index and a key, then the insert host is asked or told about that
 * position; without an insert host, reads give empty or zero results and edits do nothing. The
 * running kit is consulted in two places: for a reverb's default size and for the live effect
 * whose meter shows gain reduction. Editing a whole slot goes through setInsert, which keeps the
 * positions of later inserts and groups its stores into one undo step.
 */
#include "kithost/KitSurface.h"

#include "fx/Module.h"
#include "kits/KitHostAccess.h"
#include "kits/KitModel.h"
#include "kits/LiveKit.h"
#include "mixer/InsertHost.h"
#include "state/State.h"

namespace halvek::drums
{
namespace
{
constexpr std::string_view insertPrefix = "insert:";

// The chain of that key as the insert host holds it (no copy); none without a host or such a chain.
const std::vector<Insert>* heldChain(const InsertHost* host, const std::string& chainKey)
{
    if (host == nullptr)
        return nullptr;
    const auto& chains = host->chains();
    const auto found = chains.find(chainKey);
    return found == chains.end() ? nullptr : &found->second;
}

// The pointer leads into the host's own vector, so use it at once: an edit that adds or removes
// inserts can leave it dangling. A negative index or one past the end gives null.
const Insert* heldInsert(const InsertHost* host, const std::string& chainKey, int index)
{
    const auto* chain = heldChain(host, chainKey);
    if (chain == nullptr || index < 0 || index >= static_cast<int>(chain->size()))
        return nullptr;
    return &(*chain)[static_cast<std::size_t>(index)];
}
} // namespace

std::vector<Insert> KitSurface::insertChain(const std::string& chainKey) const
{
    return insertHost != nullptr ? insertHost->chain(chainKey) : std::vector<Insert>{};
}

std::string KitSurface::insertType(const std::string& chainKey, int index) const
{
    const auto* insert = heldInsert(insertHost, chainKey, index);
    return insert != nullptr ? insert->type : std::string();
}

InsertParameterInfo KitSurface::insertParameter(const std::string& controlId) const
{
    const auto address = parseInsertAddress(controlId, insertPrefix, true);
    if (! address.valid)
        return {};
    const auto type = insertType(address.chain, address.index);
    // For a missing insert the type is an empty string, and the parameter lookup decides with that
    // whether the info is valid.
    auto info = insertParameterInfo(type, address.key);
    if (! info.valid || type != "reverb" || address.key != "size")
        return info;
    // A reverb's size shows the kit's own setting for that chain position as its default.
    if (auto* live = host.liveKit())
        for (const auto& chain : live->model().chains)
            if (chain.target == address.chain)
            {
                // The kit may describe fewer modules than the chain now holds, since inserts can
                // be added later. In that case the module's general default stays.
                if (address.index < static_cast<int>(chain.modules.size()))
                {
                    const auto& params = chain.modules[static_cast<std::size_t>(address.index)].params;
                    if (const auto size = params.find("size"); size != params.end())
                        info.defaultValue = size->second;
                }
                break;
            }
    return info;
}

float KitSurface::insertValue(const std::string& controlId) const
{
    const auto address = parseInsertAddress(controlId, insertPrefix, true);
    if (! address.valid || insertHost == nullptr)
        return 0.0f;
    // Two keys are not plain parameters: bypass is a flag on the insert, shown as 0 or 1, and
    // release_steps is a single control computed from two stored parameters.
    if (address.key == "bypass")
    {
        const auto* insert = heldInsert(insertHost, address.chain, address.index);
        return insert != nullptr && insert->bypass ? 1.0f : 0.0f;
    }
    if (address.key == "release_steps")
        return releaseStep(insertHost->parameterValue(address.chain, address.index, "release"),
                           insertHost->parameterValue(address.chain, address.index, "release_1600"));
    return insertHost->parameterValue(address.chain, address.index, address.key);
}

float KitSurface::gainReduction(const std::string& address) const
{
    const auto where = parseInsertAddress(address, "reduction:", false);
    auto* live = host.liveKit();
    if (! where.valid || live == nullptr)
        return 0.0f;
    // The insert host knows the type and uid, the live kit owns the running effect. The uid links
    // the two, so a reading needs both.
    const auto* insert = heldInsert(insertHost, where.chain, where.index);
    auto* effect = insert != nullptr ? live->effectInstance(static_cast<std::uint64_t>(insert->uid)) : nullptr;
    if (effect == nullptr)
        return 0.0f;
    // The meter named "gr" is looked up by id because its position differs between modules. A type
    // without module info falls back to meter 0, while a module with info but no such meter reads
    // 0.
    const auto* info = fx::findModule(insert->type);
    if (info == nullptr)
        return effect->meterValue(0);
    for (std::size_t i = 0; i < info->meters.size(); ++i)
        if (info->meters[i].id == "gr")
            return effect->meterValue(static_cast<int>(i));
    return 0.0f;
}

void KitSurface::setInsertValue(const std::string& controlId, float value)
{
    const auto address = parseInsertAddress(controlId, insertPrefix, true);
    if (! address.valid || insertHost == nullptr)
        return;
    // Mirrors insertValue: a value above 0.5 turns bypass on, so exactly 0.5 leaves it off.
    if (address.key == "bypass")
        insertHost->setBypass(address.chain, address.index, value > 0.5f);
    else if (address.key == "release_steps")
    {
        // One step sets both release parameters. They go to the host in a single call, so the pair
        // is handed over together and not as two separate edits.
        const auto [release, release1600] = releaseOfStep(value);
        insertHost->setParameters(address.chain, address.index, {{"release", release}, {"release_1600", release1600}});
    }
    else
        insertHost->setParameter(address.chain, address.index, address.key, value);
}

std::string KitSurface::resolveControlAlias(const std::string& controlId) const
{
    if (! isReturnSizeAlias(controlId))
        return controlId;
    // Cutting the last five characters, as many as ".size" has, leaves the chain key. The first
    // reverb in the chain then gets the control: with the reverb at index 1 the result is
    // "insert:", the key and ".1.size". Without a reverb the id comes back unchanged.
    const std::string chainKey = controlId.substr(0, controlId.size() - 5);
    if (const auto* inserts = heldChain(insertHost, chainKey))
        for (std::size_t i = 0; i < inserts->size(); ++i)
            if ((*inserts)[i].type == "reverb")
                return std::string(insertPrefix) + chainKey + "." + std::to_string(i) + ".size";
    return controlId;
}

bool KitSurface::addInsert(const std::string& chainKey, int position, const std::string& type,
                           const std::map<std::string, float>& params)
{
    return insertHost != nullptr && insertHost->addInsert(chainKey, position, type, params);
}

bool KitSurface::setInsertAsset(const std::string& chainKey, int index, const std::string& slot,
                                const std::string& assetKey)
{
    return insertHost != nullptr && insertHost->setInsertAsset(chainKey, index, slot, assetKey);
}

// An empty moduleId clears the position; any other fills it. A filled position is replaced in
// place, and one past the end is reached by padding with "empty" inserts.
bool KitSurface::setInsert(const std::string& chainKey, int position, const std::string& moduleId,
                           const std::map<std::string, float>& params)
{
    if (insertHost == nullptr || position < 0)
        return false;
    // Asks the host afresh on each call, because the removal loop below shortens the chain while
    // it runs. The length taken here is the one before any edit.
    const auto size = [&] { return static_cast<int>(insertHost->chain(chainKey).size()); };
    const int length = size();
    // Several stores that make one undo step; without a state each store is its own.
    const auto bracket = [this](const juce::String& label, const std::function<bool()>& edit)
    {
        if (editState != nullptr)
            editState->beginEdit(label);
        const bool result = edit();
        if (editState != nullptr)
            editState->endEdit();
        return result;
    };

    if (! moduleId.empty())
    {
        if (! InsertHost::isKnownModule(moduleId))
            return false;
        if (position < length)
            return insertHost->replaceInsert(chainKey, position, moduleId, params);
        // The limit matters just for growing the chain; replacing an existing insert does not
        // lengthen it.
        if (position >= InsertHost::maxInserts)
            return false;
        return bracket("Add insert",
                       [&]
                       {
                           // With two inserts and position 4, "empty" goes in at 2 and 3 and the
                           // module at 4. The gap must be filled first so that the module lands on
                           // the index asked for.
                           for (int i = length; i < position; ++i)
                               insertHost->addInsert(chainKey, i, "empty", {});
                           return insertHost->addInsert(chainKey, position, moduleId, params);
                       });
    }

    if (position >= length)
        return false;
    // An insert in the middle becomes "empty" instead of being removed; otherwise the later
    // inserts would move down and control ids holding their index would point at the wrong one.
    if (position < length - 1)
        return insertHost->replaceInsert(chainKey, position, "empty", {});
    return bracket("Remove insert",
                   [&]
                   {
                       insertHost->removeInsert(chainKey, position);
                       // Trailing placeholders go with the last real insert: from reverb, empty,
                       // delay, clearing position 2 leaves just the reverb. The size test comes
                       // first because back() on an empty vector is undefined.
                       while (size() > 0 && insertHost->chain(chainKey).back().type == "empty")
                           insertHost->removeInsert(chainKey, size() - 1);
                       return true;
                   });
}

std::vector<InsertChoice> KitSurface::insertChoices()
{
    // Flattens the grouped menu into one list in menu order; the group's label travels with each
    // entry so the caller can rebuild the groups.
    std::vector<InsertChoice> choices;
    for (const auto& group : fx::insertMenuGroups())
        for (const auto* info : group.entries)
            choices.push_back({info->id, info->name, group.label});
    return choices;
}

} // namespace halvek::drums
