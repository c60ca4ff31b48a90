// The preset manager's actions on the active slot's preset: save, save as, rename, delete, revert, import and the
// watch for a user preset whose file went away.
#include "library/PresetManager.h"
#include "platform/FileWriter.h"

#include "state/State.h"

namespace halvek
{
namespace
{
// The path up to its last "/"; empty when it has none.
juce::String folderOf(const juce::String& path)
{
    return path.containsChar('/') ? path.upToLastOccurrenceOf("/", false, false) : juce::String();
}

// Whether the bytes of a file start, after a byte-order mark and white space, like an XML text.
bool looksLikeXml(const juce::File& file)
{
    juce::FileInputStream in(file);
    if (! in.openedOk())
        return false;
    // Only the first 256 bytes are examined, so a file with more leading white space than that
    // does not count as XML. A failed read counts as zero bytes.
    char head[256] = {};
    const auto n = (size_t)juce::jmax(0, in.read(head, (int)sizeof(head)));
    size_t i = n >= 3 && (uint8_t)head[0] == 0xEF && (uint8_t)head[1] == 0xBB && (uint8_t)head[2] == 0xBF ? 3 : 0;
    while (i < n && juce::CharacterFunctions::isWhitespace(head[i]))
        ++i;
    // The bound is tested first: an empty or blank file leaves no byte to look at.
    return i < n && head[i] == '<';
}
} // namespace

juce::String presetLoadMessage(int status)
{
    // An empty text means success, and callers pass it on as such. Status 3 has no case of its own
    // and gets the default text, which importFile relies on.
    switch (status)
    {
    case 0:
        return {};
    case 1:
        return "The preset file no longer exists.";
    case 2:
        return "The file is too large to be a preset.";
    case 4:
        return "That preset belongs to another plugin.";
    default:
        return "The file is not a valid preset.";
    }
}

// Gives an empty File for a record that is not a user preset or has no path. Such a File never
// exists, so callers can test for existence without checking the record first.
juce::File PresetManager::recordFile(const SlotPreset& record) const
{
    return record.kind == PresetId::user && record.path.isNotEmpty() ? spec.userPresetFile(record.path) : juce::File();
}

juce::ValueTree PresetManager::presetData() const
{
    auto body = state.writePreset();
    writeExtras(body);
    // An extra for which writeExtras left no child gets an empty one, so the saved preset names
    // all of them.
    for (const auto& extra : extras)
        if (! body.getChildWithName(extra.name).isValid())
            body.appendChild(juce::ValueTree(extra.name), nullptr);
    return body;
}

// Compares the live state with the reference kept in the slot's record. Without a reference there
// is nothing to differ from, so the answer is false. The extras are compared separately, by count
// and then by position, because the reference is taken from state.writePreset() alone.
bool PresetManager::isModified() const
{
    const auto& record = slots[(size_t)state.activeSlot()];
    if (! record.reference.isValid())
        return false;
    if (! state.writePreset().isEquivalentTo(record.reference))
        return true;
    const auto now = extrasValues();
    if (now.size() != record.extrasValues.size())
        return true;
    for (int i = 0; i < now.size(); ++i)
        if (now[i] != record.extrasValues[i])
            return true;
    return false;
}

bool PresetManager::canSave() const
{
    const auto& record = slots[(size_t)state.activeSlot()];
    // An orphan's file is gone, so saving makes sense even without changes: it writes the file
    // again. A user preset needs both a change and a file that still exists; for other origins
    // saveAs is the way.
    if (record.origin == SlotPreset::orphan)
        return record.kind == PresetId::user;
    if (record.origin == SlotPreset::user)
        return isModified() && recordFile(record).existsAsFile();
    return false;
}

// Slots holding the same user preset are measured against the newly saved content from now on, so
// one that still has the old settings shows as modified. Each gets a copy, because assigning a
// ValueTree would make the slots share one tree.
void PresetManager::shareReference(const SlotPreset& record)
{
    for (auto& other : slots)
        if (&other != &record && other.origin == SlotPreset::user && other.kind == record.kind &&
            other.path == record.path)
            other.reference = record.reference.createCopy();
}

juce::String PresetManager::saveCurrent()
{
    if (! canSave())
        return "Nothing to save";
    auto& record = slots[(size_t)state.activeSlot()];
    // The record is passed as its own new identity, so its path and name stay, while an orphan
    // becomes a user preset again.
    return writeActive(recordFile(record), record);
}

juce::String PresetManager::saveAs(const juce::String& name, const juce::String& folder)
{
    if (auto message = spec.validateName(name, folder); message.isNotEmpty())
        return message;
    const auto file = spec.userPresetFileFor(name, folder);
    SlotPreset named;
    named.kind = PresetId::user;
    // The path comes from the file rather than from the typed text, so it matches what spec gives
    // for that file elsewhere.
    named.path = spec.pathOfFile(file);
    named.name = presetNameFromFileName(file.getFileNameWithoutExtension());
    return writeActive(file, named);
}

juce::String PresetManager::writeActive(const juce::File& file, const SlotPreset& saved)
{
    file.getParentDirectory().createDirectory();
    // Written before the record is touched: on an error the slot still describes the preset it
    // had.
    if (auto message = spec.writePresetFile(file, presetData(), {}); message.isNotEmpty())
        return message;
    auto& record = slots[(size_t)state.activeSlot()];
    record.kind = saved.kind;
    record.path = saved.path;
    record.name = saved.name;
    record.origin = SlotPreset::user;
    // Taken after the write, so that isModified() is false right after a save. shareReference
    // needs it in place, and onChanged comes last so that listeners see finished records.
    record.reference = state.writePreset();
    record.extrasValues = extrasValues();
    shareReference(record);
    if (onChanged)
        onChanged();
    return {};
}

juce::String PresetManager::renameCurrent(const juce::String& newName)
{
    // A copy on purpose. The loop below also changes the active slot; with a reference, the path
    // compared would become the new one midway and later slots with the old path would be missed.
    const auto record = slots[(size_t)state.activeSlot()];
    if (record.origin != SlotPreset::user)
        return "Only saved user presets can be renamed";
    const auto oldFile = recordFile(record);
    if (auto message = spec.validateName(newName, folderOf(record.path)); message.isNotEmpty())
        return message;
    const auto newFile = oldFile.getSiblingFile(safeFileName(cleanPresetName(newName)) + spec.presetExtension);
    const auto display = presetNameFromFileName(newFile.getFileNameWithoutExtension());
    // Must come before the existence test, which would otherwise find the preset's own file and
    // report a duplicate.
    if (newFile == oldFile)
        return {};
    if (newFile.exists())
        return "A preset named \"" + display + "\" already exists";
    // The file moves first, so a failure leaves the slots pointing at the old name.
    if (! oldFile.moveFileTo(newFile))
        return "Make sure the presets folder isn't locked.";
    const auto newPath = spec.pathOfFile(newFile);
    // All slots that show this preset follow it to the new path; otherwise they would name a file
    // that is gone.
    for (auto& other : slots)
        if (other.origin == SlotPreset::user && other.kind == record.kind && other.path == record.path)
        {
            other.kind = PresetId::user;
            other.path = newPath;
            other.name = display;
        }
    if (onChanged)
        onChanged();
    return {};
}

juce::String PresetManager::deleteCurrent()
{
    auto& record = slots[(size_t)state.activeSlot()];
    if (record.origin != SlotPreset::user)
        return "Only saved user presets can be deleted";
    const auto file = recordFile(record);
    // A file that is already gone is no error; the record is cleared all the same.
    if (file.exists() && ! file.deleteFile())
        return "Couldn't delete " + record.name + " (no write access?)";
    record.kind = PresetId::user;
    record.path = {};
    record.name = {};
    // The reference is kept, so revertToSaved() can still bring back the deleted preset's settings
    // from memory. Other slots with this preset are not changed here; checkOrphan() marks such a
    // slot once it is active.
    record.origin = SlotPreset::none;
    if (onChanged)
        onChanged();
    return {};
}

bool PresetManager::revertToSaved()
{
    // The file is tried first, for user and factory presets. If it cannot be loaded, or the slot
    // has another origin such as orphan, the reference in memory is applied instead. False means
    // that neither worked.
    const auto record = slots[(size_t)state.activeSlot()];
    if ((record.origin == SlotPreset::user || record.origin == SlotPreset::factory) && load(record.id()) == 0)
        return true;
    if (! record.reference.isValid() || ! state.readPreset(record.reference))
        return false;
    if (onChanged)
        onChanged();
    return true;
}

juce::String PresetManager::importFile(const juce::File& file)
{
    // The file must read as a preset of this product before anything is copied.
    const auto read = spec.readPresetFile(file);
    if (read.status != 0)
        return presetLoadMessage(read.status);
    // A file that reads as a preset but does not start like XML is refused too, with the text for
    // an invalid preset.
    if (! looksLikeXml(file))
        return presetLoadMessage(3);

    const auto name = exportFileName(file.getFileNameWithoutExtension());
    const auto root = spec.userPresetRoot();
    // Built by hand: getChildFile would read a name starting with "~" as the home folder.
    const auto inRoot = [&root](const juce::String& fileName)
    { return juce::File(root.getFullPathName() + "/" + fileName); };
    auto target = inRoot(name + spec.presetExtension);
    // Existing presets are never overwritten: if "Rock" is taken, "Rock 2" is tried, then "Rock
    // 3", up to the first free name.
    for (int k = 2; target.exists(); ++k)
        target = inRoot(name + " " + juce::String(k) + spec.presetExtension);
    // Copied through the checked writer, so that a copy cut short never shows as a preset.
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData(bytes))
        return "Make sure the presets folder isn't locked.";
    if (const auto error = detail::FileWriter::writeBytes(
            target, std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize()));
        error.isNotEmpty())
        return error;
    // Loading makes the imported preset the current one; status 0 turns into the empty text that
    // means success.
    const int status = load({PresetId::user, spec.pathOfFile(target)});
    if (status != 0)
        target.deleteFile(); // a preset that does not apply is not kept either
    return presetLoadMessage(status);
}

// Switches the active slot between user and orphan as its file disappears or comes back; other
// origins stay as they are. True is returned and onChanged called only on a switch, so repeated
// calls with nothing new stay silent.
bool PresetManager::checkOrphan()
{
    auto& record = slots[(size_t)state.activeSlot()];
    int next = record.origin;
    if (record.origin == SlotPreset::user && ! recordFile(record).existsAsFile())
        next = SlotPreset::orphan;
    else if (record.origin == SlotPreset::orphan && recordFile(record).existsAsFile())
        next = SlotPreset::user;
    if (next == record.origin)
        return false;
    record.origin = next;
    if (onChanged)
        onChanged();
    return true;
}
} // namespace halvek
