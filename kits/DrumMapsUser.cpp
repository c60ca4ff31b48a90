#include "kits/DrumMaps.h"

#include "platform/JsonGuard.h"
#include "platform/Trash.h"
#include "platform/Utf8.h"

namespace halvek::drums
{
namespace
{
// The characters no map name may hold: they would not survive as a file name on every system.
const juce::String forbiddenNameCharacters{"\\/:*?\"<>|"};
constexpr int longestName = 48;
constexpr int longestImportBase = 44;

// Whether two paths name one file (letter case may differ on a file system that ignores it).
bool sameFile(const juce::File& a, const juce::File& b)
{
    return a == b || (a.exists() && b.exists() && a.getFileIdentifier() == b.getFileIdentifier());
}
} // namespace

bool DrumMaps::saveCurrent()
{
    if (! currentKind())
        return false;
    const auto name = currentName();
    if (! saveMapFile(fileFor(name), name))
        return false;
    if (mapFileChanged)
        mapFileChanged();
    return true;
}

bool DrumMaps::saveUserMap(const juce::String& name)
{
    const auto trimmed = name.trim();
    const auto file = fileFor(trimmed);
    // The new file is written before any other spelling of the name goes, so a failed write loses no map.
    if (file == juce::File() || ! saveMapFile(file, trimmed))
        return false;
    for (const auto& stored : userMapFiles())
        if (stored != trimmed && stored.equalsIgnoreCase(trimmed))
            if (const auto other = fileFor(stored); other != juce::File() && ! sameFile(other, file))
                other.deleteFile();
    // The text as written, so that fill-list entries filled from a kit mapping stay filled in the user map.
    if (setMap)
        setMap(effectiveText(), trimmed, true);
    if (mapFileChanged)
        mapFileChanged();
    return true;
}

bool DrumMaps::renameCurrent(const juce::String& newName)
{
    const auto trimmed = newName.trim();
    if (! currentKind())
        return false;
    const auto from = fileFor(currentName());
    const auto to = fileFor(trimmed);
    if (from == juce::File() || to == juce::File() || (to.exists() && ! sameFile(from, to)))
        return false;
    const auto temporary = userFolder.getChildFile(renamingFileName);
    if (! from.moveFileTo(temporary))
        return false;
    if (! temporary.moveFileTo(to))
    {
        temporary.moveFileTo(from);
        return false;
    }
    if (setMap)
        setMap(effectiveText(), trimmed, true);
    if (mapFileChanged)
        mapFileChanged();
    return true;
}

bool DrumMaps::deleteCurrent()
{
    if (! currentKind())
        return false;
    if (! platform::moveToTrash(fileFor(currentName())))
        return false;
    select(defaultMapName());
    if (mapFileChanged)
        mapFileChanged();
    return true;
}

juce::String DrumMaps::validateName(const juce::String& proposed, bool keepCurrent)
{
    return nameProblem(proposed, keepCurrent, userMapFiles());
}

juce::String DrumMaps::nameProblem(const juce::String& proposed, bool keepCurrent,
                                   const std::vector<juce::String>& userNames)
{
    const auto name = proposed.trim();
    if (name.isEmpty())
        return "Enter a name";
    if (name.length() > longestName)
        return "That name is too long";
    if (name.containsAnyOf(forbiddenNameCharacters))
    {
        juce::String message("Names can't use");
        for (auto c : forbiddenNameCharacters)
            message << " " << juce::String::charToString(c);
        return message;
    }
    if (isKitMapName(name))
        return "A built-in map has that name. Try another.";
    if (keepCurrent && name.equalsIgnoreCase(currentName()))
        return {};
    for (const auto& stored : userNames)
        if (stored.equalsIgnoreCase(name))
            return "\"" + stored + "\" already exists.";
    return {};
}

bool DrumMaps::isKitMapName(const juce::String& name) const
{
    for (const auto& kitName : kitMapNames())
        if (kitName.equalsIgnoreCase(name))
            return true;
    return false;
}

bool DrumMaps::importMap(const juce::String& path)
{
    const auto file = juce::File::isAbsolutePath(path) ? juce::File(path) : juce::File();
    const auto map = file == juce::File() ? std::nullopt : readMapFile(file);
    if (! map)
    {
        double version = 0;
        juce::var json;
        if (const auto fileText = platform::readTextFile(file, platform::maxJsonBytes);
            fileText && platform::readJson(*fileText, json).wasOk())
            version = json.getProperty("version", 0);
        juce::String reason = " isn't a drum map";
        if (file.getFileExtension().equalsIgnoreCase(".nka"))
            reason = " is for another kit";
        else if (version >= 2.0)
            reason = " needs a newer version";
        if (report)
            report("Couldn't import the map", file.getFileName() + reason);
        return false;
    }
    if (! map->unknown.empty() && report)
    {
        juce::StringArray names;
        for (const auto& unknown : map->unknown)
            names.add(unknown);
        report("Some map entries were skipped", "This kit has no " + names.joinIntoString(", "));
    }

    auto base = map->name.trim();
    if (base.isEmpty())
        base = file.getFileNameWithoutExtension();
    base = base.removeCharacters(forbiddenNameCharacters).substring(0, longestImportBase).trim();
    if (base.isEmpty())
        base = "Imported map";

    // Numbered names grow; once one no longer fits the name rules no later one can, so the search ends there.
    const auto userNames = userMapFiles();
    auto name = base;
    for (int number = 2; nameProblem(name, false, userNames).isNotEmpty(); ++number)
    {
        name = base + " " + juce::String(number);
        if (name.length() > longestName)
            return false;
    }
    apply(*map, name, false);
    return saveUserMap(name);
}
} // namespace halvek::drums
