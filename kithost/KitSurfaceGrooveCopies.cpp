/*
 * Copies MIDI files and folders that the user hands over into the user's groove folder, without
 * overwriting what is there. The work is packed into a job that owns all it needs and runs through
 * postCopy or the background pool. The list of what was made then goes back to the caller on the
 * message thread.
 */
#include "kithost/KitSurface.h"
#include "platform/BackgroundPool.h"
#include "platform/FileNames.h"

#include <juce_events/juce_events.h>

namespace halvek::drums
{
namespace
{
// The first of name + extension, name (2) + extension, name (3) + extension … that does not exist in the folder.
juce::File firstFreeChild(const juce::File& folder, const juce::String& name, const juce::String& extension)
{
    // Also serves folders, with an empty extension: if "Rock" exists, the next tries are "Rock
    // (2)" and "Rock (3)".
    auto candidate = folder.getChildFile(name + extension);
    for (int n = 2; candidate.exists(); ++n)
        candidate = folder.getChildFile(name + " (" + juce::String(n) + ")" + extension);
    return candidate;
}

// The extension may be in either case, and a file of exactly maxGrooveBytes still passes.
bool isSmallMidiFile(const juce::File& file)
{
    return file.existsAsFile() && file.getFileExtension().equalsIgnoreCase(".mid") &&
           file.getSize() <= static_cast<juce::int64>(maxGrooveBytes);
}

// Copies the MIDI files of a folder (at any depth, links followed once) into a new folder of the destination;
// the new folder when at least one file was copied.
std::optional<juce::File> copyGrooveFolder(const juce::File& source, const juce::File& destination)
{
    // The target is always a new folder, which is why deleting it whole further down can't remove
    // grooves that were there before.
    const auto target = firstFreeChild(destination, source.getFileName(), {});
    if (! target.createDirectory())
        return std::nullopt;
    int copied = 0;
    for (const auto& entry : listGrooveFolder(source.getFullPathName().toStdString()))
    {
        const auto relative = platform::shownText(entry.id);
        const auto from = source.getChildFile(relative);
        const auto to = target.getChildFile(relative);
        // A relative path that leads out of the target is skipped. The parent folder is created
        // last, only for files that will be copied, so the source's subfolders are kept but empty
        // ones don't appear.
        if (! isSmallMidiFile(from) || ! to.isAChildOf(target) || ! to.getParentDirectory().createDirectory())
            continue;
        if (from.copyFileTo(to))
            ++copied;
    }
    if (copied == 0)
    {
        target.deleteRecursively();
        return std::nullopt;
    }
    return target;
}
} // namespace

void KitSurface::copyGrooves(std::vector<juce::File> items, std::function<void(std::vector<juce::File>)> onDone,
                             const std::string& subfolder)
{
    // Without a user folder the destination stays empty even if a subfolder is given; the job then
    // copies nothing.
    const auto destination = userGroovesFolder == juce::File() || subfolder.empty()
                                 ? userGroovesFolder
                                 : userGroovesFolder.getChildFile(platform::shownText(subfolder));
    // Captures no pointer to the surface, so the job can outlive it. It is mutable so that onDone
    // can be moved on.
    auto copy = [destination, items = std::move(items), onDone = std::move(onDone)]() mutable
    {
        std::vector<juce::File> made;
        if (destination != juce::File() && destination.createDirectory())
        {
            for (const auto& item : items)
            {
                if (item.isDirectory())
                {
                    if (auto folder = copyGrooveFolder(item, destination))
                        made.push_back(*folder);
                }
                else if (isSmallMidiFile(item))
                {
                    const auto to = firstFreeChild(destination, item.getFileNameWithoutExtension(), ".mid");
                    if (item.copyFileTo(to))
                        made.push_back(to);
                }
            }
        }
        // Called even when nothing was copied, with an empty list, so the caller can always
        // finish. Items that failed are simply absent from it.
        if (onDone)
            juce::MessageManager::callAsync([onDone = std::move(onDone), made = std::move(made)] { onDone(made); });
    };
    if (postCopy)
        postCopy(std::move(copy));
    else
        platform::backgroundPool().addJob(std::move(copy));
}

} // namespace halvek::drums
