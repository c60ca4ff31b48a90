/*
 * Queues notices for the user and delivers them later on the message thread, leaving out those
 * already seen. Reporting adds to the pending list under the lock and posts a delivery, which
 * takes the whole list, offers each notice to the presenter or, for urgent ones without a
 * presenter, to an alert box, and puts back what was not taken. What counts as seen depends on the
 * notice's scope: this centre, the process, or a notices file that is read again when its time or
 * size changes.
 */
#include "platform/MessageCenter.h"

#include "platform/FileTimes.h"
#include "platform/TreeIO.h"
#include "platform/XmlGuard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <tuple>

namespace halvek
{
namespace
{
// Ids seen in this process, shared by every centre.
struct ProcessSeen
{
    std::mutex lock;
    std::set<juce::String> ids;
};

// A static local is built on first use, safely even when several threads get here at once.
ProcessSeen& processSeenNotices()
{
    static ProcessSeen seen;
    return seen;
}

bool processHasSeen(const juce::String& id)
{
    auto& seen = processSeenNotices();
    const std::lock_guard<std::mutex> hold(seen.lock);
    return seen.ids.count(id) != 0;
}

void processMarkSeen(const juce::String& id)
{
    auto& seen = processSeenNotices();
    const std::lock_guard<std::mutex> hold(seen.lock);
    seen.ids.insert(id);
}

const juce::Identifier shownType{"SHOWN"};
const juce::Identifier keyAttribute{"key"};
} // namespace

// A default File means there is no store; notices of scope 3 are then remembered for the process
// only.
MessageCenter::MessageCenter(const juce::File& file) : noticesFile(file) {}

MessageCenter::~MessageCenter() = default;

// The caller must hold the lock. At the limit, the notice nearest the front that need not reach
// the user makes room; when there is none, a new ordinary notice is refused with false.
bool MessageCenter::insertPending(const Notice& notice)
{
    if (pending.size() >= maxPending)
    {
        const auto oldest =
            std::find_if(pending.begin(), pending.end(), [](const Notice& n) { return n.kind != mustReachUser; });
        if (oldest != pending.end())
            pending.erase(oldest);
        else if (notice.kind != mustReachUser)
            return false;
        // A notice that must reach the user is kept even over the limit; ids
        // are unique, so the list stays bounded by the distinct ids reported.
    }
    pending.push_back(notice);
    return true;
}

void MessageCenter::report(const Notice& notice)
{
    // Called on the reporting thread, before the lock is taken and before duplicates are sorted
    // out, so it hears repeated reports too.
    if (listener)
        listener(notice);
    {
        const juce::ScopedLock hold(lock);
        // A repeated id keeps the first notice's text and place and posts no further delivery.
        for (const auto& n : pending)
            if (n.id == notice.id)
                return;
        if (! insertPending(notice))
            return;
    }
    postDelivery();
}

// Puts returned notices back ahead of those reported since. With A and B returned while B and C
// are pending, the list becomes A, B, C, and B is the newer copy. Standing in front, the returned
// ones are also the first to go when the list is full.
void MessageCenter::takeBack(const std::vector<Notice>& notices)
{
    if (notices.empty())
        return;
    {
        const juce::ScopedLock hold(lock);
        auto newer = std::move(pending);
        pending.clear();
        for (const auto& notice : notices)
            if (std::none_of(newer.begin(), newer.end(), [&](const Notice& n) { return n.id == notice.id; }) &&
                std::none_of(pending.begin(), pending.end(), [&](const Notice& n) { return n.id == notice.id; }))
                insertPending(notice);
        for (const auto& notice : newer)
            insertPending(notice);
    }
    postDelivery();
}

void MessageCenter::postDelivery()
{
    // The call may run after the centre is gone; the weak reference then gives null and nothing
    // happens.
    juce::MessageManager::callAsync(
        [self = juce::WeakReference<MessageCenter>(this)]() mutable
        {
            if (auto* centre = self.get())
                centre->deliver();
        });
}

void MessageCenter::deliver()
{
    std::vector<Notice> taken;
    {
        const juce::ScopedLock hold(lock);
        const bool urgent =
            std::any_of(pending.begin(), pending.end(), [](const Notice& n) { return n.kind == mustReachUser; });
        // Ordinary notices stay pending until a delivery finds a presenter or comes with an urgent
        // notice.
        if (! presenter && ! urgent)
            return;
        // Higher kinds go first; the stable sort keeps the order of reporting within a kind.
        std::stable_sort(pending.begin(), pending.end(),
                         [](const Notice& a, const Notice& b) { return a.kind > b.kind; });
        // Emptying the list under the lock lets the presenter run without it, while other threads
        // go on reporting.
        taken.swap(pending);
    }

    for (const auto& notice : taken)
    {
        if (isSeen(notice))
            continue;
        if (presenter)
        {
            // True means the presenter took the notice; nothing is marked as seen here in that
            // case. False sends it on to be put back below.
            if (presenter(notice))
                continue;
        }
        else if (notice.kind == mustReachUser && showAlert(notice))
        {
            markSeen(notice);
            continue;
        }
        const juce::ScopedLock hold(lock);
        // An ordinary notice goes back only if there is room, so it cannot push out one reported
        // meanwhile. No delivery is posted for it, so it waits for the next one.
        if (pending.size() < maxPending || notice.kind == mustReachUser)
            insertPending(notice);
    }
}

// False leaves the notice pending. The box opens asynchronously, so true says it was asked for,
// not that the user has closed it.
bool MessageCenter::showAlert(const Notice& notice)
{
    if (quiet && quiet())
        return false;
    if (juce::Desktop::getInstance().isHeadless())
        return false;
    juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, notice.title, notice.text, "OK");
    return true;
}

bool MessageCenter::isSeen(const Notice& notice)
{
    switch (notice.seenScope)
    {
    case 1:
        return seenHere.count(notice.id) != 0;
    case 2:
        return processHasSeen(notice.id);
    case 3:
        if (noticesFile == juce::File())
            return processHasSeen(notice.id);
        // Looks at the file again on each check, so ids written by another process count as well.
        reloadShown();
        return shownHas(notice.id);
    default:
        return false;
    }
}

void MessageCenter::markSeen(const Notice& notice)
{
    switch (notice.seenScope)
    {
    case 1:
        seenHere.insert(notice.id);
        break;
    case 2:
        processMarkSeen(notice.id);
        break;
    case 3:
        rememberShown(notice.id);
        // Without a notices file the line above stores nothing, and this mark is the one isSeen
        // consults.
        processMarkSeen(notice.id);
        break;
    default:
        break;
    }
}

std::vector<Notice> MessageCenter::pendingNotices() const
{
    const juce::ScopedLock hold(lock);
    return pending;
}

bool MessageCenter::shownHas(const juce::String& id) const
{
    for (const auto& child : shownTree)
        if (child.getProperty(keyAttribute).toString() == id)
            return true;
    return false;
}

std::pair<juce::int64, juce::int64> MessageCenter::timeAndSize() const
{
    const auto t = platform::fileTimes(noticesFile.getFullPathName().toStdString());
    // Zeros stand for a missing file or something that is not a regular file; reloadShown takes a
    // zero time to mean there is none.
    if (! t || ! t->isRegular)
        return {0, 0};
    return {t->modifiedMs, static_cast<juce::int64>(t->size)};
}

void MessageCenter::reloadShown()
{
    const auto [time, size] = timeAndSize();
    const bool exists = time != 0;
    if (time == fileTime && size == fileSize)
        return;
    // Noted before reading: if the file changes during the read, its new time or size differs from
    // these and the next call reads it again.
    fileTime = time;
    fileSize = size;
    shownTree = juce::ValueTree("HALVEK_NOTICES");
    if (! exists)
        return;
    // A file the XML reader refuses reads as an empty store, like one that does not parse.
    if (const auto read = platform::readXmlFile(noticesFile); read.xml != nullptr)
    {
        auto tree = juce::ValueTree::fromXml(*read.xml);
        if (tree.isValid())
            shownTree = tree;
    }
}

void MessageCenter::rememberShown(const juce::String& id)
{
    if (noticesFile == juce::File())
        return;
    // Takes in ids written by others first, since the whole tree is written back and would
    // otherwise drop them.
    reloadShown();
    if (shownHas(id))
        return;
    juce::ValueTree child(shownType);
    child.setProperty(keyAttribute, id, nullptr);
    shownTree.appendChild(child, nullptr);

    noticesFile.getParentDirectory().createDirectory();
    if (auto xml = platform::createXmlClassic(shownTree))
        xml->writeTo(noticesFile); // through a temporary file
    // Whether or not that worked, this is now the known state of the file.
    std::tie(fileTime, fileSize) = timeAndSize();
}
} // namespace halvek
