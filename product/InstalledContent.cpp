/*
 * Reads the version and label a kit file carries in its "content.json" and turns them into display
 * text.
 */
#include "product/InstalledContent.h"

#include "platform/JsonGuard.h"
#include "platform/Utf8.h"
#include "sampler/KitFile.h"

#include <climits>

namespace tavu
{
namespace
{
// "content.json" is a few lines; a member far larger is not one.
constexpr std::size_t maxDescriptionBytes = 64 * 1024;
} // namespace

// The label wins even over a missing version: -1 with "2.1" gives "v2.1", while 3 without a label
// gives "v3".
juce::String formatContentVersion(int version, const juce::String& label)
{
    if (label.isNotEmpty())
        return "v" + label;
    return version < 0 ? juce::String() : "v" + juce::String(version);
}

bool readContentDescription(const juce::String& kitFile, ContentInfo& info)
{
    const auto member = halvek::sampler::readKitMember(kitFile.toStdString(), "content.json");
    if (! member || member->size() > maxDescriptionBytes ||
        ! halvek::platform::isStrictUtf8(std::string_view(member->data(), member->size())))
        return false;
    // The record is written only after the last check that can fail, which is what leaves it
    // untouched when the result is false.
    juce::var document;
    if (halvek::platform::readJson(std::string_view(member->data(), member->size()), document, maxDescriptionBytes)
            .failed())
        return false;
    // The framework counts arrays as objects too.
    if (document.getDynamicObject() == nullptr || document.isArray())
        return false;
    const auto version = document.getProperty("version", {});
    // Only a whole number counts; a string or a fraction gives -1 like a missing member. Limiting
    // before the cast keeps large numbers from wrapping: 3000000000 becomes 2147483647.
    info.version = version.isInt() || version.isInt64()
                       ? (int)juce::jlimit<juce::int64>(INT_MIN, INT_MAX, (juce::int64)version)
                       : -1;
    const auto label = document.getProperty("label", {});
    info.label = label.isString() ? label.toString() : juce::String();
    info.versionText = formatContentVersion(info.version, info.label);
    return true;
}
} // namespace tavu
