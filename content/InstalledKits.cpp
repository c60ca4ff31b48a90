/*
 * Keeps track of where each factory kit lies and which kit the interface should present. The
 * knowledge lives as text in fields of the host's content state: one "name=path" line per kit
 * file, and one line of tab-separated fields per kit for its cached content. Changes parse a
 * field, alter the map and write it back if the text differs. Disk questions go through FileFacts,
 * and methods that change a location call forgetContent() on the host first, so its remembered
 * answers are dropped.
 */
#include "content/InstalledKits.h"

#include "content/StoreManifest.h"
#include "platform/FileFacts.h"

namespace tavu
{
using halvek::drums::FileFacts;

namespace
{
// Must match the number of fields rememberContent() writes; parseContentCache() drops lines with
// any other count.
constexpr int contentFields = 7;

bool existsAsFile(const juce::String& path)
{
    const auto facts = FileFacts::instance().get(path);
    return facts.exists && ! facts.isFolder;
}

bool existsAsFolder(const juce::String& path)
{
    const auto facts = FileFacts::instance().get(path);
    return facts.exists && facts.isFolder;
}
} // namespace

std::map<juce::String, juce::String> parseKitFiles(const juce::String& text)
{
    std::map<juce::String, juce::String> files;
    for (const auto& line : juce::StringArray::fromLines(text))
    {
        // Splits at the first "=", so a path may contain one but a kit name can't. When a name
        // appears twice, the later line wins.
        const int equals = line.indexOfChar('=');
        if (equals < 0)
            continue;
        const auto path = line.substring(equals + 1).trim();
        if (! juce::File::isAbsolutePath(path))
            continue;
        files[line.substring(0, equals).trim()] = path;
    }
    return files;
}

juce::String kitFilesText(const std::map<juce::String, juce::String>& files)
{
    juce::StringArray lines;
    for (const auto& [name, path] : files)
        lines.add(name + "=" + path);
    return lines.joinIntoString("\n");
}

juce::File kitFileIn(const juce::File& folder, const juce::String& kit)
{
    // The name becomes part of a path, so an unusable one yields no file.
    if (folder == juce::File() || ! halvek::drums::content::isUsableKitName(kit))
        return {};
    const auto packed = folder.getChildFile(kit + ".hkit");
    if (existsAsFile(packed.getFullPathName()))
        return packed;
    // Returned without looking whether it exists, so callers must check the file themselves.
    return folder.getChildFile(kit).getChildFile(kit + ".json");
}

std::map<juce::String, juce::StringArray> parseContentCache(const juce::String& text)
{
    std::map<juce::String, juce::StringArray> lines;
    for (const auto& line : juce::StringArray::fromLines(text))
    {
        auto fields = juce::StringArray::fromTokens(line, "\t", "");
        if (fields.size() == contentFields)
            lines[fields[0]] = std::move(fields);
    }
    return lines;
}

juce::String contentCacheText(const std::map<juce::String, juce::StringArray>& lines)
{
    juce::StringArray out;
    for (const auto& [name, fields] : lines)
        out.add(fields.joinIntoString("\t"));
    return out.joinIntoString("\n");
}

bool driveMissing(const juce::String& path, const std::function<bool(const juce::String& folder)>& folderExists)
{
    // "D:\Kits\Studio.hkit" leads to a test of "D:\". Paths without a drive letter are never
    // reported as missing.
    if (path.length() <= 2 || path[1] != ':')
        return false;
    return ! folderExists(path.substring(0, 3));
}

bool driveMissing(const juce::String& path)
{
    return driveMissing(path, existsAsFolder);
}

InstalledKits::InstalledKits(ContentHost& h) : host(h) {}

bool InstalledKits::isFile(const juce::File& file) const
{
    return file != juce::File() && existsAsFile(file.getFullPathName());
}

void InstalledKits::rememberKitFile(const juce::String& kit, const juce::String& path)
{
    host.forgetContent();
    auto& field = host.contentState().kitFiles;
    auto files = parseKitFiles(field.get());
    // An empty path makes the kit forgotten.
    if (path.isEmpty())
        files.erase(kit);
    else
        files[kit] = path;
    const auto text = kitFilesText(files);
    if (text != field.get())
        field.set(text, {});
}

bool InstalledKits::adoptKitFile(const juce::File& file)
{
    if (! isFile(file))
        return false;
    for (const auto& kit : host.factoryKits())
    {
        // The name must match exactly, including case; a renamed kit file is not adopted.
        if (file.getFileName() != kit + ".hkit")
            continue;
        rememberKitFile(kit, file.getFullPathName());
        if (const auto focus = focusKit(); focus.isNotEmpty())
            host.chooseKit(focus);
        return true;
    }
    return false;
}

void InstalledKits::scanInstalledKits()
{
    auto& state = host.contentState();
    // Older versions kept the folders of installed factory kits in "kitFolders"; they are taken over once. Since
    // then the field holds the kit folders the user added (the settings menu marks the field as the user's when it
    // writes it), which must survive every start.
    if (state.kitFoldersScanned.get())
        return;
    const auto folders = state.kitFolders.get();
    if (folders.trim().isEmpty())
        return;
    state.kitFoldersScanned.set(true);

    auto remembered = parseKitFiles(state.kitFiles.get());
    for (const auto& line : juce::StringArray::fromLines(folders))
    {
        const auto folderPath = line.trim();
        if (! juce::File::isAbsolutePath(folderPath))
            continue;
        const juce::File folder(folderPath);
        const bool isFolder = existsAsFolder(folder.getFullPathName());
        for (const auto& kit : host.factoryKits())
        {
            // A location already known wins over the old folders, and among those the first with
            // the kit wins.
            if (remembered.count(kit) > 0)
                continue;
            const auto candidate = kitFileIn(folder, kit);
            if (candidate == juce::File())
                continue;
            // Takes a kit that is there, or one whose folder is out of reach while the host has no
            // file for it either. With "D:\Kits" on an unplugged drive, the path is remembered
            // although nothing can be checked.
            const bool taken = isFile(candidate) || (! isFolder && ! isFile(host.kitFile(kit)));
            if (! taken)
                continue;
            // For an unreachable folder, kitFileIn() finds no packed file and falls back to the
            // ".json" path, so the ".hkit" path is built here instead.
            const auto file = isFolder ? candidate : folder.getChildFile(kit + ".hkit");
            rememberKitFile(kit, file.getFullPathName());
            remembered = parseKitFiles(state.kitFiles.get());
        }
    }
    state.kitFolders.set({}, {});
}

void InstalledKits::rememberContent(const juce::String& kit, const ContentInfo& info)
{
    auto& field = host.contentState().kitContent;
    auto lines = parseContentCache(field.get());
    // The order is what the parser expects, with the kit name first as the key. The fixed "0"
    // keeps the count at seven.
    lines[kit] = juce::StringArray{
        kit, info.path, juce::String(info.size), juce::String(info.modified), juce::String(info.version),
        "0", info.label};
    const auto text = contentCacheText(lines);
    if (text != field.get())
        field.set(text, {});
}

void InstalledKits::setKitFolder(const juce::File& folder)
{
    host.forgetContent();
    // The default folder is stored as empty text, so the setting doesn't pin today's default path.
    host.contentState().downloadFolder.set(
        folder == host.defaultKitFolder() ? juce::String() : folder.getFullPathName(), {});
}

juce::String InstalledKits::focusKit() const
{
    // A kit chosen explicitly comes first, then the session's kit if it is a factory kit, and last
    // the most recently used file.
    if (const auto chosen = host.chosenKit(); chosen.isNotEmpty())
        return chosen;
    auto& state = host.contentState();
    const auto kits = host.factoryKits();
    const auto name = state.kitName.get();
    if (kits.contains(name))
        return name;
    // The session plays a kit of its own (not a factory kit): no factory kit is presented over it.
    if (name.isNotEmpty() && host.loadedKitName() == name)
        return {};
    const auto last = state.lastKit.get();
    if (last.isNotEmpty())
    {
        // "Studio.hkit" gives "Studio", which counts if it is a factory kit. The path comes from
        // stored settings and may not be valid on this machine, so it is taken unchecked.
        const auto base = juce::File::createFileWithoutCheckingPath(last).getFileNameWithoutExtension();
        if (kits.contains(base))
            return base;
    }
    return {};
}

void InstalledKits::noticeContentState(const juce::String& kit)
{
    // Remembers just the latest kit, so repeated calls for it cost nothing, while going to another
    // kit and back checks it again.
    if (kit.isEmpty() || kit == noticedKit)
        return;
    noticedKit = kit;
    const int version = host.contentInfo(kit).version;
    halvek::Notice notice;
    notice.kind = 1;
    notice.seenScope = 1;
    // A negative version yields no notice, and neither does one equal to the expected version.
    if (version >= 0 && version < expectedContentVersion)
    {
        notice.id = "content-outdated-" + kit;
        notice.title = kit + " has an update";
        notice.text = "Update it in Manage Kits, in the menu at the top right.";
    }
    else if (version > expectedContentVersion)
    {
        notice.id = "content-newer-" + kit;
        notice.title = kit + " needs a newer Tavu Drums";
        notice.text = "Update Tavu Drums so " + kit + " sounds the way it should.";
    }
    else
        return;
    host.contentNotices().report(notice);
}
} // namespace tavu

namespace halvek::drums
{
juce::String settingsMapLookup(PluginState& state, const juce::String& kit)
{
    const auto files = tavu::parseKitFiles(state.kitFiles.get());
    const auto found = files.find(kit);
    // Answers with a path just when one is remembered and no file is there now; an unknown kit and
    // a present file both give empty text.
    if (found == files.end() || tavu::existsAsFile(found->second))
        return {};
    return found->second;
}
} // namespace halvek::drums
