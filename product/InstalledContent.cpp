#include "product/InstalledContent.h"

#include "content/KitFiles.h"
#include "sampler/KitFile.h"

#include <climits>

namespace tavu
{
namespace
{
constexpr char separator = '\t';
// "content.json" is a few lines; a member far larger is not one.
constexpr std::size_t maxDescriptionBytes = 64 * 1024;
} // namespace

juce::String formatContentVersion(int version, const juce::String& label)
{
    if (label.isNotEmpty())
        return "v" + label;
    return version < 0 ? juce::String() : "v" + juce::String(version);
}

std::map<juce::String, ContentLine> parseContentCache(const juce::String& text)
{
    std::map<juce::String, ContentLine> lines;
    for (const auto& line : juce::StringArray::fromLines(text))
    {
        juce::StringArray fields;
        fields.addTokens(line, juce::String::charToString(separator), "");
        if (fields.size() != 7)
            continue;
        ContentLine parsed;
        for (int i = 0; i < 7; ++i)
            parsed[(size_t)i] = fields[i];
        lines[parsed[0]] = parsed;
    }
    return lines;
}

ContentLine contentLine(const juce::String& kit, const ContentInfo& info)
{
    return {kit, info.path, juce::String(info.size), juce::String(info.modified), juce::String(info.version),
            "0", info.label};
}

juce::String contentCacheText(const std::map<juce::String, ContentLine>& lines)
{
    juce::StringArray text;
    for (const auto& [name, fields] : lines)
    {
        juce::StringArray parts;
        for (const auto& field : fields)
            parts.add(field);
        text.add(parts.joinIntoString(juce::String::charToString(separator)));
    }
    return text.joinIntoString("\n");
}

bool readContentDescription(const juce::String& kitFile, ContentInfo& info)
{
    const auto member = halvek::sampler::readKitMember(kitFile.toStdString(), "content.json");
    if (! member || member->size() > maxDescriptionBytes ||
        ! juce::CharPointer_UTF8::isValidString(member->data(), (int)member->size()))
        return false;
    const auto document =
        halvek::drums::content::parseManifestJson(juce::String::fromUTF8(member->data(), (int)member->size()));
    // The framework counts arrays as objects too.
    if (document.getDynamicObject() == nullptr || document.isArray())
        return false;
    const auto version = document.getProperty("version", {});
    info.version = version.isInt() || version.isInt64()
                       ? (int)juce::jlimit<juce::int64>(INT_MIN, INT_MAX, (juce::int64)version)
                       : -1;
    const auto label = document.getProperty("label", {});
    info.label = label.isString() ? label.toString() : juce::String();
    info.versionText = formatContentVersion(info.version, info.label);
    return true;
}

bool contentOutdated(int installedVersion, const juce::String& installedLabel,
                     const halvek::drums::content::StoreKit& entry)
{
    if (installedVersion < expectedContentVersion)
        return true;
    if (installedVersion != entry.version)
        return false;
    return compareContentLabels(installedLabel, entry.label) < 0;
}
} // namespace tavu
