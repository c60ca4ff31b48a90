// Preset bodies of State: one slot's in-preset fields and the parameters that belong in presets.
#include "state/State.h"

#include "platform/TreeIO.h"
#include "state/ParamSet.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace halvek
{
namespace
{
const juce::Identifier schemaKey{"schemaVersion"};
const juce::Identifier fieldsType{"FIELDS"};
const juce::Identifier paramsType{"PARAMS"};
const juce::Identifier idKey{"id"};
const juce::Identifier valueKey{"value"};

bool isNumberText(const juce::String& text, bool whole)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return false;
    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    errno = 0;
    bool finite = true;
    if (whole)
        std::strtoll(utf8.c_str(), &end, 10);
    else
        finite = std::isfinite(std::strtod(utf8.c_str(), &end));
    return errno == 0 && finite && end == utf8.c_str() + utf8.size();
}

// Whether a preset's value can stand for a field of the type code (0 bool, 1 int, 2 float, 4 string): a preset read
// from XML carries every value as text, so a text must read as a number (or a truth value) to reach a number field.
bool fitsFieldType(int32_t typeCode, const juce::var& value)
{
    if (typeCode != 0 && typeCode != 1 && typeCode != 2)
        return true;
    if (value.isBool() || value.isInt() || value.isInt64())
        return true;
    if (value.isDouble())
        return std::isfinite((double)value);
    if (! value.isString())
        return false;
    const auto text = value.toString();
    if (typeCode == 0)
        return text == "true" || text == "false" || isNumberText(text, true);
    return isNumberText(text, typeCode == 1);
}
} // namespace

juce::ValueTree State::writePreset() const
{
    Lock lock(mutex);
    juce::ValueTree body(typeName + "_PRESET");
    body.setProperty(schemaKey, schema, nullptr);

    juce::ValueTree fieldValues(fieldsType);
    for (const auto& info : fields)
        if (info.traits.inPreset)
            fieldValues.setProperty(info.key, treeFor(info.traits).getProperty(info.key, info.defaultValue), nullptr);
    body.appendChild(fieldValues, nullptr);

    juce::ValueTree params(paramsType);
    if (backend)
    {
        for (const auto& param : backend->toTree())
        {
            if (! parameterTraits(param[idKey].toString()).inPreset)
                continue;
            auto copy = param.createCopy();
            // Stored as the shortest text that reads back to the same float.
            if (const auto& value = param[valueKey]; value.isDouble())
                copy.setProperty(valueKey, platform::floatAsDouble((float)(double)value), nullptr);
            params.appendChild(copy, nullptr);
        }
    }
    body.appendChild(params, nullptr);
    return body;
}

bool State::readPreset(const juce::ValueTree& given)
{
    Lock lock(mutex);
    readRefusal = given.getType().toString() != typeName + "_PRESET"
                      ? juce::String("not a preset body of this state")
                      : refusedJsonField(given.getChildWithName(fieldsType));
    if (readRefusal.isNotEmpty())
        return false;

    auto body = given;
    const int stored = given.getProperty(schemaKey, schema);
    if (stored < schema && migratePreset)
    {
        body = given.createCopy();
        migratePreset(stored, body);
    }

    beginEdit({});
    {
        ScopedBulkEdit bulk(*this, BulkKind::presetRead);
        if (const auto values = body.getChildWithName(fieldsType); values.isValid())
        {
            const auto declared = fields; // writing may run callbacks that declare fields
            for (const auto& info : declared)
                if (info.traits.inPreset && values.hasProperty(info.key) &&
                    fitsFieldType(info.typeCode, values[info.key]))
                    writeProperty(info.key, info.traits, values[info.key]);
        }
        if (const auto params = body.getChildWithName(paramsType); backend && params.isValid())
        {
            // Parameters the preset leaves out, or that stay out of presets, keep their values exactly; the
            // backend knows only the stored ones and skips ids it does not know.
            for (const auto& param : params)
            {
                const auto id = param[idKey].toString();
                if (param.hasProperty(valueKey) && parameterTraits(id).inPreset)
                    backend->set(id, param[valueKey]);
            }
        }
        notifyAppConfigListeners();
    }
    endEdit();

    if (onRestored)
        onRestored(active);
    for (auto& observer : presetObservers)
        observer();
    for (auto& observer : afterReadObservers)
        observer();
    return true;
}

void State::addPresetObserver(std::function<void()> observer)
{
    Lock lock(mutex);
    presetObservers.push_back(std::move(observer));
}

} // namespace halvek
