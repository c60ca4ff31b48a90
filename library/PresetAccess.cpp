/*
 * Makes kit names fit for folder names, replacing nine reserved characters with underscores, and
 * appends a non-empty kitFolder after "/".
 */
#include "library/PresetManager.h"

namespace halvek::drums
{

juce::String PresetAccess::kitTarget(const juce::String& kitFolderName) const
{
    return kitFolder.isEmpty() ? kitFolderName : kitFolderName + "/" + kitFolder;
}

juce::String kitFolderName(const juce::String& kitName)
{
    return kitName.replaceCharacters("?*\"<>|:/\\", "_________");
}

} // namespace halvek::drums
