// The download queue's side that lives outside one process: the queue file,
// the pick-up at start, the one-time resume, and the coordination with other
// processes that use the same download folder (named locks, request files).
#include "content/KitDownloads.h"

#include "platform/FileFacts.h"
#include "platform/FileHelpers.h"
#include "platform/NamedLock.h"
#include "platform/Utf8.h"

#include <string>
#include <string_view>

namespace tavu
{
using halvek::drums::FileFacts;

namespace
{
constexpr juce::int64 maxQueueFileBytes = 1024 * 1024;
constexpr juce::int64 maxRequestBytes = 256;

// The first maxBytes bytes of a small file written by another process (all of it when it is shorter); cut tells
// whether the file held more.
std::string readSmallBytes(const juce::File& file, juce::int64 maxBytes, bool& cut)
{
    cut = false;
    juce::FileInputStream in(file);
    if (! in.openedOk())
        return {};
    juce::MemoryBlock data;
    // One byte more than the limit is asked for, so that a file of exactly maxBytes is told from a
    // longer one: with a limit of 256, reading 257 bytes sets cut and 256 does not.
    in.readIntoMemoryBlock(data, maxBytes + 1);
    cut = (juce::int64)data.getSize() > maxBytes;
    return std::string(static_cast<const char*>(data.getData()),
                       (std::size_t)std::min<juce::int64>((juce::int64)data.getSize(), maxBytes));
}

// The queue file's lines, trimmed, without blank ones. A line that is no strict UTF-8 is left out and counted in
// unreadable; so is the line a file longer than the limit is cut in.
juce::StringArray queueLines(const juce::File& file, int& unreadable)
{
    unreadable = 0;
    bool cut = false;
    auto bytes = readSmallBytes(file, maxQueueFileBytes, cut);
    if (cut)
    {
        // The last line of a cut file may be only the front of a name, which could itself look
        // like a kit name, so everything from the last line break on is dropped. Without a break
        // nothing is kept. Counting the line as unreadable makes rewriteQueueFile write the file
        // anew even when it drops no name.
        const auto lastBreak = bytes.find_last_of("\r\n");
        bytes.resize(lastBreak == std::string::npos ? 0 : lastBreak);
        ++unreadable;
    }
    juce::StringArray lines;
    std::size_t start = 0;
    while (start <= bytes.size())
    {
        // Either character ends a line, so "\r\n" yields an extra empty line between the two,
        // which falls away as blank.
        auto end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string_view line(bytes.data() + start, end - start);
        if (const auto text = halvek::platform::utf8Text(line))
        {
            if (const auto name = text->trim(); name.isNotEmpty())
                lines.add(name);
        }
        else
            ++unreadable;
        start = end + 1;
    }
    return lines;
}

juce::File besideTarget(const juce::File& target, const char* suffix)
{
    // A kit without a target gets no side file either. The suffix follows the full file name, so
    // "A.hkit" with ".part.paused" gives "A.hkit.part.paused" in the same folder.
    return target == juce::File() ? juce::File() : target.getSiblingFile(target.getFileName() + suffix);
}
} // namespace

bool KitDownloads::writeText(const juce::File& file, const juce::String& text)
{
    return file != juce::File() &&
           halvek::detail::writeFileAtomically(file.getFullPathName().toStdString(), text.toStdString());
}

juce::uint64 KitDownloads::textHash(const juce::String& text)
{
    juce::uint64 hash = 0;
    // Processes meet on one lock only when they compute the same value from the same text. For
    // "ab" it is 97 * 101 + 98 = 9895, which hashText writes as "26a7".
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        hash = hash * 101u + static_cast<juce::uint64>(p.getAndAdvance());
    return hash;
}

juce::String KitDownloads::hashText(juce::uint64 hash)
{
    static constexpr char digits[] = "0123456789abcdef";
    juce::String text;
    // The body runs once before the test, so that 0 becomes "0" and not an empty text.
    do
    {
        text = juce::String::charToString(digits[hash & 15u]) + text;
        hash >>= 4;
    } while (hash != 0);
    return text;
}

juce::File KitDownloads::requestFile(const juce::String& kit)
{
    return besideTarget(kitFile(kit), ".part.request");
}

juce::File KitDownloads::pausedMarker(const juce::String& kit)
{
    return besideTarget(kitFile(kit), ".part.paused");
}

juce::StringArray KitDownloads::readQueueFile(const juce::File& file)
{
    int unreadable = 0;
    juce::StringArray names;
    for (const auto& name : queueLines(file, unreadable))
        names.addIfNotAlreadyThere(name);
    return names;
}

juce::String KitDownloads::readRequestFile(const juce::File& file)
{
    bool cut = false;
    const auto bytes = readSmallBytes(file, maxRequestBytes, cut);
    if (cut)
        return {};
    return halvek::platform::utf8Text(bytes).value_or(juce::String()).trim();
}

// Lock files are named by the hash of the lock's name, so that any kit name
// gives one valid file name.
juce::String KitDownloads::kitLockKey(const juce::String& kit)
{
    // The folder is part of the name, so the same kit in two folders has two independent locks. It
    // is the folder of the kit's own target, which need not be the download folder.
    const auto name =
        "HalvekTavuKitDownload_" + kit + "_" + hashText(textHash(kitFile(kit).getParentDirectory().getFullPathName()));
    return hashText(textHash(name));
}

halvek::platform::NamedLock& KitDownloads::queueLock()
{
    // The name is fixed by the folder at the first call. After a change of folder the object must
    // be reset, or the lock would still stand for the former folder.
    if (queueLockObject == nullptr)
    {
        const auto name = "HalvekTavuKitQueue_" + hashText(textHash(folder.getFullPathName()));
        queueLockObject = std::make_unique<halvek::platform::NamedLock>(hashText(textHash(name)).toStdString());
    }
    return *queueLockObject;
}

bool KitDownloads::lockKit(const juce::String& kit)
{
    // The lock object stays in the map after releaseKit and is used again, so its key is the one
    // computed at the first call for this kit.
    auto& lock = kitLocks[kit];
    if (lock == nullptr)
        lock = std::make_unique<halvek::platform::NamedLock>(kitLockKey(kit).toStdString());
    return lock->tryEnter();
}

void KitDownloads::releaseKit(const juce::String& kit)
{
    if (const auto found = kitLocks.find(kit); found != kitLocks.end())
        found->second->exit();
}

bool KitDownloads::lockedElsewhere(const juce::String& kit)
{
    // The probe below ends in releaseKit, so it must not run for a kit that this process is
    // downloading. The answer holds for the moment only, as another process can take the lock
    // right afterwards.
    if (isActive(kit))
        return false;
    if (! lockKit(kit))
        return true;
    releaseKit(kit);
    return false;
}

void KitDownloads::saveQueue()
{
    // Before the pick-up the file may still list kits from an earlier run, which an early save
    // would overwrite. An unchanged queue costs no disk access.
    if (! pickedUp || queue == lastWritten)
        return;
    if (queue.isEmpty())
    {
        if (holding)
        {
            // The file is deleted while the lock is still held; the other way round, this could
            // delete a queue that another process has just written.
            queueFile().deleteFile();
            queueLock().exit();
        }
        holding = false;
        lastWritten.clear();
        return;
    }
    // The lock is kept from the first save until the queue is empty, so the file has one writer
    // for that time. When it can't be had, lastWritten stays as it was and the next call tries
    // again.
    if (! holding)
    {
        if (! queueLock().tryEnter())
            return;
        holding = true;
    }
    // A failed write leaves lastWritten as it was, so the next step writes again.
    if (writeText(queueFile(), queue.joinIntoString("\r\n")))
        lastWritten = queue;
}

void KitDownloads::rewriteQueueFile(const std::function<bool(const juce::String&)>& drop)
{
    // While this object holds the lock, saveQueue looks after the file, and the exit at the end
    // here would give that lock away.
    if (holding || ! queueLock().tryEnter())
        return;
    int unreadable = 0;
    const auto lines = queueLines(queueFile(), unreadable);
    juce::StringArray kept;
    for (const auto& line : lines)
        if (! drop(line))
            kept.add(line);
    // With lines A and B and A dropped, "B" is written back. When nothing was dropped or
    // unreadable, the file is left untouched.
    if (kept.isEmpty())
        queueFile().deleteFile();
    else if (kept.size() != lines.size() || unreadable > 0)
        writeText(queueFile(), kept.joinIntoString("\r\n"));
    queueLock().exit();
}

void KitDownloads::pickUp()
{
    // The manifest must be ready, since without its entries each listed name would count as
    // unknown and be dropped from the file below. The step runs once, even if the queue lock is
    // taken; partial downloads are then still found through the manifest's names.
    if (pickedUp || state() != 2)
        return;
    pickedUp = true;

    juce::StringArray listed;
    if (queueLock().tryEnter())
    {
        listed = readQueueFile(queueFile());
        queueLock().exit();
    }
    // Listed names come first and keep their order; the manifest's names follow, to find partial
    // downloads that no queue file mentions.
    auto candidates = listed;
    for (const auto& name : manifestKitNames())
        candidates.addIfNotAlreadyThere(name);

    for (const auto& kit : candidates)
    {
        const auto entry = manifestEntry(kit);
        if (! entry)
            continue;
        const auto target = kitFile(kit);
        // A partial download counts whether listed or not. A listed kit without a partial download
        // counts until it is installed.
        const bool work = entry->hasPartialDownload(target) || (listed.contains(kit) && ! entry->isInstalled(target));
        if (! work || lockedElsewhere(kit))
            continue;
        appendOnce(wantedKits, kit);
        pending.insert(kit);
        // A kit with a paused marker becomes pending but is not resumed by resumeOnce.
        if (! pausedMarker(kit).existsAsFile())
            appendOnce(resumeList, kit);
    }
    rewriteQueueFile(
        [this](const juce::String& kit)
        {
            const auto entry = manifestEntry(kit);
            return ! entry || entry->isInstalled(kitFile(kit));
        });
}

void KitDownloads::resumeOnce()
{
    if (resumed || ! pickedUp || ! editorWasOpened)
        return;
    // Set before the requests, so that a refused one is kept as a note and not tried again by this
    // step.
    resumed = true;
    const auto kits = resumeList;
    resumeList.clear();
    for (const auto& kit : kits)
    {
        // A kit can leave pending after the pick-up, for example when refresh finds it locked by
        // another process.
        if (pending.count(kit) == 0)
            continue;
        if (const auto problem = request(kit); problem.isNotEmpty())
            notes[kit] = problem;
    }
}

void KitDownloads::refresh()
{
    if (state() != 2 || now() - lastRefresh < refreshIntervalMs)
        return;
    lastRefresh = now();
    for (const auto& kit : manifestKitNames())
    {
        const auto entry = manifestEntry(kit);
        if (! entry || isActive(kit))
        {
            waiting.erase(kit);
            continue;
        }
        // There are three cases. A free kit forgets its sent cancel and goes on to the take-over.
        // A locked one is marked as waiting and skips it. A locked one with a cancel sent also
        // goes on, so it stops waiting before the lock is free.
        if (! lockedElsewhere(kit))
            cancelSent.erase(kit);
        else if (cancelSent.count(kit) == 0)
        {
            waiting.insert(kit);
            appendOnce(wantedKits, kit);
            pending.erase(kit);
            continue;
        }
        // The other process let the kit go: take it over when work is left.
        if (waiting.erase(kit) > 0)
        {
            const auto target = kitFile(kit);
            // A partial file makes the kit pending here. With neither a partial nor a finished
            // file the kit is no longer wanted; with a finished one wantedKits stays as it is.
            if (entry->hasPartialDownload(target))
                pending.insert(kit);
            else if (! target.existsAsFile())
            {
                wantedKits.removeString(kit);
                pending.erase(kit);
            }
        }
    }
}

bool KitDownloads::obeyRequestFiles()
{
    juce::String kit, command;
    for (const auto& [name, d] : downloads)
    {
        if (! busy(d->status()))
            continue;
        const auto file = requestFile(name);
        const auto facts = FileFacts::instance().get(file.getFullPathName());
        if (! facts.exists || facts.isFolder)
            continue;
        command = readRequestFile(file);
        // The file goes before its command is carried out, so one request is obeyed once; an
        // unknown or empty command is used up too. FileFacts must forget the path, or it could
        // still report the deleted file.
        file.deleteFile();
        FileFacts::instance().forget(file.getFullPathName());
        kit = name;
        // One request is handled per call, and cancel or pause run only after the loop over
        // downloads has ended.
        break;
    }
    if (kit.isEmpty())
        return false;
    if (command == "cancel")
        cancel(kit);
    else if (command == "pause")
        pause(kit);
    return true;
}
} // namespace tavu
