/*
 * Works out which MIDI notes play the live kit's triggers and turns edits, learned input and map
 * files into new assignments. The hooks hold the state: the applied text runs through
 * effectiveText and parseNoteList into the rows of pieceNotes, and an edit goes back as text
 * through notifyChanged and setMap. User maps are found by name, read into a DrumMap and compared
 * with the rows in effect by isModified. The parsed user file and the last isModified answer are
 * cached under string keys; saveMapFile invalidates both, so the next query works from the new
 * file.
 */
#include "kits/DrumMaps.h"

#include "kits/KitDocument.h"
#include "kits/KitHostAccess.h"
#include "kits/KitModel.h"
#include "kits/LiveKit.h"
#include "platform/FileFacts.h"
#include "platform/FileNames.h"
#include "platform/FileWriter.h"
#include "platform/Files.h"
#include "platform/JsonGuard.h"
#include "platform/Utf8.h"

#include <algorithm>

namespace halvek::drums
{
namespace
{
// Compared exactly, letter case included, with the mapping names of the kit.
const juce::String productMapName{"Tavu Drums"};

// Must pass before an index is used on model.mappings; a negative index or one past the end means
// there is no such mapping.
bool validMapping(const KitModel& model, int index)
{
    return index >= 0 && index < static_cast<int>(model.mappings.size());
}

// An integer of an array-file line ("-" and digits), saturating; anything after the digits is ignored.
int lineValue(const juce::String& line)
{
    auto p = line.getCharPointer();
    const bool negative = *p == '-';
    if (negative)
        ++p;
    long long value = 0;
    // The cap is applied at each digit, so value * 10 cannot overflow however long the line is. A
    // capped number is still far above 127 and is refused as a note. "0128" gives 128 and "12-3"
    // gives 12.
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min<long long>(value * 10 + (*p - '0'), 1000000);
    return static_cast<int>(negative ? -value : value);
}
} // namespace

// Only a reference is kept, so the host must outlive this object.
DrumMaps::DrumMaps(const KitHostAccess& kitHost) : host(kitHost) {}

// Asked afresh by each method instead of being stored; null means that no kit is loaded, and
// callers test for it.
const LiveKit* DrumMaps::kit() const
{
    return host.liveKit();
}

// Falls back to the default map's name when the chosen name is neither an existing user map nor a
// mapping of the kit, for example after its file was deleted or another kit was loaded. This
// matches the last fallback of currentMap.
juce::String DrumMaps::currentName()
{
    const auto name = mapName ? mapName() : juce::String();
    if (! currentKind() && ! kitMap(name))
        return defaultMapName();
    return name;
}

bool DrumMaps::currentKind()
{
    if (! (mapUser && mapUser()))
        return false;
    const auto name = mapName ? mapName() : juce::String();
    const auto file = mapFileOf(name);
    if (file == juce::File())
        return false;
    // Through the file facts, which answer from their cache during the editor's tick.
    auto& facts = FileFacts::instance();
    if (const auto found = facts.get(file.getFullPathName()); found.exists)
        return ! found.isFolder;
    // Only when the facts report an older file does the check go on to fileFor, which works on the
    // disk itself.
    if (! facts.get(file.withFileExtension(".tavumap").getFullPathName()).exists)
        return false;
    return fileFor(name).existsAsFile(); // moves the older file over
}

juce::String DrumMaps::defaultMapName() const
{
    const auto* live = kit();
    if (live == nullptr)
        return mapName ? mapName() : juce::String();
    const auto& model = live->model();
    if (validMapping(model, live->defaultMapping()))
        return juce::String(model.mappings[static_cast<std::size_t>(live->defaultMapping())].name);
    // Without a valid default mapping the first listed name serves, which is "Tavu Drums" when the
    // kit has it.
    const auto names = kitMapNames();
    return names.empty() ? juce::String() : names.front();
}

std::vector<juce::String> DrumMaps::kitMapNames() const
{
    std::vector<juce::String> names;
    const auto* live = kit();
    if (live == nullptr)
        return names;
    for (const auto& mapping : live->model().mappings)
        if (mapping.name == productMapName.toStdString())
            names.emplace_back(mapping.name);
    for (const auto& mapping : live->model().mappings)
        if (mapping.name != productMapName.toStdString())
            names.emplace_back(mapping.name);
    return names;
}

// Builds a map from the first mapping with exactly this name; a later mapping of the same name
// cannot be reached. Empty without a kit or a match.
std::optional<DrumMap> DrumMaps::kitMap(const juce::String& name) const
{
    const auto* live = kit();
    if (live == nullptr)
        return std::nullopt;
    const auto& model = live->model();
    const auto wanted = name.toStdString();
    for (const auto& mapping : model.mappings)
    {
        if (mapping.name != wanted)
            continue;
        std::vector<NoteEntry> entries;
        for (const auto& entry : mapping.entries)
        {
            NoteEntry copy{entry.trigger, {}};
            // A note out of range is kept as -1 instead of being skipped, so the one after it
            // stays in its slot: {200, 38} becomes {-1, 38}.
            for (int note : entry.notes)
                if (copy.notes.size() < 2)
                    copy.notes.push_back(note >= 0 && note <= 127 ? note : -1);
            entries.push_back(std::move(copy));
        }
        // The hi-hat fields keep their defaults, controller 4 and not inverted. Selecting a kit
        // map therefore sets these, and isModified compares against them.
        DrumMap map;
        map.rows = DrumMap::fromKit(model, entries);
        map.name = name;
        return map;
    }
    return std::nullopt;
}

// Returns an empty file for a name that cannot be used, which callers must test for. Dropping
// illegal characters can bring two names together: "Kit/A" and "KitA" share one file.
juce::File DrumMaps::mapFileOf(const juce::String& name) const
{
    if (name.isEmpty() || userFolder == juce::File())
        return {};
    // A map name becomes a file name only through the legal-name step, and the result must be a direct
    // child of the folder: no separator or ".." in a name reaches another folder.
    const auto legal = juce::File::createLegalFileName(name);
    if (legal.isEmpty() || legal == "." || legal == ".." || ! platform::isListableName(legal))
        return {};
    const auto file = userFolder.getChildFile(legal + ".hmap");
    if (file.getParentDirectory() != userFolder)
        return {};
    return file;
}

juce::File DrumMaps::fileFor(const juce::String& name) const
{
    const auto file = mapFileOf(name);
    if (file == juce::File())
        return {};
    // Only the last extension is replaced, so a map named "v1.2" looks for "v1.2.tavumap".
    const auto old = file.withFileExtension(".tavumap");
    // The move needs a free target, because moveFileTo would replace an existing file. The new
    // path is returned even when nothing was moved or no file exists, so callers check for
    // existence themselves.
    if (! file.exists() && old.existsAsFile() && old.getParentDirectory() == userFolder)
        old.moveFileTo(file);
    return file;
}

std::vector<juce::String> DrumMaps::userMapFiles() const
{
    std::vector<juce::String> names;
    if (userFolder == juce::File() || ! userFolder.isDirectory())
        return names;
    const auto listed = platform::namedChildren(userFolder, platform::ChildKinds::files);
    for (const auto& old : listed)
    {
        if (! old.getFileName().endsWith(".tavumap"))
            continue;
        const auto name = old.getFileNameWithoutExtension();
        const auto target = old.withFileExtension(".hmap");
        if (name.isNotEmpty() && ! target.exists() && old.existsAsFile())
            old.moveFileTo(target);
    }
    // What a save or a rename that never finished left goes or comes back. A map whose name starts with a dot
    // has a hidden file here and is listed all the same; the file of an older rename that could not come back
    // (a folder without write access) is no user map.
    recoverUserFolder();
    // Listed a second time, since the moves and the recovery above may have changed what the
    // folder holds.
    for (const auto& file : platform::namedChildren(userFolder, platform::ChildKinds::files))
        if (file.getFileName().endsWith(".hmap") && file.getFileName() != renamingFileName)
            names.push_back(file.getFileNameWithoutExtension());
    std::sort(names.begin(), names.end(),
              [](const juce::String& a, const juce::String& b) { return a.toStdString() < b.toStdString(); });
    return names;
}

// Tries three sources in order: the user file, the kit mapping of the chosen name, then the kit's
// default map. The result is empty only when all of them fail, as they do without a kit.
std::optional<DrumMap> DrumMaps::currentMap()
{
    const auto name = mapName ? mapName() : juce::String();
    if (mapUser && mapUser())
    {
        const auto file = fileFor(name);
        const auto* live = kit();
        // The kit's path belongs to the key because the rows follow that kit's triggers, so the
        // same file reads differently against another kit.
        const auto key = file.getFullPathName() + "|" + juce::String(file.getLastModificationTime().toMilliseconds()) +
                         "|" + (live != nullptr ? juce::String(live->path()) : juce::String());
        if (key != cacheKey)
        {
            cacheKey = key;
            cachedMap = readMapFile(file);
        }
        // A file that could not be read is remembered too, as an empty cachedMap under its key, so
        // it is not parsed again at each call while the kit maps below take over.
        if (cachedMap)
            return cachedMap;
    }
    if (auto map = kitMap(name))
        return map;
    return kitMap(defaultMapName());
}

// Two fills are at work here: effectiveText fills empty lines of fillList triggers from the chosen
// mapping, then parseNoteList gives triggers that the text does not name the free notes of the
// default mapping.
std::vector<MapRow> DrumMaps::pieceNotes() const
{
    const auto* live = kit();
    if (live == nullptr)
        return {};
    return DrumMap::fromKit(live->model(), parseNoteList(live->model(), live->defaultMapping(), effectiveText()));
}

// Rebuilds all rows for each call, so code that needs many triggers should call pieceNotes once.
// An unknown trigger reads as two empty slots.
std::array<int, 2> DrumMaps::noteForPiece(const juce::String& triggerId) const
{
    const auto id = triggerId.toStdString();
    for (const auto& row : pieceNotes())
        if (row.triggerId == id)
            return row.notes;
    return {-1, -1};
}

// For display only: lookups such as kitMap compare the stored name, so the longer form must not be
// passed back as a map name.
juce::String DrumMaps::mapDisplayName(const juce::String& name)
{
    return name == "GM" ? juce::String("General MIDI") : name;
}

void DrumMaps::assignNote(const juce::String& triggerId, int slot, int note)
{
    if (slot != 0 && slot != 1)
        return;
    auto rows = pieceNotes();
    const auto id = triggerId.toStdString();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const MapRow& r) { return r.triggerId == id; });
    if (row == rows.end())
        return;
    if (note < 0)
        note = -1;
    else
    {
        // The trigger already plays this note from its other slot. Going on would empty that slot
        // in the loop below and merely move the note across, so nothing is written.
        if (row->notes[static_cast<std::size_t>(1 - slot)] == note)
            return;
        // Keeps a note in one slot across the kit. With a kick on {36, -1} and a snare on {38,
        // -1}, giving the snare's slot 1 note 36 leaves the kick {-1, -1} and the snare {38, 36}.
        for (auto& other : rows)
            for (auto& held : other.notes)
                if (held == note)
                    held = -1;
        if (note > 127)
            note = -1;
    }
    row->notes[static_cast<std::size_t>(slot)] = note;
    // All rows are written, so notes that came from a fallback become part of the applied text.
    // The map keeps its name and kind, which lets isModified compare the edit with the map it
    // started from.
    notifyChanged(rows, currentName(), currentKind());
}

void DrumMaps::select(const juce::String& name)
{
    if (auto map = kitMap(name))
        apply(*map, name, false);
}

void DrumMaps::whenAllowed(std::function<void()> action)
{
    if (guard)
        guard(std::move(action));
    else if (action)
        action();
}

// Writes the rows first, then only those hi-hat settings that differ, so an equal value causes no
// extra write. A setting is left alone unless both its getter and its setter are connected.
void DrumMaps::apply(const DrumMap& map, const juce::String& name, bool isUser)
{
    notifyChanged(map.rows, name, isUser);
    if (setHihatCC && hihatCC && hihatCC() != map.hihatCC)
        setHihatCC(map.hihatCC);
    if (setInvertCC && invertCC && invertCC() != map.invertCC)
        setInvertCC(map.invertCC);
}

void DrumMaps::notifyChanged(const std::vector<MapRow>& rows, const juce::String& name, bool isUser)
{
    if (setMap)
        setMap(mapText(rows), name, isUser);
}

// Joins everything the answer depends on, with "|" between the parts. The swap count stands beside
// the kit's path so that a swap can change the key even when the path stays the same. File facts
// are added only for a user map.
juce::String DrumMaps::modifiedKey() const
{
    const auto* live = kit();
    const auto name = mapName ? mapName() : juce::String();
    const bool user = mapUser && mapUser();
    juce::String key;
    key << (text ? text() : juce::String()) << "|" << name << "|" << (user ? 1 : 0) << "|" << (hihatCC ? hihatCC() : -1)
        << "|" << (invertCC && invertCC() ? 1 : 0) << "|" << host.swapCount() << "|"
        << (live != nullptr ? juce::String(live->path()) : juce::String());
    if (const auto file = mapFileOf(name); user && file != juce::File())
    {
        const auto facts = FileFacts::instance().get(file.getFullPathName());
        key << "|" << (facts.exists ? 1 : 0) << "|" << facts.modified << "|" << facts.size;
    }
    return key;
}

// Without a kit there is nothing to compare and the answer is false; with a kit but no map to
// compare against, it is true.
bool DrumMaps::isModified()
{
    const auto* live = kit();
    if (live == nullptr)
        return false;
    auto key = modifiedKey();
    if (modifiedAnswer && modifiedAnswer->first == key)
        return modifiedAnswer->second;
    const auto answer = [&]
    {
        const auto map = currentMap();
        if (! map)
            return true;
        const auto& model = live->model();
        // The map's rows go through text and parser like the applied text, so both sides are
        // compared in the same form. Index -1 turns the mapping fallback off, so the target holds
        // only the map's own notes.
        const auto target = mapText(DrumMap::fromKit(model, parseNoteList(model, -1, mapText(map->rows))));
        if (target != mapText(pieceNotes()))
            return true;
        if (hihatCC && hihatCC() != map->hihatCC)
            return true;
        return invertCC && invertCC() != map->invertCC;
    }();
    modifiedAnswer = std::make_pair(std::move(key), answer);
    return answer;
}

bool DrumMaps::learnNote(int note)
{
    if (learnTarget.triggerId.isEmpty())
        return false;
    // The target is cleared before the assignment, so that code reached through setMap finds no
    // learning pending and the next note is not taken as well. The note counts as taken even if
    // assignNote then changes nothing.
    const auto target = std::exchange(learnTarget, LearnTarget{});
    assignNote(target.triggerId, target.slot, note);
    return true;
}

bool DrumMaps::learnController(int controller)
{
    if (! learnTarget.controller)
        return false;
    learnTarget = LearnTarget{};
    if (setHihatCC)
        setHihatCC(controller);
    return true;
}

// Reads a map against the live kit, which decides the rows and the known triggers; hence no kit
// means no result. Array files go to importNka, all others must be JSON.
std::optional<DrumMap> DrumMaps::readMapFile(const juce::File& file) const
{
    const auto* live = kit();
    if (live == nullptr || ! file.existsAsFile())
        return std::nullopt;
    if (file.getFileExtension().equalsIgnoreCase(".nka"))
        return importNka(file);

    juce::var json;
    const auto fileText = platform::readTextFile(file, platform::maxJsonBytes);
    if (! fileText || platform::readJson(*fileText, json).failed())
        return std::nullopt;
    const auto notes = json.getProperty("notes", {});
    // An array is an "object" to the framework's value type too; only a keyed object is a note list.
    auto* noteObject = notes.getDynamicObject();
    // A file without a version reads as 0 and is accepted; versions from 2 up are refused.
    if (noteObject == nullptr || json.getProperty("format", {}).toString() != "halvek-drum-map" ||
        static_cast<double>(json.getProperty("version", 0)) >= 2.0)
        return std::nullopt;

    const auto& model = live->model();
    DrumMap map;
    juce::String listed;
    for (const auto& member : noteObject->getProperties())
    {
        const auto id = member.name.toString();
        if (model.triggerIndex(id.toStdString()) < 0)
        {
            map.unknown.push_back(id);
            continue;
        }
        // A trigger may hold a single value or a list: 36 and [36, 38] are both read.
        juce::Array<juce::var> values;
        if (const auto* list = member.value.getArray())
            values = *list;
        else
            values.add(member.value);
        juce::StringArray taken;
        for (const auto& value : values)
        {
            if (taken.size() >= 2)
                break;
            const auto token = value.toString().trim();
            // Bad values are skipped without using up one of the two places. A minus sign fails
            // the character test, and "127.9" passes and is cut to 127 below, while "128" is
            // dropped.
            if (token.isEmpty() || ! token.containsOnly("0123456789.") || ! (token.getDoubleValue() < 128.0))
                continue;
            taken.add(juce::String(token.upToFirstOccurrenceOf(".", false, false).getIntValue()));
        }
        listed << id << "=" << taken.joinIntoString(",") << "\n";
    }
    // Triggers that the file does not mention take the default mapping's notes, as far as the file
    // has not used them.
    map.rows = DrumMap::fromKit(model, parseNoteList(model, live->defaultMapping(), listed));

    map.hihatCC = 4;
    if (json.hasProperty("hihatCC"))
    {
        // Clamped as a double first, so that no value can overflow the conversion.
        const double cc = json.getProperty("hihatCC", 4);
        map.hihatCC = static_cast<int>(std::clamp(cc, 0.0, 127.0));
    }
    map.invertCC = json.hasProperty("invertCC") && static_cast<bool>(json.getProperty("invertCC", false));
    map.name = json.getProperty("name", {}).toString();
    return map;
}

// Reads a "%" line followed by one number per trigger for slot 0, then one per trigger for slot 1,
// in kit order. Blank lines are dropped before counting, and the count must fit the kit exactly: 3
// triggers need 7 lines.
std::optional<DrumMap> DrumMaps::importNka(const juce::File& file) const
{
    const auto* live = kit();
    if (live == nullptr)
        return std::nullopt;
    juce::StringArray lines;
    for (const auto& line : splitLines(platform::readTextFile(file, platform::maxJsonBytes).value_or(juce::String())))
        if (line.trim().isNotEmpty())
            lines.add(line);

    const auto& model = live->model();
    const int count = static_cast<int>(model.triggers.size());
    if (count <= 0 || lines.isEmpty() || ! lines[0].trim().startsWith("%") || lines.size() != 2 * count + 1)
        return std::nullopt;

    DrumMap map;
    // Gives one row per trigger, so the indexing below stays within rows.
    map.rows = DrumMap::fromKit(model, {});
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < 2; ++j)
        {
            // With 3 triggers, slot 1 of trigger 1 is read from lines[1 + 1 * 3 + 1], that is
            // lines[5].
            const auto line = lines[1 + j * count + i].trim();
            if (line.isEmpty() || ! line.containsOnly("-0123456789"))
                return std::nullopt;
            const int value = lineValue(line);
            map.rows[static_cast<std::size_t>(i)].notes[static_cast<std::size_t>(j)] =
                value >= 0 && value <= 127 ? value : -1;
        }
    // This format carries no hi-hat settings, so the current ones are taken and applying the map
    // leaves them as they are.
    map.hihatCC = hihatCC ? hihatCC() : 4;
    map.invertCC = invertCC ? invertCC() : false;
    map.name = file.getFileNameWithoutExtension();
    return map;
}

bool DrumMaps::saveMapFile(const juce::File& file, const juce::String& name) const
{
    if (file == juce::File())
        return false;
    // Both keys go before the write, because a file rewritten within one millisecond could
    // otherwise look unchanged.
    modifiedAnswer.reset();
    cacheKey.clear();
    auto* notes = new juce::DynamicObject();
    // The var takes shared ownership of the raw object at once, which keeps the pointer valid for
    // the setProperty calls below.
    const juce::var notesVar(notes);
    for (const auto& row : pieceNotes())
    {
        juce::Array<juce::var> list;
        for (int note : row.notes)
            if (note >= 0)
                list.add(note);
        notes->setProperty(juce::Identifier(juce::String(row.triggerId)), list);
    }
    auto* object = new juce::DynamicObject();
    const juce::var doc(object);
    object->setProperty("format", "halvek-drum-map");
    object->setProperty("version", 1);
    object->setProperty("name", name);
    object->setProperty("notes", notesVar);
    object->setProperty("hihatCC", hihatCC ? hihatCC() : 4);
    object->setProperty("invertCC", invertCC ? invertCC() : false);

    // Line ends are first reduced to LF, since replacing LF directly would turn an existing CR LF
    // into CR CR LF.
    const auto json = juce::JSON::toString(doc, false).replace("\r\n", "\n").replace("\n", "\r\n");
    // Through the checked writer: a write that fails (a full disk, a folder without write access) keeps the old
    // file byte for byte and says why.
    const auto error = detail::FileWriter::writeFile(file, json);
    if (error.isEmpty())
        return true;
    if (report)
        report("MIDI map not saved", error + ". The map's file was left as it was.");
    return false;
}

juce::String DrumMaps::effectiveText() const
{
    const auto applied = text ? text() : juce::String();
    const auto* live = kit();
    // User maps are never filled, and an empty text is passed on as it is, which leaves every
    // trigger to parseNoteList's fallback.
    if (live == nullptr || fillList.empty() || applied.isEmpty() || (mapUser && mapUser()))
        return applied;
    const auto& model = live->model();
    const auto chosen = (mapName ? mapName() : juce::String()).toStdString();
    const auto mapping =
        std::find_if(model.mappings.begin(), model.mappings.end(), [&](const KitMap& m) { return m.name == chosen; });
    if (mapping == model.mappings.end())
        return applied;

    auto lines = splitLines(applied);
    // All notes in the text are marked before any line is filled, so a fill cannot take a note
    // that a later line holds.
    std::array<bool, 128> used{};
    for (const auto& line : lines)
    {
        if (! line.containsChar('='))
            continue;
        juce::StringArray pieces;
        pieces.addTokens(line.fromFirstOccurrenceOf("=", false, false), ",", {});
        for (const auto& piece : pieces)
            if (const int note = noteOf(piece); note >= 0)
                used[static_cast<std::size_t>(note)] = true;
    }

    bool changed = false;
    for (auto& line : lines)
    {
        const int eq = line.indexOfChar('=');
        // Only a line with nothing after "=" is open to filling; "id=-" marks a trigger left
        // without notes on purpose and stays.
        if (eq < 0 || line.substring(eq + 1).trim().isNotEmpty())
            continue;
        const auto id = line.substring(0, eq).trim().toStdString();
        if (std::find(fillList.begin(), fillList.end(), id) == fillList.end())
            continue;
        const int trigger = model.triggerIndex(id);
        juce::StringArray taken;
        for (const auto& entry : mapping->entries)
        {
            if (entry.trigger != trigger)
                continue;
            // Filled notes are marked as used at once, so earlier lines win. With "a=36" and an
            // empty "b=", a mapping that gives b 36 and 38 yields "b=38".
            for (int note : entry.notes)
                if (taken.size() < 2 && note >= 0 && note <= 127 && ! used[static_cast<std::size_t>(note)])
                {
                    used[static_cast<std::size_t>(note)] = true;
                    taken.add(juce::String(note));
                }
        }
        if (! taken.isEmpty())
        {
            line = juce::String(id) + "=" + taken.joinIntoString(",");
            changed = true;
        }
    }
    // A text in which nothing was filled is returned exactly as applied, with its own line ends.
    return changed ? lines.joinIntoString("\n") + "\n" : applied;
}

std::vector<std::pair<int, juce::String>> DrumMaps::noteNames() const
{
    std::vector<std::pair<int, juce::String>> names;
    const auto* live = kit();
    if (live == nullptr)
        return names;
    const auto& model = live->model();
    std::array<bool, 128> taken{};
    for (const auto& entry : parseNoteList(model, live->defaultMapping(), effectiveText()))
    {
        if (entry.trigger < 0 || entry.trigger >= static_cast<int>(model.triggers.size()))
            continue;
        for (int note : entry.notes)
        {
            // The first entry to hold a note names it, so each note is listed at most once.
            if (note < 0 || note > 127 || taken[static_cast<std::size_t>(note)])
                continue;
            taken[static_cast<std::size_t>(note)] = true;
            names.emplace_back(note, juce::String(model.triggers[static_cast<std::size_t>(entry.trigger)].name));
        }
    }
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return names;
}

Notice DrumMaps::mapNotice(const juce::String& title, const juce::String& text)
{
    std::uint64_t h = 0;
    // Plain arithmetic that wraps at 64 bits, so the same words give the same id in every session:
    // "ab" gives 97 * 101 + 98 = 9895. Title and text are hashed as one string, so where one ends
    // and the other begins does not count.
    for (auto c : title + text)
        h = h * 101u + static_cast<std::uint64_t>(c);
    Notice notice;
    notice.kind = 1;
    notice.id = "map-" + juce::String(std::to_string(h));
    notice.title = title;
    notice.text = text;
    notice.seenScope = 1;
    return notice;
}
} // namespace halvek::drums
