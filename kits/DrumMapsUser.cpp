#include "kits/DrumMaps.h"

#include "platform/FileNames.h"
#include "platform/FileWriter.h"
#include "platform/Files.h"
#include "platform/JsonGuard.h"
#include "platform/Trash.h"
#include "platform/Utf8.h"

#include <cerrno>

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

std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

juce::String reasonOf(int error)
{
    return platform::shownText(platform::writeFailureReason(error));
}

// Puts the map file under a second name that did not exist, the first name kept: a second name for the same
// file in one step, or, where the file system has none, a copy through the checked writer. Empty on success,
// else why not.
juce::String placeUnderNewName(const juce::File& from, const juce::File& to)
{
    if (platform::linkFile(pathOf(from), pathOf(to)))
        return {};
    const int error = errno;
    if (error != EXDEV && error != EPERM && error != ENOTSUP && error != EMLINK && error != ENOSYS)
        return "Couldn't rename " + from.getFullPathName() + " (" +
               (error == EEXIST ? "a file has that name" : reasonOf(error)) + ")";
    if (from.getSize() > static_cast<juce::int64>(platform::maxJsonBytes))
        return "Couldn't rename " + from.getFullPathName() + " (it is too large for a map)";
    juce::MemoryBlock bytes;
    if (! from.loadFileAsData(bytes))
        return "Couldn't read " + from.getFullPathName();
    return detail::FileWriter::writeBytes(to,
                                          std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize()));
}
} // namespace

void DrumMaps::recoverUserFolder() const
{
    if (userFolder == juce::File() || ! userFolder.isDirectory())
        return;
    platform::removeStaleTemporaries(pathOf(userFolder));
    // An older version renamed a map by moving it to this file first; a kill before the second move left the map
    // here, unlisted. It comes back under the name it was saved with (or a free name made from it).
    const auto orphan = userFolder.getChildFile(renamingFileName);
    if (! orphan.existsAsFile())
        return;
    juce::String base;
    juce::var json;
    if (const auto fileText = platform::readTextFile(orphan, platform::maxJsonBytes);
        fileText && platform::readJson(*fileText, json).wasOk())
        base = json.getProperty("name", {}).toString();
    base = base.removeCharacters(forbiddenNameCharacters).substring(0, longestImportBase).trim();
    if (base.isEmpty() || isKitMapName(base))
        base = "Recovered map";
    std::vector<juce::String> taken;
    for (const auto& file : platform::namedChildren(userFolder, platform::ChildKinds::files))
        if (file.getFileName().endsWith(".hmap"))
            taken.push_back(file.getFileNameWithoutExtension());
    for (int number = 1; number < 1000; ++number)
    {
        const auto name = number == 1 ? base : base + " " + juce::String(number);
        if (isKitMapName(name) ||
            std::any_of(taken.begin(), taken.end(), [&](const juce::String& t) { return t.equalsIgnoreCase(name); }))
            continue;
        const auto target = mapFileOf(name);
        if (target == juce::File())
            return;
        // Never over a file: a name taken since the listing is passed over.
        if (platform::linkFile(pathOf(orphan), pathOf(target)))
            platform::removeFile(pathOf(orphan));
        else if (errno == EEXIST)
            continue;
        else if (! target.exists())
            orphan.moveFileTo(target);
        return;
    }
}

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
    // The session names the new map before another spelling of it goes: a kill between the steps leaves the
    // session on a map that exists.
    const auto others = userMapFiles();
    // The text as written, so that fill-list entries filled from a kit mapping stay filled in the user map.
    if (setMap)
        setMap(effectiveText(), trimmed, true);
    if (mapFileChanged)
        mapFileChanged();
    for (const auto& stored : others)
        if (stored != trimmed && stored.equalsIgnoreCase(trimmed))
            if (const auto other = fileFor(stored); other != juce::File() && ! sameFile(other, file))
                other.deleteFile();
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
    const auto tell = [this, &from](const juce::String& why)
    {
        if (report)
            report("MIDI map not renamed",
                   why + ". The map " + from.getFileNameWithoutExtension().quoted() + " keeps its name.");
        return false;
    };
    // Every step leaves the map under its old or its new name, and the session naming one that exists: the new
    // name is in place before the session names it, and the old name goes only after that.
    const bool oneFile = sameFile(from, to);
    if (oneFile)
    {
        // The same file under another letter case: one rename, which a kill cannot split.
        if (from != to && ! platform::replaceFile(pathOf(from), pathOf(to)))
            return tell("Couldn't rename " + from.getFullPathName() + " (" + reasonOf(errno) + ")");
    }
    else if (const auto problem = placeUnderNewName(from, to); problem.isNotEmpty())
        return tell(problem);
    if (setMap)
        setMap(effectiveText(), trimmed, true);
    if (mapFileChanged)
        mapFileChanged();
    if (! oneFile && ! platform::removeFile(pathOf(from)) && from.exists() && report)
        report("MIDI map renamed, old file kept", "Couldn't remove " + from.getFullPathName() + " (" + reasonOf(errno) +
                                                      "). The map is listed under both names.");
    return true;
}

bool DrumMaps::deleteCurrent()
{
    if (! currentKind())
        return false;
    const auto file = fileFor(currentName());
    if (const auto moved = platform::moveToTrash(file); ! moved)
    {
        if (report)
            report("MIDI map not deleted", "Couldn't move " + file.getFullPathName() + " to the trash (" +
                                               reasonOf(moved.error) + "). The map was left as it was.");
        return false;
    }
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
    if (! platform::isListableName(name))
        return "That name holds a character no file name can keep";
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
