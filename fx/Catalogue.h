#pragma once

#include "fx/Module.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvek::fx
{
enum class ModuleKind : std::int32_t
{
    EQ = 0,
    Dynamics = 1,
    Colour = 2,
    Space = 3,
    Amp = 4,
    Utility = 5,
};

// Values are in the parameter's own unit everywhere: stored chains,
// setParameter and upgrades. A "%" parameter whose max is 1 holds a fraction.
struct ParamInfo
{
    std::string id; // stored key, unique within its entry
    std::string name;
    float min = 0.0f, max = 1.0f;
    float defaultValue = 0.0f;
    // Labels of a stepped parameter: value k selects label k; min is 0 and max the label count - 1.
    std::vector<std::string> choices;
    std::string unit;
    std::int32_t taper = 0; // 0 linear, 1 logarithmic, 2 centred
    bool panel = true;
    bool advanced = false;
    // 1: the minimum switches the stage out; 2: the maximum does. A value within
    // |end| * 0.001 of that end counts as out.
    std::int32_t outEnd = 0;
};

struct MeterInfo
{
    std::string id, name, unit;
};

struct SlotInfo
{
    std::string id, name;
    std::int32_t kind = 0;
};

using ModuleFactory = std::unique_ptr<Module> (*)();
// Brings stored values of layout fromVersion up to the entry's version, in place.
using UpgradeFn = void (*)(int fromVersion, std::map<std::string, float>& params);

struct ModuleInfo
{
    std::string id; // stored type id
    std::string name;
    ModuleKind kind = ModuleKind::Utility;
    std::int32_t version = 1;
    std::vector<ParamInfo> params;   // position = setParameter index
    std::vector<MeterInfo> meters;   // position = meterValue index
    ModuleFactory factory = nullptr; // null while the module type is not available
    UpgradeFn upgrade = nullptr;
    std::vector<SlotInfo> histories; // position = meterHistory index
    std::vector<SlotInfo> assets;    // position = setAsset slot

    // The entry's default value of every parameter, in index order.
    std::vector<float> defaults() const;
};

// Builds the 25 entries. Callers use modules(), which builds them once.
std::vector<ModuleInfo> catalogue();

// The catalogue, built on first use on any thread and read-only afterwards;
// references into it stay valid for the life of the program.
const std::vector<ModuleInfo>& modules();

// Exact, case-sensitive match on the id; null when no entry has it.
const ModuleInfo* findModule(std::string_view id);

// A group of the insert menu: entries of one kind in catalogue order.
struct MenuGroup
{
    ModuleKind kind;
    std::string label;
    std::vector<const ModuleInfo*> entries;
};

// The insert menu: groups in the order EQ, Dynamics, Colour, Amp, Space,
// Utility, empty groups and the "empty" entry left out.
std::vector<MenuGroup> insertMenuGroups();

const char* kindLabel(ModuleKind kind);
} // namespace halvek::fx
