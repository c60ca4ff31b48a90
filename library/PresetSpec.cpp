// The product's data folder and preset files: where they live and how their bytes become a preset body.
#include "library/PresetSpec.h"

#include "library/PresetFiles.h"
#include "platform/FileNames.h"
#include "platform/Files.h"
#include "platform/KnownFolders.h"
#include "platform/TreeIO.h"
#include "platform/XmlGuard.h"

#include <climits>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace halvek
{
namespace
{
namespace fs = std::filesystem;

// These must match the names that writePresetFile puts into the file, or saved presets would no
// longer load.
const juce::Identifier presetRootType{"HALVEK_PRESET"};
const juce::Identifier productKey{"product"};
const juce::Identifier pluginVersionKey{"pluginVersion"};
const juce::Identifier metaType{"META"};

// Bounds the recursion of renameUnsafeNames.
constexpr int maxFolderDepth = 8;

juce::File fileAt(const std::string& utf8Path)
{
    // A path that can't become a file turns into the empty File, which callers test for before
    // they build on it.
    return platform::fileOfPath(utf8Path).value_or(juce::File());
}

// A child by a name that holds no separator: unlike getChildFile, a leading "~" or ".." means nothing here.
juce::File childOf(const juce::File& folder, const juce::String& name)
{
    return juce::File(folder.getFullPathName() + "/" + name);
}

juce::String legalName(const juce::String& name)
{
    return platform::shownText(platform::legalFolderName(name.toStdString()));
}

fs::path pathOf(const juce::File& file)
{
    return fs::path(file.getFullPathName().toStdString());
}

bool isRealFolder(const fs::path& p)
{
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder counts as no folder and its
    // contents stay put. With the error code, a missing path gives false instead of an exception.
    return fs::is_directory(fs::symlink_status(p, ec));
}

// Moves what source holds into target without replacing anything there.
void moveFolderContents(const juce::File& source, const juce::File& target)
{
    // Merging a folder into itself or into a folder below it would move files into the tree being
    // emptied, so both cases are left out.
    if (isRealFolder(pathOf(source)) && source != target && ! target.isAChildOf(source))
        mergeFolderInto(source, target, {});
}

// The folders that earlier spellings of the maker's name used for this product.
std::vector<juce::File> legacyMakerFolders(const juce::File& base, const juce::String& name, const juce::String& extra)
{
    // When no legal product name remains, the maker's folder itself stands for the product.
    const auto legal = legalName(name);
    const auto below = [&](const juce::String& maker)
    { return legal.isEmpty() ? childOf(base, maker) : childOf(childOf(base, maker), legal); };
    const auto current = below("Halvek");
    std::vector<juce::File> result;
    juce::StringArray seen;
    for (const auto& spelling : {extra, juce::String("Halvek"), juce::String("Halvek Digital"), juce::String("halvek"),
                                 juce::String("halvek digital")})
    {
        if (spelling.isEmpty() || seen.contains(spelling))
            continue;
        seen.add(spelling);
        const auto candidate = below(spelling);
        // File equality follows the platform's rule for case: where case is ignored, "halvek" is
        // the current folder and must not be merged into itself. The exact current spelling drops
        // out here everywhere.
        if (candidate != current && std::find(result.begin(), result.end(), candidate) == result.end())
            result.push_back(candidate);
    }
    return result;
}

// The maker's folder of a product, with what earlier spellings of the maker left merged in once per process.
juce::File mergedMakerFolder(const std::string& base, const juce::String& name)
{
    const auto target = fileAt(platform::productFolder(platform::KnownFolder::applicationData, name.toStdString()));
    if (base.empty() || target == juce::File())
        return target;
    static std::mutex mutex;
    static std::set<juce::String> merged;
    // The lock is held through the merge, so a second thread asking for the folder waits until the
    // old contents have been moved instead of seeing half of them.
    std::lock_guard<std::mutex> lock(mutex);
    // insert reports true only for the first call with this target. The path is recorded before
    // the moves start, so later calls in the process go straight to the return.
    if (merged.insert(target.getFullPathName()).second)
        for (const auto& legacy : legacyMakerFolders(fileAt(base), name, {}))
            moveFolderContents(legacy, target);
    return target;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// The framework's conversion, with "base64:" attributes decoded only when their declared size fits their text.
juce::ValueTree treeFromXml(const juce::XmlElement& xml)
{
    juce::ValueTree tree(xml.getTagName());
    for (int i = 0; i < xml.getNumAttributes(); ++i)
    {
        const auto name = xml.getAttributeName(i);
        const auto& value = xml.getAttributeValue(i);
        juce::MemoryBlock block;
        // Seven is the length of "base64:", and the longer-than test ensures that a property name
        // is left after it. When decoding is refused, the attribute stays as plain text under its
        // full name.
        if (name.startsWith("base64:") && name.length() > 7 && platform::decodeBase64Checked(value, block))
            tree.setProperty(name.substring(7), block, nullptr);
        else
            tree.setProperty(name, value, nullptr);
    }
    for (const auto* child : xml.getChildIterator())
        if (! child->isTextElement())
            tree.appendChild(treeFromXml(*child), nullptr);
    return tree;
}

} // namespace

juce::File PresetSpec::dataFolder() const
{
    const auto appData = platform::knownFolder(platform::KnownFolder::applicationData);
    // Only the default maker without an override takes the merging path; other specs get their
    // folder built below and no old spellings are looked for.
    if (rootOverride.isEmpty() && makerFolder == "Halvek")
        return mergedMakerFolder(appData, productFolder);

    // A relative override is resolved against the working directory, while an absolute one is used
    // as it is.
    auto folder = rootOverride.isNotEmpty() ? juce::File::getCurrentWorkingDirectory().getChildFile(rootOverride)
                                            : fileAt(appData);
    if (folder == juce::File())
        return {};
    for (const auto& part : {makerFolder, productFolder})
        if (const auto legal = legalName(part); legal.isNotEmpty())
            folder = childOf(folder, legal);
    return folder;
}

juce::File PresetSpec::userPresetRoot() const
{
    const auto data = dataFolder();
    // Without this test an empty data folder would yield "/User Presets" at the top of the file
    // system.
    return data == juce::File() ? juce::File() : childOf(data, "User Presets");
}

juce::File PresetSpec::userPresetFile(const juce::String& path) const
{
    auto folder = userPresetRoot();
    if (folder == juce::File())
        return {};
    // Backslashes split too: the platform layer reads them as separators.
    juce::StringArray parts;
    // The path "Kits/../Tight" splits into "Kits", ".." and "Tight"; the ".." is removed, not
    // followed, so the result is Tight inside Kits.
    parts.addTokens(path, "/\\", "");
    parts.removeEmptyStrings(false);
    parts.removeString(".");
    parts.removeString("..");
    for (int i = 0; i + 1 < parts.size(); ++i)
        folder = childOf(folder, parts[i]);
    // The last part is the file and gets the extension; a path with no parts left falls back to
    // "Preset".
    return childOf(folder, (parts.isEmpty() ? juce::String("Preset") : parts[parts.size() - 1]) + presetExtension);
}

PresetReadResult PresetSpec::readPresetFile(const juce::File& file) const
{
    PresetReadResult result;
    const auto path = file.getFullPathName().toStdString();
    const auto limit = presetSizeLimit();
    // The size is checked before anything is read, and again on the opened file in case it was replaced.
    const auto before = path.empty() ? std::nullopt : platform::status(path);
    // The result starts with status 1, so the early returns here report a missing or unreadable
    // file.
    if (! before)
        return result;
    if (before->isRegular && before->size > (uint64_t)limit)
    {
        result.status = 2;
        return result;
    }
    const int fd = platform::openReadOnly(path);
    if (fd < 0)
        return result;
    std::vector<char> bytes;
    bool read = false;
    if (const auto opened = platform::status(fd))
    {
        // The buffer is sized from the opened file, so this check bounds the allocation even if
        // the path now leads to a larger file.
        if (opened->size > (uint64_t)limit)
            result.status = 2;
        else
        {
            bytes.resize((size_t)opened->size);
            // An empty file counts as read without a call to readAt; parsePreset then reports it
            // as status 3, not as unreadable.
            read = bytes.empty() || platform::readAt(fd, 0, bytes.data(), bytes.size());
        }
    }
    ::close(fd);
    // Both failures meet here after the descriptor is closed: status 2 when too large, otherwise
    // still 1.
    if (! read)
        return result;
    return parsePreset(bytes.data(), bytes.size());
}

PresetReadResult PresetSpec::parsePreset(const char* data, size_t size) const
{
    PresetReadResult result;
    // Starts as a refusal and turns to 0 only at the very end, so a return on the way can't pass
    // for success.
    result.status = 3;
    if (data == nullptr)
        size = 0;
    // A UTF-8 byte order mark is all three of EF BB BF; anything else is not one.
    const size_t start =
        size >= 3 && (uint8_t)data[0] == 0xEF && (uint8_t)data[1] == 0xBB && (uint8_t)data[2] == 0xBF ? 3 : 0;
    size_t first = start;
    // White space is skipped only to find the first real character, which decides between XML and
    // the binary form.
    while (first < size && isSpace(data[first]))
        ++first;
    juce::ValueTree tree;
    if (first < size && data[first] == '<')
    {
        const auto read = platform::readXml(std::string_view(data + start, size - start), (size_t)presetSizeLimit());
        if (read.xml == nullptr)
        {
            result.error = read.error;
            return result;
        }
        tree = treeFromXml(*read.xml);
    }
    else
        tree = platform::readTreeChecked(data, size);
    if (! tree.isValid() || tree.getType() != presetRootType)
    {
        if (result.error.isEmpty())
            result.error = "not a preset of this product";
        return result;
    }
    const auto product = tree[productKey].toString();
    // A root without a product attribute is let through; the name of the body element below still
    // has to match the tag.
    if (product.isNotEmpty() && product != presetTag)
    {
        result.status = 4;
        return result;
    }
    // With the tag "TAVU_DRUMS" the body must be a direct child named "TAVU_DRUMS_PRESET".
    const auto body = tree.getChildWithName(presetTag + "_PRESET");
    if (! body.isValid())
    {
        result.error = "not a preset of this product";
        return result;
    }
    if (const auto meta = tree.getChildWithName(metaType); meta.isValid())
        result.meta = meta.createCopy();
    result.pluginVersion = tree[pluginVersionKey].toString();
    // The copy has no parent, so the body can be placed in another tree while the parsed root is
    // released.
    result.body = body.createCopy();
    result.status = 0;
    return result;
}

void PresetSpec::renameUnsafeNames(const juce::File& folder, int depth) const
{
    if (depth > maxFolderDepth || ! folder.isDirectory())
        return;
    std::vector<juce::File> folders;
    for (auto child : platform::namedChildren(folder, platform::ChildKinds::both))
    {
        const auto name = child.getFileName();
        // Entries with a leading dot are left alone, and for a folder that includes all it holds.
        if (name.startsWithChar('.'))
            continue;
        const bool isFolder = child.isDirectory();
        // A folder's whole name is its stem, so a dot in it is not taken for an extension; files
        // with a foreign extension are skipped.
        juce::String stem = name, extension;
        if (! isFolder)
        {
            extension = child.getFileExtension();
            if (! extension.equalsIgnoreCase(presetExtension))
                continue;
            stem = child.getFileNameWithoutExtension();
        }
        const auto safe = safePresetFileName(stem);
        if (safe != stem)
        {
            const auto renamed = childOf(folder, safe + extension);
            // When the move is refused, for instance because the new name is taken, child keeps
            // its old path and a folder is still entered under that.
            if (moveWithoutReplacing(child, renamed))
                child = renamed;
        }
        if (isFolder)
            folders.push_back(child);
    }
    // Folders are entered after their own renaming, so the paths below them are built from the
    // names now on disk.
    for (const auto& child : folders)
        renameUnsafeNames(child, depth + 1);
}

void PresetSpec::migrateLegacyFolder() const
{
    const auto data = dataFolder();
    if (data == juce::File())
        return;
    const auto legacy = childOf(data, "Presets");
    if (! isRealFolder(pathOf(legacy)))
        return;
    const auto current = userPresetRoot();
    // With no "User Presets" yet, the whole folder moves in one step. If that fails, or both
    // folders exist, the contents are merged instead.
    if (! current.exists() && moveWithoutReplacing(legacy, current))
        return;
    mergeFolderInto(legacy, current);
}

} // namespace halvek
